#include "common/advancing_front.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using graniq::Point3;

// A raster of nx x ny points at `spacing` metres on a gently sloping, wavy
// surface, every coordinate multiplied by `scale`.
std::vector<Point3> raster(int nx, int ny, double spacing, double scale = 1.0) {
  std::vector<Point3> points;
  for (int j = 0; j < ny; ++j) {
    for (int i = 0; i < nx; ++i) {
      const double x = i * spacing, y = j * spacing;
      const double z = 0.01 * x + 2e-3 * spacing * std::sin(0.7 * i + 0.3 * j);
      points.emplace_back(x * scale, y * scale, z * scale);
    }
  }
  return points;
}

TEST(ReconstructionScale, BringsTheSpacingNearOneAndFollowsTheCloudsScale) {
  for (double spacing : {4e-8, 1.66e-6, 2e-4, 0.05}) {
    const std::vector<Point3> points = raster(20, 15, spacing);
    const double scale = graniq::reconstructionScale(points);
    EXPECT_GE(spacing * scale, 0.25) << spacing;
    EXPECT_LE(spacing * scale, 2.0) << spacing;
    for (int k : {-12, -1, 3}) {
      EXPECT_EQ(graniq::reconstructionScale(raster(20, 15, spacing, std::ldexp(1.0, k))), std::ldexp(scale, -k));
    }
  }
}

TEST(ReconstructionScale, DegenerateCloudsGetOne) {
  EXPECT_EQ(graniq::reconstructionScale({}), 1.0);
  EXPECT_EQ(graniq::reconstructionScale(std::vector<Point3>(5, Point3(1e-6, 2e-6, 3e-6))), 1.0);
}

// At micrometre spacings in metres the reconstruction used to lose nearly every
// facet to its fixed epsilons; a raster must come out as a full triangulation,
// the same at every scale.
TEST(AdvancingFrontTriangles, FineRastersAreTriangulatedCompletelyAtEveryScale) {
  const int nx = 60, ny = 45;
  const std::vector<Point3> fine = raster(nx, ny, 1.66e-6);
  const graniq::TriangleSoup triangles = graniq::advancingFrontTriangles(fine, 20.0, 0.52);
  EXPECT_EQ(triangles.size(), std::size_t(2 * (nx - 1) * (ny - 1)));
  for (int k : {-8, 10, 19}) {
    EXPECT_EQ(graniq::advancingFrontTriangles(raster(nx, ny, 1.66e-6, std::ldexp(1.0, k)), 20.0, 0.52), triangles)
        << "scaled by 2^" << k;
  }
}

}  // namespace
