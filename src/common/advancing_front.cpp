#include "common/advancing_front.h"

#include <CGAL/Advancing_front_surface_reconstruction.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>

namespace graniq {

double reconstructionScale(const std::vector<Point3>& points) {
  if (points.empty()) return 1.0;
  double lo[3], hi[3];
  for (int a = 0; a < 3; ++a) lo[a] = hi[a] = points.front()[a];
  for (const Point3& p : points) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], p[a]);
      hi[a] = std::max(hi[a], p[a]);
    }
  }
  double extent[3] = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
  std::sort(extent, extent + 3, std::greater<double>());
  const double n = static_cast<double>(points.size());
  const double spacing = extent[1] > 0.0 ? std::sqrt(extent[0] * extent[1] / n) : extent[0] / n;
  if (!(spacing > 0.0) || !std::isfinite(spacing)) return 1.0;
  int exponent = 0;
  std::frexp(spacing, &exponent);  // spacing = m * 2^exponent, m in [0.5, 1)
  return std::ldexp(1.0, -exponent);
}

TriangleSoup advancingFrontTriangles(const std::vector<Point3>& points, double radiusRatioBound, double beta) {
  const double scale = reconstructionScale(points);
  std::vector<Point3> scaled;
  scaled.reserve(points.size());
  for (const Point3& p : points) scaled.emplace_back(p.x() * scale, p.y() * scale, p.z() * scale);

  TriangleSoup triangles;
  CGAL::advancing_front_surface_reconstruction(scaled.begin(), scaled.end(), std::back_inserter(triangles),
                                               radiusRatioBound, beta);
  canonicalTriangleOrder(triangles);
  return triangles;
}

}  // namespace graniq
