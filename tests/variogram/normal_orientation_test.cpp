#include "variogram/normal_orientation.h"

#include "core_test_common.h"
#include "variogram/variogram_test_common.h"

#include <gtest/gtest.h>

#include <CGAL/mst_orient_normals.h>
#include <CGAL/pca_estimate_normals.h>
#include <CGAL/property_map.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>

namespace {

using graniq::PointWithNormalList;
using Point = CGAL::Epick::Point_3;

auto maps() {
  return CGAL::parameters::point_map(CGAL::First_of_pair_property_map<graniq::PointWithNormal>())
      .normal_map(CGAL::Second_of_pair_property_map<graniq::PointWithNormal>());
}

// Normals estimated from 18 neighbours, every third one turned round so that
// the orientation has work to do.
PointWithNormalList withScrambledNormals(PointWithNormalList points) {
  CGAL::pca_estimate_normals<CGAL::Sequential_tag>(points, 18, maps());
  for (std::size_t i = 0; i < points.size(); i += 3) points[i].second = -points[i].second;
  return points;
}

PointWithNormalList jitteredWavySurface() {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  PointWithNormalList points;
  for (int j = 0; j < 40; ++j) {
    for (int i = 0; i < 60; ++i) {
      const double x = (i + jitter(rng)) * 1e-4, y = (j + jitter(rng)) * 1e-4;
      points.emplace_back(Point(x, y, 3e-4 * std::sin(2e3 * x) * std::cos(1.5e3 * y)), CGAL::NULL_VECTOR);
    }
  }
  return points;
}

// A lattice on a plane: every normal is the same, so every link weighs exactly
// 0 and the tree is decided by ties alone.
PointWithNormalList flatRaster() {
  return graniq_test::latticePoints(50, 40, 1.66e-6, [](double x, double) { return 0.01 * x; });
}

// The highest point's patch and, far from it, a second patch that no
// neighbour links reach: its points stay unoriented.
PointWithNormalList twoPatches() {
  PointWithNormalList points = graniq_test::latticePoints(
      20, 15, 1e-4, [](double x, double y) { return 2e-5 * std::sin(3e4 * x + 1e4 * y); });
  const PointWithNormalList far = graniq_test::latticePoints(
      12, 10, 1e-4, [](double x, double y) { return -1e-3 + 1e-5 * std::cos(2e4 * x * y); });
  for (const auto& [p, n] : far) points.emplace_back(Point(p.x() + 0.05, p.y(), p.z()), n);
  return points;
}

// An outlier far above, last in the list: it links to nothing, so the tree
// holds it alone and every other point stays unoriented.
PointWithNormalList outlierLast() {
  PointWithNormalList points =
      graniq_test::latticePoints(25, 20, 1e-4, [](double x, double y) { return 1e-5 * std::sin(4e4 * x - y); });
  points.emplace_back(Point(1e-3, 1e-3, 0.01), CGAL::NULL_VECTOR);
  return points;
}

TEST(OrientNormalsAlongSpanningTree, EqualsCgalsOrientationForAnyThreadCount) {
  struct Case {
    const char* name;
    PointWithNormalList points;
    std::size_t oriented;  // what the case is built for
  };
  const Case cases[] = {
      {"jittered wavy surface", withScrambledNormals(jitteredWavySurface()), 2400},
      {"flat raster, every link of equal weight", withScrambledNormals(flatRaster()), 2000},
      {"two patches", withScrambledNormals(twoPatches()), 300},
      {"outlier last", withScrambledNormals(outlierLast()), 1},
  };
  for (const Case& c : cases) {
    PointWithNormalList expected = c.points;
    const auto unoriented = CGAL::mst_orient_normals(expected, 18, maps());
    const std::size_t expectedCount = static_cast<std::size_t>(unoriented - expected.begin());
    ASSERT_EQ(expectedCount, c.oriented) << c.name;
    for (const auto& [count, points] : graniq_test::underThreadCounts([&] {
           PointWithNormalList points = c.points;
           const std::size_t count = graniq::orientNormalsAlongSpanningTree(points, 18);
           return std::make_pair(count, points);
         })) {
      EXPECT_EQ(count, expectedCount) << c.name;
      ASSERT_EQ(points.size(), expected.size()) << c.name;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(points[i].first, expected[i].first) << c.name << " at " << i;
        ASSERT_EQ(points[i].second, expected[i].second) << c.name << " at " << i;
      }
    }
  }
}

TEST(OrientNormalsAlongSpanningTree, EdgeCases) {
  PointWithNormalList none;
  EXPECT_EQ(graniq::orientNormalsAlongSpanningTree(none, 18), 0u);

  PointWithNormalList one{{Point(0, 0, 0), CGAL::Epick::Vector_3(0, 0, -1)}};
  EXPECT_EQ(graniq::orientNormalsAlongSpanningTree(one, 18), 1u);
  EXPECT_EQ(one[0].second, CGAL::Epick::Vector_3(0, 0, 1));

  PointWithNormalList points = withScrambledNormals(flatRaster());
  EXPECT_THROW(graniq::orientNormalsAlongSpanningTree(points, 1), std::invalid_argument);
}

}  // namespace
