#include "grid/create_dense_grid_point_cloud.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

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

// |sin| of the angle between two plane directions: 0 when parallel or opposite.
double sinBetween(const Eigen::Vector2d& a, const Eigen::Vector2d& b) {
  return std::fabs(a.x() * b.y() - a.y() * b.x()) / (a.norm() * b.norm());
}

TEST(MinimumAreaRectangleSide, FollowsTheOutlineOfFilledRectangles) {
  for (double angle_deg : {0.0, 17.0, 30.0, 45.0, 60.0, 89.0, 135.0}) {
    for (double aspect : {1.0, 3.0}) {
      const double t = angle_deg * M_PI / 180;
      const Eigen::Vector2d u(std::cos(t), std::sin(t)), v(-std::sin(t), std::cos(t));
      std::vector<Eigen::Vector2d> points;
      for (int i = 0; i <= 30; ++i) {
        for (int j = 0; j <= 30; ++j) points.push_back(1e-6 * (i * aspect * u + j * v));
      }
      const Eigen::Vector2d side = graniq::minimumAreaRectangleSide(points);
      EXPECT_NEAR(side.norm(), 1.0, 1e-12);
      EXPECT_LT(std::min(sinBetween(side, u), sinBetween(side, v)), 1e-9) << angle_deg << " deg, aspect " << aspect;
    }
  }
}

TEST(MinimumAreaRectangleSide, DegenerateAndLargeHulls) {
  EXPECT_TRUE(graniq::minimumAreaRectangleSide({}).isZero());
  EXPECT_TRUE(graniq::minimumAreaRectangleSide({{1, 2}, {1, 2}, {1, 2}}).isZero());
  EXPECT_TRUE(graniq::minimumAreaRectangleSide({{0, 0}, {1, 1}, {2, 2}, {3, 3}}).isZero());
  // Every point on the hull: the calipers must stay linear in the hull size.
  std::vector<Eigen::Vector2d> circle;
  for (int i = 0; i < 200000; ++i) circle.emplace_back(std::cos(i * 1e-4 * M_PI), std::sin(i * 1e-4 * M_PI));
  EXPECT_NEAR(graniq::minimumAreaRectangleSide(circle).norm(), 1.0, 1e-12);
}

// A square raster in a tilted plane, turned by `turn_deg` about the vertical;
// metres, centred. Its principal axes within the plane are arbitrary.
graniq::CloudPtr squareRaster(double turn_deg, int n = 64, double spacing = 4e-8) {
  const double t = turn_deg * M_PI / 180;
  graniq::CloudPtr cloud(new graniq::Cloud);
  const double half = (n - 1) * spacing / 2;
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      const double u = i * spacing - half, v = j * spacing - half;
      const double x = u * std::cos(t) - v * std::sin(t), y = u * std::sin(t) + v * std::cos(t);
      const double z = 0.02 * x - 0.01 * y + 1e-3 * spacing * std::sin(0.9 * i) * std::cos(0.4 * j);
      cloud->push_back(graniq::makePoint(float(x), float(y), float(z)));
    }
  }
  return cloud;
}

TEST(AlignAxesWithScan, GridAxesFollowTheRowsOfASquareRaster) {
  for (double turn_deg : {0.0, 20.0, -35.0}) {
    graniq::CloudPtr cloud = squareRaster(turn_deg);
    const Eigen::Matrix3f pca = graniq::PCAcalc(cloud);
    const Eigen::Matrix3f frame = graniq::alignAxesWithScan(*cloud, pca);
    EXPECT_NEAR(frame.determinant(), 1.0f, 1e-5f);
    EXPECT_LT((frame.col(2) - pca.col(2)).norm(), 1e-6f) << "the mean plane is kept";
    // Rows run along (cos t, sin t) in x-y; the grid's x axis follows them, up
    // to the shear of the raster seen in its tilted plane (about the product
    // of the two slopes).
    const double t = turn_deg * M_PI / 180;
    const Eigen::Vector2d row(std::cos(t), std::sin(t));
    const Eigen::Vector2d x_axis(frame(0, 0), frame(1, 0));
    EXPECT_LT(sinBetween(row, x_axis), 1e-3) << turn_deg;
    EXPECT_GT(row.dot(x_axis), 0.0) << "the side nearest to +x";
  }
}

TEST(CreateDenseGridPointCloud, SquareRasterKeepsNearlyAllItsNodes) {
  graniq::CloudPtr cloud = squareRaster(20.0);
  testing::internal::CaptureStdout();
  graniq::createDenseGridPointCloud(cloud, 4e-8);
  testing::internal::GetCapturedStdout();
  EXPECT_GE(cloud->size(), 0.95 * 64 * 64) << cloud->width << " x " << cloud->height;
}

// A height scale far off in a file: 15 m of relief on a 0.35 x 0.2 mm raster.
// The rotation into the principal axes stands the relief up as lateral
// extent, and the grid over it would need millions of nodes for 6000 points:
// refused before anything of that size is allocated.
TEST(CreateDenseGridPointCloud, ReliefFarBeyondTheScansWidthIsRefusedBeforeSampling) {
  std::mt19937 rng(0);
  std::uniform_real_distribution<double> height(-7.5, 7.5);
  graniq::CloudPtr cloud(new graniq::Cloud);
  for (int r = 0; r < 60; ++r) {
    for (int c = 0; c < 100; ++c) {
      cloud->push_back(graniq::makePoint(float((c - 50) * 3.5e-6), float((r - 30) * 3.5e-6), float(height(rng))));
    }
  }
  testing::internal::CaptureStdout();
  try {
    graniq::createDenseGridPointCloud(cloud, 2e-5);
    testing::internal::GetCapturedStdout();
    FAIL() << "a grid of " << cloud->width << " x " << cloud->height << " was built";
  } catch (const std::runtime_error& e) {
    testing::internal::GetCapturedStdout();
    const std::string text = e.what();
    for (const char* part : {"Height grid too large for the cloud: its extent of ", " m (in its principal-axis frame) "
                             "at resolution 2e-05 m needs ", " allowed for 6000 points (64 a point plus 1048576)"}) {
      EXPECT_NE(text.find(part), std::string::npos) << text;
    }
  }
}

}  // namespace
