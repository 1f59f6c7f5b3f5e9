#include "filter/filter_sort_long.h"

#include "core_test_common.h"
#include "filter/direct_gaussian_filter.h"
#include "filter/gaussian_kernel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace {

using graniq_test::makeGrid;

// One stage as filterSortLong runs it: the profile as far as the grid reaches.
void applyStage(graniq::CloudPtr& grid, double cutoff, float spacing, bool highPass) {
  testing::internal::CaptureStdout();
  const int n = graniq::determineKernelSizeFromCutOff(cutoff, spacing);
  const int reach = std::min<int>((n - 1) / 2, std::max(grid->width, grid->height) - 1);
  graniq::applyGaussianFilterToCloud(grid, graniq::crateGaussFilterProfile(cutoff, reach, spacing), n, highPass);
  testing::internal::GetCapturedStdout();
}

struct DirectCase {
  const char* name;
  int width, height;
  double spacing, cutoff;
  bool highPass;
};

void PrintTo(const DirectCase& c, std::ostream* os) { *os << c.name; }

class SeparableFilter : public ::testing::TestWithParam<DirectCase> {};

// Rough heights on an offset, so that every filtered mean is far from zero and
// a relative bound means something.
graniq::CloudPtr roughGrid(const DirectCase& c) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> noise(0.0, 1e-5);
  return makeGrid(c.width, c.height, c.spacing, [&](int col, int) { return 2e-5 + 1e-6 * col + noise(rng); });
}

TEST_P(SeparableFilter, MatchesTheDirectWindowAtEveryNode) {
  const DirectCase& c = GetParam();
  auto grid = roughGrid(c);
  const std::vector<float> direct = graniq_test::directGaussianFilter(*grid, c.cutoff, float(c.spacing), c.highPass);
  const std::vector<float> input = [&] {
    std::vector<float> z;
    for (const auto& p : grid->points) z.push_back(p.z);
    return z;
  }();
  applyStage(grid, c.cutoff, float(c.spacing), c.highPass);
  for (std::size_t i = 0; i < direct.size(); ++i) {
    // The high pass is compared through the mean it removed: its residuals may
    // be near zero, the means are not.
    const double mean_direct = c.highPass ? double(input[i]) - direct[i] : direct[i];
    const double mean = c.highPass ? double(input[i]) - (*grid)[i].z : (*grid)[i].z;
    ASSERT_NEAR(mean, mean_direct, 1e-6 * std::fabs(mean_direct)) << "node " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, SeparableFilter,
    ::testing::Values(DirectCase{"KernelInsideTheGrid", 90, 70, 0.0002, 0.008, false},
                      DirectCase{"HighPassKernelInsideTheGrid", 90, 70, 0.0002, 0.008, true},
                      DirectCase{"Side161", 170, 90, 0.0002, 0.0319, false},
                      DirectCase{"KernelWiderThanTheGrid", 40, 30, 0.0002, 0.008, true},
                      // Default cut-offs on a 39 nm raster: a kernel side of about 2e5.
                      DirectCase{"DefaultCutoffOnAnAfmRaster", 64, 48, 3.9e-8, 0.008, true},
                      DirectCase{"OneNodeKernel", 20, 10, 0.0002, 0.0001, false}),
    [](const testing::TestParamInfo<DirectCase>& info) { return info.param.name; });

TEST(SeparableFilter, IsBitIdenticalWhateverTheThreadCount) {
  const DirectCase c{"", 150, 110, 0.0002, 0.008, true};
  const auto runs = graniq_test::underThreadCounts([&] {
    auto grid = roughGrid(c);
    testing::internal::CaptureStdout();
    graniq::filterSortLong(grid, c.spacing, 0.0008f, 0.008f);
    testing::internal::GetCapturedStdout();
    std::vector<float> z;
    for (const auto& p : grid->points) z.push_back(p.z);
    return z;
  });
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
}

TEST(FilterSortLong, DefaultCutoffsOnASmallRasterNeedNoSquareKernel) {
  // 10 um square at 39 nm: both kernels are about 2e4 and 2e5 nodes wide.
  auto grid = makeGrid(256, 256, 3.9e-8, [](int c, int r) { return 1e-9 * ((c * 7 + r * 3) % 11); });
  testing::internal::CaptureStdout();
  graniq::filterSortLong(grid, 3.9e-8, 0.0008f, 0.008f);
  const std::string trace = testing::internal::GetCapturedStdout();
  EXPECT_THAT(trace, ::testing::HasSubstr("determineKernelSizeFromCutOff end kernelSize: 205131\n"));
  for (const auto& p : grid->points) ASSERT_TRUE(std::isfinite(p.z));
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
  const std::vector<double> one{1.0};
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
