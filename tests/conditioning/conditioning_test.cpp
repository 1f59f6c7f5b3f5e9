#include "conditioning/center_and_adjust_units.h"
#include "conditioning/voxel_grid_downsample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <pcl/common/common.h>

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

// A cloud whose voxels hold several points each, in an order that visits
// every voxel many times: the file order of a scan, not the voxels' order.
graniq::CloudPtr scatteredCloud(std::size_t n) {
  graniq::CloudPtr cloud(new graniq::Cloud);
  unsigned state = 7;
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
  };
  for (std::size_t i = 0; i < n; ++i) {
    cloud->push_back(graniq::makePoint(0.02f * next() - 0.01f, 0.015f * next(), 0.0004f * next() - 0.0002f));
  }
  return cloud;
}

// A scan's file order: lines of points, a voxel holding neighbours along and
// across the lines, enough voxels for the grid's table to grow twice.
graniq::CloudPtr lineCloud() {
  graniq::CloudPtr cloud(new graniq::Cloud);
  for (int j = 0; j < 600; ++j) {
    for (int i = 0; i < 600; ++i) {
      cloud->push_back(graniq::makePoint(1e-5f * i, 1e-5f * j, 1e-6f * std::sin(0.1f * (i + 2 * j))));
    }
  }
  return cloud;
}

// Fed in parts of any size, the streamed grid keeps the filter's voxels in the
// filter's order, each mean to single-precision rounding; where the filter
// cannot index the voxels, every point is kept, as the filter keeps them.
TEST(StreamedVoxelGrid, AnySplitGivesTheFiltersVoxelsInItsOrder) {
  struct Case {
    const char* name;
    double leaf;
    std::size_t part;  // points a part
    bool lines;        // the scan's line order rather than scattered points
  };
  const Case cases[] = {
      {"one point a part", 0.001, 1, false},
      {"parts across voxels", 0.001, 77, false},
      {"one part", 0.0005, 5000, false},
      {"too many voxels to index", 1e-7, 999, false},
      {"line order, the table growing", 2.1e-5, 65536, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const graniq::CloudPtr input = c.lines ? lineCloud() : scatteredCloud(5000);
    graniq::CloudPtr whole(new graniq::Cloud(*input));
    graniq::VoxelGridDownsample(whole, c.leaf);
    Eigen::Vector4f low, high;
    pcl::getMinMax3D(*input, low, high);
    graniq::StreamedVoxelGrid grid(low, high, c.leaf);
    for (std::size_t first = 0; first < input->size(); first += c.part) {
      graniq::Cloud part;
      for (std::size_t i = first; i < std::min(input->size(), first + c.part); ++i) part.push_back((*input)[i]);
      grid.add(part);
    }
    const graniq::CloudPtr streamed = grid.finish();
    ASSERT_EQ(streamed->size(), whole->size());
    for (std::size_t i = 0; i < whole->size(); ++i) {
      const auto& a = (*streamed)[i];
      const auto& b = (*whole)[i];
      ASSERT_NEAR(a.x, b.x, 1e-8f) << i;
      ASSERT_NEAR(a.y, b.y, 1e-8f) << i;
      ASSERT_NEAR(a.z, b.z, 1e-9f) << i;
    }
  }
}

}  // namespace
