// Point lists and meshes for the tests of the variogram path, in metres.
#pragma once

#include "variogram/point_with_normal.h"

#include <functional>

namespace graniq_test {

// Points on an nx x ny lattice at `spacing`, z = height(x, y), normals unset.
inline graniq::PointWithNormalList latticePoints(int nx, int ny, double spacing,
                                                 const std::function<double(double, double)>& height) {
  graniq::PointWithNormalList points;
  for (int i = 0; i < nx; ++i) {
    for (int j = 0; j < ny; ++j) {
      const double x = i * spacing, y = j * spacing;
      points.emplace_back(CGAL::Epick::Point_3(x, y, height(x, y)), CGAL::NULL_VECTOR);
    }
  }
  return points;
}

}  // namespace graniq_test
