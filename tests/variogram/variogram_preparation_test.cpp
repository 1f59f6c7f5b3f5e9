#include "variogram/variogram_preparation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

namespace {

using ::testing::HasSubstr;

// A gently curved, jittered patch of nx x ny points at 0.2 mm, metres, centred.
graniq::CloudPtr patch(int nx, int ny) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> jitter(-0.00005f, 0.00005f);
  graniq::CloudPtr cloud(new graniq::Cloud);
  for (int i = 0; i < nx; ++i) {
    for (int j = 0; j < ny; ++j) {
      const float x = (i - nx / 2) * 0.0002f + jitter(rng), y = (j - ny / 2) * 0.0002f + jitter(rng);
      cloud->push_back(graniq::makePoint(x, y, 0.05f * x + 2.0f * x * x + 0.02f * jitter(rng)));
    }
  }
  return cloud;
}

struct SwitchCase {
  const char* value;  // nullptr: unset
  bool on;
};

TEST(LegacyDiagnostics, OnlyExactlyOneSwitchesItOnAndIsReadEveryTime) {
  const SwitchCase cases[] = {{"1", true},   {"true", false}, {"01", false}, {"1 ", false},
                              {"", false},   {"0", false},    {nullptr, false}, {"1", true}};
  for (const SwitchCase& c : cases) {
    if (c.value) {
      setenv("GRANIQ_LEGACY_DIAGNOSTICS", c.value, 1);
    } else {
      unsetenv("GRANIQ_LEGACY_DIAGNOSTICS");
    }
    EXPECT_EQ(graniq::legacyDiagnosticsEnabled(), c.on) << (c.value ? c.value : "(unset)");
  }
  unsetenv("GRANIQ_LEGACY_DIAGNOSTICS");
}

TEST(ClusterPrepNoCluster, WithoutOutlierRemovalKeepsTheCloudAndListsEveryPoint) {
  graniq::CloudPtr cloud = patch(40, 30);
  const graniq::Cloud before = *cloud;
  graniq::PointWithNormalList meshPoints, distancePoints;
  testing::internal::CaptureStdout();
  graniq::clusterPrepNoCluster(cloud, graniq::makePoint(0, 0, 0), meshPoints, distancePoints, 0, false, 0.001);
  const std::string trace = testing::internal::GetCapturedStdout();

  ASSERT_EQ(cloud->size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ((*cloud)[i].getVector3fMap(), before[i].getVector3fMap());
    EXPECT_EQ(distancePoints[i].first, CGAL::Epick::Point_3(before[i].x, before[i].y, before[i].z)) << i;
    EXPECT_GT(distancePoints[i].second.z(), 0.0) << "upwards, away from the centre below the patch";
  }
  ASSERT_EQ(distancePoints.size(), before.size());
  // 8 x 6 mm at a 1 mm leaf: about 9 x 7 voxels.
  EXPECT_GT(meshPoints.size(), 40u);
  EXPECT_LT(meshPoints.size(), 100u);

  const std::string hashes(71, '#');
  EXPECT_THAT(trace, testing::StartsWith(hashes + "\nclusterPrepNoCluster start  j: 0\nestimateNormalsCGAL start\n"));
  EXPECT_THAT(trace, testing::EndsWith("checkNormalOrientation end\nclusterPrepNoCluster end0\n" + hashes + "\n"));
}

TEST(ClusterPrepNoCluster, OutlierRemovalReplacesTheWorkingCloud) {
  graniq::CloudPtr cloud = patch(40, 30);
  (*cloud)[100].z += 0.002f;
  graniq::PointWithNormalList meshPoints, distancePoints;
  testing::internal::CaptureStdout();
  graniq::clusterPrepNoCluster(cloud, graniq::makePoint(0, 0, 0), meshPoints, distancePoints, 0, true, 0.001);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(cloud->size(), 40u * 30 - 1);
  EXPECT_EQ(distancePoints.size(), cloud->size());
}

}  // namespace
