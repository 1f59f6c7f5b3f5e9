#include "filter/filter_sort_long.h"

#include "core_test_common.h"
#include "filter/gaussian_kernel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using graniq_test::makeGrid;

void applyStage(graniq::CloudPtr& grid, double cutoff, float spacing, bool highPass) {
  testing::internal::CaptureStdout();
  const int n = graniq::determineKernelSizeFromCutOff(cutoff, spacing);
  graniq::applyGaussianFilterToCloud(
      grid, graniq::crateGaussFilterKernel(Eigen::MatrixXf(n, n), cutoff, n, spacing), n, highPass);
  testing::internal::GetCapturedStdout();
}

TEST(GaussianFilter, ConstantGridIsKeptByTheLowPassAndRemovedByTheHighPass) {
  auto grid = makeGrid(30, 20, 0.0002, [](int, int) { return 2.5e-5; });
  applyStage(grid, 0.0008, 0.0002f, false);
  for (const auto& p : grid->points) ASSERT_NEAR(p.z, 2.5e-5, 1e-11);
  applyStage(grid, 0.008, 0.0002f, true);  // kernel larger than the grid: every window clipped
  for (const auto& p : grid->points) ASSERT_NEAR(p.z, 0.0, 1e-11);
}

TEST(GaussianFilter, KernelOfOneNodeChangesNothingOrEverything) {
  auto grid = makeGrid(6, 5, 0.0002, [](int c, int r) { return 1e-5 * c * r; });
  const auto before = *grid;
  Eigen::MatrixXf one(1, 1);
  one(0, 0) = 1.0f;
  testing::internal::CaptureStdout();
  graniq::applyGaussianFilterToCloud(grid, one, 1, false);
  for (std::size_t i = 0; i < grid->size(); ++i) EXPECT_EQ((*grid)[i].z, before[i].z);
  graniq::applyGaussianFilterToCloud(grid, one, 1, true);
  testing::internal::GetCapturedStdout();
  for (const auto& p : grid->points) EXPECT_EQ(p.z, 0.0f);
}

TEST(GaussianFilter, TiltedPlaneVanishesInsideAndNotAtTheBorder) {
  auto grid = makeGrid(60, 50, 0.0002, [](int c, int r) { return 2e-5 * c - 1e-5 * r; });
  applyStage(grid, 0.0025, 0.0002f, true);  // h = 7
  EXPECT_NEAR(grid->at(30, 25).z, 0.0, 1e-9);
  EXPECT_GT(std::fabs(grid->at(0, 25).z), 1e-6);
}

TEST(GaussianFilter, NotANumberSpreadsOverTheKernelWindow) {
  auto grid = makeGrid(30, 30, 0.0002, [](int, int) { return 0.0; });
  grid->at(15, 15).z = std::numeric_limits<float>::quiet_NaN();
  applyStage(grid, 0.0008, 0.0002f, false);  // h = 2
  EXPECT_TRUE(std::isnan(grid->at(17, 13).z));
  EXPECT_FALSE(std::isnan(grid->at(18, 15).z));
}

// Fraction of a cosine of wavelength equal to the long cut-off that the
// long-wave stage keeps, measured half a cut-off away from the borders.
double keptAmplitude(double spacing) {
  const double cutoff = 0.008;
  const int width = static_cast<int>(std::lround(0.048 / spacing));
  const int height = static_cast<int>(std::lround(0.024 / spacing));
  auto wave = [&](int c, int) { return 1e-5 * std::cos(2 * M_PI * c * spacing / cutoff); };
  auto grid = makeGrid(width, height, spacing, wave);
  applyStage(grid, cutoff, static_cast<float>(spacing), true);
  const int margin = static_cast<int>(std::ceil(cutoff / 2 / spacing));
  double out_in = 0, in_in = 0;
  for (int c = margin; c < width - margin; ++c) {
    for (int r = margin; r < height - margin; ++r) {
      out_in += grid->at(c, r).z * wave(c, r);
      in_in += wave(c, r) * wave(c, r);
    }
  }
  return out_in / in_in;
}

TEST(GaussianFilter, LongWaveStageKeepsHalfAtTheCutoffWhateverTheSpacing) {
  for (double spacing : {0.0002, 0.0005}) {
    SCOPED_TRACE(spacing);
    const double kept = keptAmplitude(spacing);
    EXPECT_GT(kept, 0.48);
    EXPECT_LT(kept, 0.52);
  }
}

TEST(FilterSortLong, LastTraceLineNamesTheGrid) {
  auto grid = makeGrid(25, 18, 0.0002, [](int c, int r) { return 1e-6 * std::sin(c + r); });
  testing::internal::CaptureStdout();
  graniq::filterSortLong(grid, 0.0002, 0.0008f, 0.0025f);
  const std::string trace = testing::internal::GetCapturedStdout();
  EXPECT_THAT(trace, ::testing::StartsWith("filterSortLong Start inputptr->size(): 450\n"
                                           "determineKernelSizeFromCutOff start\n"));
  EXPECT_THAT(trace, ::testing::EndsWith("applyFilterCloud end\n applyFilterCloud end: cloud->height: 18 "
                                         "cloud->width: 25\n"));
  EXPECT_EQ(grid->width, 25u);
  EXPECT_EQ(grid->height, 18u);
}

}  // namespace
