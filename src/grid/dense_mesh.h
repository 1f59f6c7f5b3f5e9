#pragma once

#include "common/cloud.h"
#include "common/poly_mesh.h"
#include "surface/triangle_soup.h"

#include <vector>

namespace graniq {

// Longest allowed sum of two edges of a kept triangle, in grid resolutions and
// in typical point spacings, whichever is longer; longer triangles bridge
// measurement gaps and are removed (see largeTriangleLimit).
constexpr double kMaxTriangleTwoEdgeResolutions = 10.0;
constexpr double kMaxTriangleTwoEdgeSpacings = 10.0;

// Triangulates the (rotated) cloud by advancing-front reconstruction and drops
// the triangles that bridge gaps.
// @param cloud      points, metres; read only
// @param resolution grid spacing, metres
// @return a mesh with one vertex per cloud point and the kept triangles as faces
PolyMesh denseMesh(CloudPtr& cloud, double resolution);

// The median over the triangles of their shortest edge: the cloud's typical
// spacing, which gaps and long border triangles do not move; 0 without triangles.
// @param points    metres
// @param triangles indices into points
double medianShortestEdge(const std::vector<Point3>& points, const TriangleSoup& triangles);

// The two-edge limit for a reconstruction: kMaxTriangleTwoEdgeResolutions grid
// resolutions, or kMaxTriangleTwoEdgeSpacings typical spacings (the median
// shortest edge) where that is longer. Both follow the scan's unit, so a hole
// stays a hole at any scale; at the default resolution of 0.2 mm the floor is
// the 2 mm the surface step has always used on dense scans, and a cloud thinned
// at about 1 mm keeps its triangles.
// @param medianShortest metres, as medianShortestEdge gives it
// @param resolution     grid spacing, metres
double largeTriangleLimit(double medianShortest, double resolution);

// Erases every face whose two edges after its stored half-edge add up to more
// than maxTwoEdgeLength.
// @param mesh             modified in place
// @param maxTwoEdgeLength metres
void deleteLargeTriangles(PolyMesh& mesh, double maxTwoEdgeLength);

}  // namespace graniq
