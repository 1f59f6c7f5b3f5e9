#include "conditioning/center_and_adjust_units.h"
#include "conditioning/voxel_grid_downsample.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

graniq::CloudPtr cloudOf(std::initializer_list<std::array<float, 3>> points) {
  graniq::CloudPtr cloud(new graniq::Cloud);
  for (const auto& p : points) cloud->push_back(graniq::makePoint(p[0], p[1], p[2]));
  return cloud;
}

struct CentringCase {
  const char* name;
  bool millimetres, inches;
  float expected_x;  // the point first at x = 12, after a centroid at x = 10
};

void PrintTo(const CentringCase& c, std::ostream* os) { *os << c.name; }

class Centring : public ::testing::TestWithParam<CentringCase> {};

TEST_P(Centring, MovesTheCentroidToTheOriginThenScales) {
  const CentringCase& c = GetParam();
  auto cloud = cloudOf({{12, 20, 30}, {8, 22, 34}});
  const graniq::Cloud* object = cloud.get();
  pcl::PointXYZRGBA centre;
  testing::internal::CaptureStdout();
  graniq::CenterPointCloudAndAdjustUnits(cloud, centre, c.millimetres, c.inches);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "CenterPointCloudAndAdjustUnits start \nCenterPointCloudAndAdjustUnits end \n");
  EXPECT_EQ(cloud.get(), object);
  EXPECT_FLOAT_EQ((*cloud)[0].x, c.expected_x);
  EXPECT_FLOAT_EQ((*cloud)[1].x, -c.expected_x);
  // The centre is the centroid of the result, not of the input.
  EXPECT_NEAR(centre.x, 0.0f, 1e-7);
  EXPECT_NEAR(centre.z, 0.0f, 1e-7);
}

INSTANTIATE_TEST_SUITE_P(Units, Centring,
                         ::testing::Values(CentringCase{"Millimetres", true, false, 0.002f},
                                           CentringCase{"Inches", false, true, 0.0508f},
                                           CentringCase{"MillimetresWin", true, true, 0.002f},
                                           CentringCase{"MoveOnly", false, false, 2.0f}),
                         [](const testing::TestParamInfo<CentringCase>& info) { return info.param.name; });

TEST(Centring, NonFinitePointsOfANonDenseCloudTakeNoPartInTheCentroid) {
  auto cloud = cloudOf({{2, 0, 0}, {4, 0, 0}, {std::numeric_limits<float>::quiet_NaN(), 0, 0}});
  cloud->is_dense = false;
  pcl::PointXYZRGBA centre;
  testing::internal::CaptureStdout();
  graniq::CenterPointCloudAndAdjustUnits(cloud, centre, false, false);
  testing::internal::GetCapturedStdout();
  EXPECT_FLOAT_EQ((*cloud)[0].x, -1.0f);
}

TEST(VoxelGridDownsample, KeepsOneMeanPointPerVoxelInTheSameObject) {
  auto cloud = cloudOf({{0.1f, 0.1f, 0.1f}, {0.3f, 0.3f, 0.3f}, {1.5f, 0.5f, 0.5f}});
  auto other_holder = cloud;
  testing::internal::CaptureStdout();
  graniq::VoxelGridDownsample(cloud, 1.0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "VoxelGridDownsample start cloud->size(): 3\nVoxelGridDownsample end cloud->size(): 2\n");
  ASSERT_EQ(other_holder->size(), 2u);
  EXPECT_EQ(other_holder->height, 1u);
  bool found_mean = false;
  for (const auto& p : other_holder->points) found_mean |= std::fabs(p.x - 0.2f) < 1e-6f;
  EXPECT_TRUE(found_mean);
}

}  // namespace
