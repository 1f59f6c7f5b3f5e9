// Whole grid-path analyses through the C interface on surfaces with known answers
// (thread counts and host threads: threads_end_to_end_test.cpp).
#include "graniq_native.h"
#include "api/analysis.h"
#include "test_common.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using graniq_test::Analysis;
using graniq_test::defaultOptions;
using graniq_test::makeScan;
using graniq_test::ScanShape;
using ::testing::HasSubstr;

TEST(GridPathEndToEnd, SineSqMatchesTheFilterTransmission) {
  ScanShape shape;  // 40 x 30 mm at 0.05 mm, tilted 5 degrees
  shape.amplitude_mm = 0.010;
  shape.wavelength_mm = 4.0;
  const gq_options options = defaultOptions();
  Analysis a(makeScan(shape), options);
  ASSERT_EQ(a.rc, 0) << gq_last_error();

  const double expected_um = graniq_test::predictedSineSq(10.0, 4.0, 8.0, 0.8, 0.2);
  EXPECT_NEAR(a.r.sq, expected_um, 0.03 * expected_um);
  // For a pure sine Sa / Sq = 2 sqrt(2) / pi.
  EXPECT_NEAR(a.r.sa / a.r.sq, 2.0 * std::sqrt(2.0) / graniq_test::kPi, 0.01);
  EXPECT_GT(a.r.svr, 0.0);
  // The grid covers most of the 40 x 30 mm scan at 0.2 mm.
  EXPECT_GT(a.r.point_count, 0.9 * 200 * 150);
}

TEST(GridPathEndToEnd, TiltedPlaneHasNoRoughness) {
  ScanShape shape;
  shape.tilt_deg = 7.0;
  const gq_options options = defaultOptions();
  Analysis a(makeScan(shape), options);
  ASSERT_EQ(a.rc, 0) << gq_last_error();
  EXPECT_LT(a.r.sa, 0.05);
  EXPECT_LT(a.r.sq, 0.05);
}

TEST(GridPathEndToEnd, TraceFollowsTheStagesAndReportsTheGrid) {
  ScanShape shape;
  shape.width_mm = 8.0;
  shape.height_mm = 6.0;
  shape.amplitude_mm = 0.005;
  gq_options options = defaultOptions();
  options.lag_count = 3;
  options.lag_width = 0.0001;  // lag 0 is shorter than the grid spacing: no pairs
  testing::internal::CaptureStdout();
  Analysis a(makeScan(shape), options);
  const std::string trace = testing::internal::GetCapturedStdout();
  ASSERT_EQ(a.rc, 0) << gq_last_error();

  std::vector<std::string> lines;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "CenterPointCloudAndAdjustUnits start ");
  EXPECT_EQ(lines.back(), "roughnessCalculation End");
  EXPECT_THAT(lines, ::testing::Contains("VoxelGridDownsample start cloud->size(): " +
                                         std::to_string(a.r.input_count)));
  EXPECT_THAT(lines, ::testing::Contains("createDenseGridPointCloud end  "));
  EXPECT_THAT(lines, ::testing::Contains("Warning: no point pairs were found for: 0"));
  // The last filter line names the grid that was evaluated.
  std::uint64_t height = 0, width = 0;
  for (const auto& line : lines) {
    if (line.rfind(" applyFilterCloud end: cloud->height: ", 0) == 0) {
      std::istringstream fields(line.substr(std::strlen(" applyFilterCloud end: cloud->height: ")));
      std::string label;
      fields >> height >> label >> width;
      EXPECT_EQ(label, "cloud->width:");
    }
  }
  EXPECT_EQ(height * width, a.r.point_count);
}

TEST(GridPathEndToEnd, ScanTooLargeForTheGridFailsClearly) {
  // 300 points over 8 m: at 0.2 mm the grid would need 40000 x 40000 nodes,
  // refused against the points before memory is asked for.
  std::vector<gq_point> points;
  for (int i = 0; i < 20; ++i) {
    for (int j = 0; j < 15; ++j) points.push_back({i * 400.0, j * 500.0, 0.01 * std::sin(i + 2.0 * j)});
  }
  const gq_options options = defaultOptions();
  Analysis a(points, options);
  EXPECT_EQ(a.rc, 1);
  EXPECT_THAT(gq_last_error(), HasSubstr("Height grid too large for the cloud"));
}

}  // namespace
