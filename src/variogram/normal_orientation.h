// Normal estimation and consistent orientation over a minimum spanning tree of
// the nearest-neighbour graph, both from one parallel neighbour search.
#pragma once

#include "variogram/point_with_normal.h"

#include <cstddef>

namespace graniq {

// Orients the normals exactly as CGAL::mst_orient_normals(points, k) with the
// list's point and normal maps does, and reorders the list the same way:
//  - the highest point's normal (the first of equal heights) is turned to +z;
//  - the orientation spreads from it over a minimum spanning tree of the graph
//    that links every point to its k nearest neighbours, each link weighted by
//    1 - |n_i . n_j|, and each normal is turned to agree with its parent's;
//  - the points the tree reaches come first, then the others, each part in
//    its original order.
// The neighbour searches run in parallel and the graph lives in flat arrays, a
// few hundred bytes a point instead of about 2 KB; the tree is grown with the
// same heap and in the same edge order as Boost's Prim, so equal weights are
// decided the same way.
// @param points normals of unit length; reordered and reoriented in place
// @param k      neighbours per point, at least 2
// @return the number of oriented points: the index of the first unoriented one
// @throws std::invalid_argument when k < 2 or the list has 2^32 - 1 points or more
std::size_t orientNormalsAlongSpanningTree(PointWithNormalList& points, unsigned int k);

// CGAL::pca_estimate_normals(points, k) followed by orientNormalsAlongSpanningTree
// (points, k), with one neighbour search serving both: both search the same
// tree over the same positions, so the neighbours, and the results, are the
// same as those of the two calls.
// @param points reordered, and their normals set, in place
// @param k      neighbours per point, at least 2
// @return the number of oriented points: the index of the first unoriented one
// @throws std::invalid_argument as orientNormalsAlongSpanningTree
std::size_t estimateAndOrientNormals(PointWithNormalList& points, unsigned int k);

}  // namespace graniq
