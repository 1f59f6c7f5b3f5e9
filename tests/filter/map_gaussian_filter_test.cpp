#include "filter/map_gaussian_filter.h"

#include "core_test_common.h"
#include "filter/direct_gaussian_filter.h"
#include "filter/filter_sort_long.h"
#include "filter/gaussian_kernel.h"
#include "map_test_common.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using graniq::ConvolutionMethod;
using graniq::ErrorCode;
using graniq::GaussianStage;
using graniq_test::expectMapNear;
using graniq_test::rmsOfValid;
using Map = graniq_test::TestMap;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Mask = std::function<bool(int r, int c, std::mt19937& rng)>;

// Rough heights (a few micrometres) on a tilt and two waves, the mask applied.
Map roughMap(int rows, int columns, double dx, double dy, const Mask& mask) {
  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0.0, 1e-6);
  return graniq_test::makeTestMap(
      rows, columns, dx, dy,
      [&](int r, int c) {
        const double x = c * dx, y = r * dy;
        return 2e-4 * x - 1e-4 * y + 3e-6 * std::sin(x / (7 * dx)) * std::cos(y / (11 * dy)) + noise(rng);
      },
      [&](int r, int c) { return !mask || mask(r, c, rng); });
}

std::vector<double> filter(const Map& m, double cutoff, GaussianStage stage,
                           ConvolutionMethod method = ConvolutionMethod::automatic) {
  std::vector<double> out;
  graniq::mapGaussianFilter(m.view(), cutoff, stage, out, method);
  return out;
}

struct MaskCase {
  const char* name;
  int rows, columns;
  double dx, dy, cutoff;
  Mask mask;
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

const MaskCase kMaskCases[] = {
    {"Complete", 40, 56, 1e-6, 1e-6, 8e-6, nullptr},
    {"DropoutBand", 48, 50, 1e-6, 1e-6, 1e-5, [](int r, int, std::mt19937&) { return r < 20 || r > 25; }},
    {"RaggedBorder", 45, 52, 1e-6, 1e-6, 1e-5,
     [](int r, int c, std::mt19937&) {
       const int left = (r * 7) % 5, right = 51 - (r * 3) % 6;
       return c >= left && c <= right && !(r < 3 && c > 30);
     }},
    {"ScatteredPixels", 40, 44, 1e-6, 1e-6, 8e-6,
     [](int, int, std::mt19937& rng) { return std::uniform_real_distribution<double>(0, 1)(rng) > 0.1; }},
    {"Ring", 50, 50, 1e-6, 1e-6, 1.2e-5,
     [](int r, int c, std::mt19937&) {
       const double d = std::hypot(r - 24.5, c - 24.5);
       return d > 9 && d < 22;
     }},
    {"UnequalSpacing", 30, 60, 1e-6, 2.5e-6, 2e-5,
     [](int r, int c, std::mt19937&) { return !(r > 10 && r < 14 && c > 5); }},
    {"KernelWiderThanTheMap", 20, 24, 1e-6, 1e-6, 1e-4, [](int r, int c, std::mt19937&) { return r != c; }},
    {"LongKernel", 90, 120, 1e-6, 1e-6, 1.2e-4,
     [](int r, int c, std::mt19937&) { return !(r > 30 && r < 36) && !(std::hypot(r - 60, c - 80) < 9); }},
    {"OneRow", 1, 80, 1e-6, 1e-6, 1e-5, [](int, int c, std::mt19937&) { return c % 9 != 4; }},
};

class MapGaussianFilter : public ::testing::TestWithParam<MaskCase> {};

// The separable passes of either method against the areal window as written,
// for both stages: the mean surface, and the heights minus it.
TEST_P(MapGaussianFilter, MatchesTheDirectWindowOverTheValidNodes) {
  const MaskCase& c = GetParam();
  const Map m = roughMap(c.rows, c.columns, c.dx, c.dy, c.mask);
  const std::vector<double> mean =
      graniq_test::directMapGaussianMean(m.z, m.valid, c.rows, c.columns, c.dx, c.dy, c.cutoff);
  std::vector<double> residual(mean.size());
  for (std::size_t i = 0; i < mean.size(); ++i) residual[i] = m.z[i] - mean[i];
  const double tolerance = 1e-12 * rmsOfValid(m, m.z);
  for (ConvolutionMethod method : {ConvolutionMethod::direct, ConvolutionMethod::fft}) {
    SCOPED_TRACE(method == ConvolutionMethod::direct ? "direct" : "fft");
    expectMapNear(m, filter(m, c.cutoff, GaussianStage::smoothing, method), mean, tolerance);
    expectMapNear(m, filter(m, c.cutoff, GaussianStage::waviness_removal, method), residual, tolerance);
  }
}

// A constant stays constant under the mean and vanishes under its removal at
// every valid node, edges and the nodes around gaps included.
TEST_P(MapGaussianFilter, KeepsAConstantAndRemovesIt) {
  const MaskCase& c = GetParam();
  Map m = roughMap(c.rows, c.columns, c.dx, c.dy, c.mask);
  for (std::size_t i = 0; i < m.z.size(); ++i) {
    if (m.ok(i)) m.z[i] = 7.25e-3;
  }
  for (ConvolutionMethod method : {ConvolutionMethod::direct, ConvolutionMethod::fft}) {
    expectMapNear(m, filter(m, c.cutoff, GaussianStage::smoothing, method), m.z, 0.0);
    expectMapNear(m, filter(m, c.cutoff, GaussianStage::waviness_removal, method),
                  std::vector<double>(m.z.size(), 0.0), 0.0);
  }
}

// Every length times 1000 (heights, spacing, cut-off): every output times 1000.
TEST_P(MapGaussianFilter, GivesTheSameResultInAnyUnit) {
  const MaskCase& c = GetParam();
  const Map m = roughMap(c.rows, c.columns, c.dx, c.dy, c.mask);
  Map mm = m;
  mm.dx *= 1000;
  mm.dy *= 1000;
  for (double& z : mm.z) z *= 1000;
  const double tolerance = 1e-12 * rmsOfValid(m, m.z);
  for (GaussianStage stage : {GaussianStage::smoothing, GaussianStage::waviness_removal}) {
    std::vector<double> scaled = filter(mm, c.cutoff * 1000, stage);
    for (double& v : scaled) v /= 1000;
    expectMapNear(m, scaled, filter(m, c.cutoff, stage), tolerance);
  }
}

INSTANTIATE_TEST_SUITE_P(Masks, MapGaussianFilter, ::testing::ValuesIn(kMaskCases),
                         [](const testing::TestParamInfo<MaskCase>& info) { return info.param.name; });

// Without invalid nodes the result is the clipped, renormalised window of the
// point-cloud path's filter, which holds heights in single precision.
TEST(MapGaussianFilter, CompleteMapMatchesTheGridPathFilter) {
  const int W = 70, H = 50;
  const float spacing = 0.0002f;
  for (double cutoff : {0.0025, 0.008}) {
    for (bool high_pass : {false, true}) {
      SCOPED_TRACE(cutoff);
      SCOPED_TRACE(high_pass);
      std::mt19937 rng(3);
      std::uniform_real_distribution<double> noise(0.0, 1e-5);
      auto grid = graniq_test::makeGrid(W, H, spacing, [&](int c, int) { return 2e-5 + 1e-6 * c + noise(rng); });
      Map m{H, W, spacing, spacing, {}, {}};
      for (const auto& p : grid->points) m.z.push_back(p.z);
      testing::internal::CaptureStdout();
      const int n = graniq::determineKernelSizeFromCutOff(cutoff, spacing);
      const int reach = std::min((n - 1) / 2, std::max(W, H) - 1);
      graniq::applyGaussianFilterToCloud(grid, graniq::crateGaussFilterProfile(cutoff, reach, spacing), n, high_pass);
      testing::internal::GetCapturedStdout();
      ASSERT_EQ(graniq::gaussianMapReach(cutoff, spacing, W), reach) << "the two paths must reach as far";
      const std::vector<double> out =
          filter(m, cutoff, high_pass ? GaussianStage::waviness_removal : GaussianStage::smoothing);
      for (std::size_t i = 0; i < out.size(); ++i) {
        // Compared through the mean: residuals may be near zero, means are not.
        const double mean = high_pass ? m.z[i] - out[i] : out[i];
        const double grid_mean = high_pass ? m.z[i] - (*grid)[i].z : (*grid)[i].z;
        ASSERT_NEAR(mean, grid_mean, 2e-7 * std::fabs(grid_mean)) << "node " << i;
      }
    }
  }
}

TEST(MapGaussianFilter, IsBitIdenticalWhateverTheThreadCount) {
  for (const MaskCase& c : {kMaskCases[0], kMaskCases[4], kMaskCases[7]}) {
    SCOPED_TRACE(c.name);
    const Map m = roughMap(c.rows, c.columns, c.dx, c.dy, c.mask);
    for (ConvolutionMethod method : {ConvolutionMethod::direct, ConvolutionMethod::fft}) {
      const auto runs = graniq_test::underThreadCounts([&] {
        std::vector<double> s = filter(m, c.cutoff, GaussianStage::smoothing, method);
        const std::vector<double> l = filter(m, c.cutoff, GaussianStage::waviness_removal, method);
        s.insert(s.end(), l.begin(), l.end());
        return graniq_test::bitsOf(s);
      });
      EXPECT_EQ(runs[0], runs[1]);
      EXPECT_EQ(runs[0], runs[2]);
    }
  }
}

// Host threads filtering at once plan their transforms one at a time and
// execute them side by side.
TEST(MapGaussianFilter, CallsFromSeveralThreadsAgreeWithOneCall) {
  const MaskCase& c = kMaskCases[7];
  const Map m = roughMap(c.rows, c.columns, c.dx, c.dy, c.mask);
  const std::vector<double> alone = filter(m, c.cutoff, GaussianStage::waviness_removal, ConvolutionMethod::fft);
  std::vector<std::vector<double>> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&] { result = filter(m, c.cutoff, GaussianStage::waviness_removal, ConvolutionMethod::fft); });
  }
  for (auto& t : threads) t.join();
  for (const auto& result : results) EXPECT_EQ(graniq_test::bitsOf(result), graniq_test::bitsOf(alone));
}

// A stage near 76 mm with nanometre roughness gives the residual of the same
// roughness at zero height.
TEST(MapGaussianFilter, HeightsFarFromZeroKeepTheirPrecision) {
  const MaskCase& c = kMaskCases[7];
  Map m = roughMap(c.rows, c.columns, c.dx, c.dy, c.mask);
  for (double& z : m.z) z *= 1e-3;  // micrometres to nanometres of roughness
  Map high = m;
  for (double& z : high.z) z += 0.0762;
  for (ConvolutionMethod method : {ConvolutionMethod::direct, ConvolutionMethod::fft}) {
    const std::vector<double> far = filter(high, c.cutoff, GaussianStage::waviness_removal, method);
    // Each height carries up to 0.0762 * 2^-53 = 8e-18 m of rounding, and so does the mean.
    expectMapNear(m, far, filter(m, c.cutoff, GaussianStage::waviness_removal, method), 3e-17);
  }
}

TEST(MapGaussianFilter, MayWriteOverTheHeightsItReads) {
  const MaskCase& c = kMaskCases[1];
  const Map m = roughMap(c.rows, c.columns, c.dx, c.dy, c.mask);
  for (GaussianStage stage : {GaussianStage::smoothing, GaussianStage::waviness_removal}) {
    std::vector<double> in_place = m.z;
    graniq::HeightMapView v = m.view();
    v.heights = in_place.data();
    graniq::mapGaussianFilter(v, c.cutoff, stage, in_place);
    const std::vector<double> apart = filter(m, c.cutoff, stage);
    EXPECT_EQ(graniq_test::bitsOf(in_place), graniq_test::bitsOf(apart));
  }
}

TEST(MapGaussianFilter, CutoffFarBelowTheSpacingLeavesEveryHeightOrRemovesIt) {
  const Map m = roughMap(10, 12, 1e-6, 1e-6, [](int r, int c, std::mt19937&) { return r != c; });
  // The heights pass through their frame and back: a rounding at most.
  expectMapNear(m, filter(m, 1e-9, GaussianStage::smoothing), m.z, 1e-20);
  expectMapNear(m, filter(m, 1e-9, GaussianStage::waviness_removal), std::vector<double>(m.z.size(), 0.0), 0.0);
}

struct RefusalCase {
  const char* name;
  std::function<void(Map&, graniq::HeightMapView&, double& cutoff)> spoil;
  graniq::ErrorCode code;
  const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class MapGaussianFilterRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(MapGaussianFilterRefuses, WithTheFieldAndItsValue) {
  Map m = roughMap(12, 10, 1e-6, 1e-6, [](int r, int, std::mt19937&) { return r != 3; });
  graniq::HeightMapView v = m.view();
  double cutoff = 1e-5;
  GetParam().spoil(m, v, cutoff);
  std::vector<double> out;
  const graniq_test::Failure f =
      graniq_test::failureOf([&] { graniq::mapGaussianFilter(v, cutoff, GaussianStage::smoothing, out); });
  EXPECT_EQ(f.code, static_cast<int>(GetParam().code)) << f.text;
  EXPECT_THAT(f.text, ::testing::HasSubstr(GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, MapGaussianFilterRefuses,
    ::testing::Values(
        RefusalCase{"ZeroCutoff", [](Map&, graniq::HeightMapView&, double& f) { f = 0; }, ErrorCode::Option,
                    "mapGaussianFilter: cutoff must be positive and finite, got 0"},
        RefusalCase{"NaNCutoff", [](Map&, graniq::HeightMapView&, double& f) { f = kNaN; }, ErrorCode::Option,
                    "got nan"},
        RefusalCase{"InfiniteCutoff", [](Map&, graniq::HeightMapView&, double& f) { f = HUGE_VAL; },
                    ErrorCode::Option, "got inf"},
        RefusalCase{"WeightsOutOfRange", [](Map&, graniq::HeightMapView&, double& f) { f = 1e-160; },
                    ErrorCode::Filter, "cut-off 1e-160 m at spacing 1e-06 m cannot be formed"},
        RefusalCase{"NoRows", [](Map&, graniq::HeightMapView& v, double&) { v.rows = 0; }, ErrorCode::Input,
                    "map is empty"},
        RefusalCase{"NullHeights", [](Map&, graniq::HeightMapView& v, double&) { v.heights = nullptr; },
                    ErrorCode::Input, "map.heights is null"},
        RefusalCase{"ZeroDx", [](Map&, graniq::HeightMapView& v, double&) { v.dx = 0; }, ErrorCode::Input,
                    "map.dx must be positive and finite, got 0"},
        RefusalCase{"InfiniteDy", [](Map&, graniq::HeightMapView& v, double&) { v.dy = HUGE_VAL; },
                    ErrorCode::Input, "map.dy"},
        RefusalCase{"NoValidNode",
                    [](Map& m, graniq::HeightMapView&, double&) { std::fill(m.valid.begin(), m.valid.end(), 0); },
                    ErrorCode::Input, "marks no node as valid"},
        RefusalCase{"NaNAtAValidNode", [](Map& m, graniq::HeightMapView&, double&) { m.z[5] = kNaN; },
                    ErrorCode::Input, "mapGaussianFilter: map.heights at row 0, column 5 is nan at a valid node"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace
