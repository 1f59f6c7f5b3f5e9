// Triangulation of a scan that is a height map. Heavy: include only from .cpp files.
#pragma once

#include "common/poly_mesh.h"
#include "surface/triangle_soup.h"

#include <vector>

namespace graniq {

// Triangles of the two-dimensional Delaunay triangulation of the points' x and
// y, each counter-clockwise seen from +z, in canonical order (see
// canonicalTriangleOrder). Unlike the advancing front it bridges every concave
// gap inside the convex hull; the caller's large-triangle limit takes those out.
// Of points with the same x and y only one is used. Co-circular points (a
// raster's squares) are split as the triangulation's insertion order decides,
// which the points alone decide.
// @param points positions, any unit; a point's index is its index in the soup
TriangleSoup heightFieldTriangles(const std::vector<Point3>& points);

}  // namespace graniq
