#include "grid/create_dense_grid_point_cloud.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

TEST(CreateDenseGridPointCloud, TiltedNoisyPlaneBecomesAFlatCompleteGrid) {
  // 8 x 6 mm, tilted 10 degrees about x and 5 about y, noise 1 um; metres, centred.
  std::mt19937 rng(0);
  std::normal_distribution<double> noise(0.0, 1e-6);
  const double ax = 10 * M_PI / 180, ay = 5 * M_PI / 180;
  graniq::CloudPtr cloud(new graniq::Cloud);
  for (int i = 0; i <= 40; ++i) {
    for (int j = 0; j <= 30; ++j) {
      const double u = i * 0.0002 - 0.004, v = j * 0.0002 - 0.003, w = noise(rng);
      const double y = v * std::cos(ax) - w * std::sin(ax), z1 = v * std::sin(ax) + w * std::cos(ax);
      const double x = u * std::cos(ay) + z1 * std::sin(ay), z = -u * std::sin(ay) + z1 * std::cos(ay);
      cloud->push_back(graniq::makePoint(float(x), float(y), float(z)));
    }
  }
  testing::internal::CaptureStdout();
  graniq::createDenseGridPointCloud(cloud, 0.0002);
  testing::internal::GetCapturedStdout();

  EXPECT_GT(cloud->height, 1u);
  EXPECT_EQ(cloud->size(), std::size_t(cloud->width) * cloud->height);
  EXPECT_GE(cloud->width, 35u);
  EXPECT_GE(cloud->height, 25u);
  for (const auto& p : cloud->points) ASSERT_LT(std::fabs(p.z), 1e-5) << "the tilt is removed";
  // Neighbouring columns and rows are one resolution apart.
  EXPECT_NEAR(cloud->at(1, 0).x - cloud->at(0, 0).x, 0.0002, 1e-7);
  EXPECT_NEAR(cloud->at(0, 1).y - cloud->at(0, 0).y, 0.0002, 1e-7);
}

}  // namespace
