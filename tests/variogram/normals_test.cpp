#include "variogram/normals.h"

#include "common/cloud.h"
#include "core_test_common.h"
#include "variogram/variogram_test_common.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <CGAL/mst_orient_normals.h>
#include <CGAL/pca_estimate_normals.h>
#include <CGAL/property_map.h>

#include <cmath>

namespace {

using graniq::PointWithNormalList;
using CGAL::Epick;
using ::testing::HasSubstr;

pcl::PointXYZRGBA at(float x, float y, float z) { return graniq::makePoint(x, y, z); }

std::string orient(PointWithNormalList& points, const pcl::PointXYZRGBA& reference) {
  testing::internal::CaptureStdout();
  graniq::checkNormalOrientation(points, reference);
  return testing::internal::GetCapturedStdout();
}

TEST(EstimateNormals, TiltedPlaneGetsOneUnitNormalOnItsUpperSide) {
  // z = 0.2 x - 0.1 y, slightly jittered so that the neighbourhoods are not
  // perfectly regular.
  PointWithNormalList points = graniq_test::latticePoints(
      30, 20, 0.0005, [](double x, double y) { return 0.2 * x - 0.1 * y + 1e-7 * std::sin(7e4 * x * y); });
  const std::size_t n = points.size();
  testing::internal::CaptureStdout();
  graniq::estimateNormalsCGAL(points);
  const std::string trace = testing::internal::GetCapturedStdout();

  ASSERT_EQ(points.size(), n);
  const Epick::Vector_3 plane(-0.2, 0.1, 1.0);
  const double planeLength = std::sqrt(plane.squared_length());
  for (const auto& [p, normal] : points) {
    EXPECT_NEAR(normal.squared_length(), 1.0, 1e-9);
    EXPECT_GT(normal * plane / planeLength, 0.9999) << "at " << p;
  }
  EXPECT_EQ(trace, "estimateNormalsCGAL start\n"
                   "estimateNormalsCGAL end: points left after orienting point cloud (small is bad): 600\n");
}

// The normals as the sequential estimation gives them, oriented the same way.
PointWithNormalList sequentialNormals(PointWithNormalList points) {
  const auto maps = CGAL::parameters::point_map(CGAL::First_of_pair_property_map<graniq::PointWithNormal>())
                        .normal_map(CGAL::Second_of_pair_property_map<graniq::PointWithNormal>());
  CGAL::pca_estimate_normals<CGAL::Sequential_tag>(points, 18, maps);
  points.erase(CGAL::mst_orient_normals(points, 18, maps), points.end());
  return points;
}

TEST(EstimateNormals, ParallelEstimationEqualsTheSequentialOneForAnyThreadCount) {
  const PointWithNormalList input = graniq_test::latticePoints(
      60, 40, 0.0002, [](double x, double y) { return 2e-5 * std::sin(4e3 * x) * std::cos(3e3 * y) + 0.05 * x; });
  const PointWithNormalList expected = sequentialNormals(input);
  for (const PointWithNormalList& actual : graniq_test::underThreadCounts([&] {
         PointWithNormalList points = input;
         testing::internal::CaptureStdout();
         graniq::estimateNormalsCGAL(points);
         testing::internal::GetCapturedStdout();
         return points;
       })) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(actual[i].first, expected[i].first) << i;
      ASSERT_EQ(actual[i].second, expected[i].second) << i;
    }
  }
}

struct OrientationCase {
  const char* name;
  double normalZ;          // every normal is (0, 0, normalZ)
  float referenceZ;        // the list's centroid is at z = 0
  double expectedNormalZ;  // after the call
  const char* message;
};

void PrintTo(const OrientationCase& c, std::ostream* os) { *os << c.name; }

class CheckNormalOrientation : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(CheckNormalOrientation, FlipsAllOrNone) {
  const OrientationCase& c = GetParam();
  PointWithNormalList points = graniq_test::latticePoints(3, 3, 0.001, [](double, double) { return 0.0; });
  for (auto& entry : points) entry.second = Epick::Vector_3(0, 0, c.normalZ);
  const std::string trace = orient(points, at(0.001f, 0.001f, c.referenceZ));
  for (const auto& entry : points) EXPECT_EQ(entry.second, Epick::Vector_3(0, 0, c.expectedNormalZ));
  EXPECT_EQ(trace, std::string("checkNormalOrientation start\n") + c.message + "\ncheckNormalOrientation end\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckNormalOrientation,
    ::testing::Values(
        OrientationCase{"PointingAwayFromReferenceIsKept", 1.0, -0.01f, 1.0,
                        "checkNormalOrientation: Normals are aligned correctly. NO action needed."},
        OrientationCase{"PointingTowardsReferenceIsFlipped", 1.0, 0.01f, -1.0,
                        "checkNormalOrientation: Normals were aligned."},
        OrientationCase{"DownwardNormalsBelowReferenceAreKept", -1.0, 0.01f, -1.0,
                        "checkNormalOrientation: Normals are aligned correctly. NO action needed."},
        OrientationCase{"ZeroDotProductCountsAsAligned", 1.0, 0.0f, 1.0,
                        "checkNormalOrientation: Normals are aligned correctly. NO action needed."}),
    [](const testing::TestParamInfo<OrientationCase>& info) { return info.param.name; });

TEST(CheckNormalOrientationEdges, EmptyListNeedsNoAction) {
  PointWithNormalList none;
  EXPECT_THAT(orient(none, at(1, 2, 3)), HasSubstr("Normals are aligned correctly. NO action needed."));
  EXPECT_TRUE(none.empty());
}

TEST(CheckNormalOrientationEdges, TwiceIsLikeOnce) {
  PointWithNormalList points = graniq_test::latticePoints(3, 3, 0.001, [](double, double) { return 0.0; });
  for (auto& entry : points) entry.second = Epick::Vector_3(0.1, 0, 1);
  const auto reference = at(0, 0, 0.01f);
  orient(points, reference);
  const PointWithNormalList once = points;
  EXPECT_THAT(orient(points, reference), HasSubstr("NO action needed."));
  EXPECT_EQ(points, once);
  EXPECT_EQ(points[0].second, Epick::Vector_3(-0.1, 0, -1));
}

}  // namespace
