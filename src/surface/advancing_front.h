// Interpolating surface reconstruction shared by both analysis paths. Heavy:
// include only from .cpp files.
#pragma once

#include "common/poly_mesh.h"
#include "surface/triangle_soup.h"

#include <vector>

namespace graniq {

// Power of two that brings the points' typical spacing into [0.5, 1).
// The spacing is estimated as sqrt(area / n) over the two largest extents of the
// bounding box (the largest extent / n for points on a line); 1 for coincident
// points. A cloud scaled by 2^k gets a factor scaled by exactly 2^-k.
// @param points positions, any unit
double reconstructionScale(const std::vector<Point3>& points);

// The sharpness angle bound (radians) both analysis paths reconstruct with.
constexpr double kSharpnessBound = 0.52;

// Triangles of an advancing-front surface reconstruction of the points, in
// canonical order (see canonicalTriangleOrder).
// The reconstruction compares some determinants with fixed epsilons that assume
// coordinates of order one: at micrometre spacings in metres nearly every small
// facet would test as degenerate. It therefore runs on a copy scaled by
// reconstructionScale(); scaling by a power of two is exact, and the result is
// index triples, so nothing downstream sees the scale.
// @param points           positions, metres; a point's index is its index in the soup
// @param radiusRatioBound the reconstruction's radius ratio bound
// @param beta             the reconstruction's sharpness angle bound, radians
TriangleSoup advancingFrontTriangles(const std::vector<Point3>& points, double radiusRatioBound, double beta);

// The same with a given scale instead of reconstructionScale(points): a tile of
// a cloud is reconstructed at the whole cloud's scale, so that its points meet
// the same epsilons as they would in the whole.
// @param scale a power of two
TriangleSoup advancingFrontTriangles(const std::vector<Point3>& points, double radiusRatioBound, double beta,
                                     double scale);

}  // namespace graniq
