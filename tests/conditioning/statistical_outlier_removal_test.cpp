#include "conditioning/statistical_outlier_removal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

using ::testing::HasSubstr;

// Evenly spread points on a 5 mm sphere: no border, so no point stands out.
graniq::CloudPtr sphere(int n) {
  graniq::CloudPtr cloud(new graniq::Cloud);
  const double golden = 3.14159265358979323846 * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < n; ++i) {
    const double z = 1.0 - 2.0 * (i + 0.5) / n, r = std::sqrt(1.0 - z * z);
    cloud->push_back(graniq::makePoint(float(0.005 * r * std::cos(golden * i)),
                                       float(0.005 * r * std::sin(golden * i)), float(0.005 * z)));
  }
  return cloud;
}

TEST(StatOutlierRemoval, KeepsACleanCloudAndRemovesAFarPoint) {
  graniq::CloudPtr cloud = sphere(300);
  const graniq::Cloud* object = cloud.get();
  testing::internal::CaptureStdout();
  graniq::StatOutlierRemoval(cloud);
  EXPECT_EQ(cloud->size(), 300u);

  cloud->push_back(graniq::makePoint(0.0f, 0.0f, 0.007f));
  graniq::StatOutlierRemoval(cloud);
  const std::string trace = testing::internal::GetCapturedStdout();
  EXPECT_EQ(cloud->size(), 300u);
  EXPECT_EQ(cloud->back().z, 0.005f * float(1.0 - 2.0 * 299.5 / 300)) << "the added point is the one removed";
  EXPECT_EQ(cloud.get(), object) << "filtered in place";
  EXPECT_THAT(trace, HasSubstr("StatOutlierRemoval Start cloud: 301\nStatOutlierRemoval End cloud: 300\n"));
}

TEST(StatOutlierRemoval, TooFewPointsForTheNeighbourhoodIsAnError) {
  graniq::CloudPtr cloud = sphere(6);
  testing::internal::CaptureStdout();
  EXPECT_THROW(
      {
        try {
          graniq::StatOutlierRemoval(cloud);
        } catch (const std::invalid_argument& e) {
          EXPECT_THAT(e.what(), HasSubstr("needs at least 7 points after thinning, the cloud has 6"));
          throw;
        }
      },
      std::invalid_argument);
  testing::internal::GetCapturedStdout();
}

}  // namespace
