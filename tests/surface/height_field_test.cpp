#include "surface/height_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace {

using graniq::Point3;

double signedArea(const std::vector<Point3>& p, const std::array<std::size_t, 3>& t) {
  return (p[t[1]].x() - p[t[0]].x()) * (p[t[2]].y() - p[t[0]].y()) -
         (p[t[1]].y() - p[t[0]].y()) * (p[t[2]].x() - p[t[0]].x());
}

TEST(HeightFieldTriangles, RasterGivesTwoCounterClockwiseTrianglesPerCell) {
  // Any scale: the triangulation's predicates are exact.
  for (double spacing : {1e-9, 1e-6, 1.0}) {
    std::vector<Point3> points;
    for (int r = 0; r < 20; ++r) {
      for (int c = 0; c < 30; ++c) points.emplace_back(c * spacing, r * spacing, 1e-3 * spacing * std::sin(c + r));
    }
    const graniq::TriangleSoup triangles = graniq::heightFieldTriangles(points);
    ASSERT_EQ(triangles.size(), 2u * 29 * 19) << spacing;
    std::set<std::size_t> used;
    for (const auto& t : triangles) {
      EXPECT_GT(signedArea(points, t), 0.0);
      used.insert(t.begin(), t.end());
    }
    EXPECT_EQ(used.size(), points.size());
    EXPECT_EQ(graniq::heightFieldTriangles(points), triangles) << "the same points give the same triangles";
  }
}

TEST(HeightFieldTriangles, DegenerateInputs) {
  EXPECT_TRUE(graniq::heightFieldTriangles({}).empty());
  EXPECT_TRUE(graniq::heightFieldTriangles({Point3(0, 0, 0), Point3(1, 1, 0), Point3(2, 2, 5)}).empty());
  // A point repeated in x and y at another height is used once.
  const std::vector<Point3> twice = {Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0), Point3(1, 0, 3)};
  EXPECT_EQ(graniq::heightFieldTriangles(twice).size(), 1u);
}

}  // namespace
