#pragma once

#include "common/cloud.h"
#include "common/poly_mesh.h"
#include "surface/triangle_soup.h"

#include <vector>

namespace graniq {

// Longest allowed sum of two edges of a kept triangle, metres; longer triangles
// bridge measurement gaps and are removed. Coarse clouds get a limit that
// grows with their spacing instead (see largeTriangleLimit).
constexpr double kMaxTriangleTwoEdgeLength = 0.002;

// Limit of coarse clouds, in typical point spacings.
constexpr double kMaxTriangleTwoEdgeSpacings = 10.0;

// Triangulates the (rotated) cloud by advancing-front reconstruction and drops
// the triangles that bridge gaps.
// @param cloud points, metres; read only
// @return a mesh with one vertex per cloud point and the kept triangles as faces
PolyMesh denseMesh(CloudPtr& cloud);

// The two-edge limit for a reconstruction: kMaxTriangleTwoEdgeLength, or
// kMaxTriangleTwoEdgeSpacings typical spacings where that is longer. A fixed
// 2 mm would erase every triangle of a cloud thinned at about 1 mm. The typical
// spacing is the median over the triangles of their shortest edge, which gaps
// and long border triangles do not move.
// @param points    metres
// @param triangles indices into points
double largeTriangleLimit(const std::vector<Point3>& points, const TriangleSoup& triangles);

// Erases every face whose two edges after its stored half-edge add up to more
// than maxTwoEdgeLength.
// @param mesh             modified in place
// @param maxTwoEdgeLength metres
void deleteLargeTriangles(PolyMesh& mesh, double maxTwoEdgeLength = kMaxTriangleTwoEdgeLength);

}  // namespace graniq
