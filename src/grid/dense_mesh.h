#pragma once

#include "common/cloud.h"
#include "common/poly_mesh.h"
#include "surface/surface_settings.h"
#include "surface/triangle_soup.h"

#include <vector>

namespace graniq {

// Longest allowed sum of two edges of a kept triangle, in grid resolutions and
// in typical point spacings, whichever is longer; longer triangles bridge
// measurement gaps and are removed (see largeTriangleLimit).
constexpr double kMaxTriangleTwoEdgeResolutions = 10.0;
constexpr double kMaxTriangleTwoEdgeSpacings = 10.0;

// Triangulates the (rotated) cloud by advancing-front reconstruction, or as a
// height field, and drops the triangles that bridge gaps.
// @param cloud      points, metres; read only
// @param resolution grid spacing, metres
// @return a mesh with one vertex per cloud point and the kept triangles as faces
PolyMesh denseMesh(CloudPtr& cloud, double resolution, SurfaceKind kind = SurfaceKind::AdvancingFront);

// The triangles of the surface of the given kind over the points.
// @param points metres
// @param scale  the advancing front's scale (see reconstructionScale); a tile
//               passes its whole cloud's
TriangleSoup surfaceTriangles(const std::vector<Point3>& points, SurfaceKind kind, double scale);

// A half-edge mesh of the points and triangles. A triangle that would make the
// mesh non-manifold is left out by the conversion rather than corrupting it.
// Vertex i is points[i] and carries the id i.
PolyMesh meshOfSoup(const std::vector<Point3>& points, const TriangleSoup& triangles);

// The median over the triangles of their shortest edge: the cloud's typical
// spacing, which gaps and long border triangles do not move; 0 without triangles.
// @param points    metres
// @param triangles indices into points
double medianShortestEdge(const std::vector<Point3>& points, const TriangleSoup& triangles);

// The shortest of the triangle's three edges.
double shortestEdge(const Point3& a, const Point3& b, const Point3& c);

// The upper median of `values` (the element at size / 2 in sorted order), 0
// when empty; reorders `values`.
double medianOf(std::vector<double>& values);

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
