/*
 * Checks the grid roughness figures in two ways: small grids whose results can be worked out by
 * hand, and random grids compared with a slow reference loop. The hand-worked cases go mostly
 * through evaluate(), which returns the figures with the captured console text; that text tells an
 * empty lag from a lag of equal heights, as both read 0 in the series. Lengths go in as metres,
 * the series comes out in millimetres and the params in micrometres. GoogleTest allows one stdout
 * capture at a time, so each must end before the next begins.
 */
#include "roughness/roughness_calculation.h"

#include "core_test_common.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>

namespace {

using graniq_test::makeGrid;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr double kRes = 0.0002;
constexpr double kA = 1e-6;  // metres

// +-kA alternating like a checkerboard: direct neighbours differ by 2 kA,
// diagonal ones not at all.
double checker(int c, int r) { return (c + r) % 2 ? kA : -kA; }

struct Evaluation {
  std::vector<double> series;
  // Sa, Sq and Svr, in that order; the selector uses the same indices.
  std::vector<double> params;
  std::string trace;
};

// A non-empty series is passed on as it is, so a test can plant values and see whether they are
// overwritten; an empty one becomes lag_count zeros.
Evaluation evaluate(graniq::CloudPtr grid, int lag_count, double lag_width, int selector = 2,
                    bool computeAll = true, std::vector<double> series = {}) {
  Evaluation e;
  e.series = series.empty() ? std::vector<double>(lag_count, 0.0) : series;
  testing::internal::CaptureStdout();
  graniq::roughnessCalculation(grid, kRes, lag_count, lag_width, e.series, e.params, selector, computeAll);
  e.trace = testing::internal::GetCapturedStdout();
  return e;
}

// Each lag holds pairs here: distances 1 and 1.41 spacings fall into lag 0, 2 into lag 1, 3 into
// lag 2. The zeros therefore come from equal heights, and no warning may appear.
TEST(GridRoughness, FlatGridIsZeroWithoutWarnings) {
  const Evaluation e = evaluate(makeGrid(20, 15, kRes, [](int, int) { return 0.0; }), 3, 1.5 * kRes);
  EXPECT_THAT(e.params, ElementsAre(0.0, 0.0, 0.0));
  EXPECT_THAT(e.series, ElementsAre(0.0, 0.0, 0.0));
  EXPECT_THAT(e.trace, Not(HasSubstr("Warning")));
}

TEST(GridRoughness, SaAndSqAreTakenAboutZeroInMicrometres) {
  // Heights 1, -2, 3, -4 um repeated.
  const Evaluation e =
      evaluate(makeGrid(4, 5, kRes, [](int c, int) { return (c % 2 ? -1.0 : 1.0) * (c + 1) * 1e-6; }), 1, kRes);
  // (1 + 2 + 3 + 4) / 4 = 2.5. Taken about the mean height, -0.5 um, this would be 2.5 too, so
  // only the next check tells the two definitions apart: sqrt(7.5) = 2.74 about zero, sqrt(7.25) =
  // 2.69 about the mean.
  EXPECT_NEAR(e.params[0], 2.5, 1e-6);
  EXPECT_NEAR(e.params[1], std::sqrt(7.5), 1e-6);
}

TEST(GridRoughness, CheckerboardGivesTheHandComputedSemivariance) {
  // Lags of 0.3 resolution: the direct neighbours (distance 1, heights 2 kA
  // apart) fall into lag 3, the diagonal ones (1.41, equal heights) into lag 4,
  // nothing into lag 5, the second neighbours (2, equal heights) into lag 6.
  // The grid, 6 x 5, is narrower than the 7 x 7 window: clipped on both sides.
  const Evaluation e = evaluate(makeGrid(6, 5, kRes, checker), 7, 0.3 * kRes);
  // Root of the squared difference over two, with heights in millimetres: 0.002 / sqrt(2) =
  // 0.00141 mm. Averaged over seven lags this makes an Svr of about 0.202 um.
  const double direct_mm = std::sqrt((2 * kA * 1000) * (2 * kA * 1000) / 2);
  ASSERT_EQ(e.series.size(), 7u);
  EXPECT_NEAR(e.series[3], direct_mm, 1e-6 * direct_mm);
  for (int k : {0, 1, 2, 4, 5, 6}) EXPECT_EQ(e.series[k], 0.0) << "lag " << k;
  // Svr in micrometres: the mean over all seven lags, empty ones included.
  EXPECT_NEAR(e.params[2], direct_mm / 7 * 1000, 1e-6 * direct_mm * 1000);
  // Lags 4 and 6 are zero as well, but they hold pairs, so only these four may be reported.
  for (int k : {0, 1, 2, 5}) {
    EXPECT_THAT(e.trace, HasSubstr("Warning: no point pairs were found for: " + std::to_string(k) + "\n"));
  }
  for (int k : {3, 4, 6}) EXPECT_THAT(e.trace, Not(HasSubstr("found for: " + std::to_string(k) + "\n")));
}

// Two lags of 0.4 spacings reach 0.8 spacings, short of the nearest neighbour. Svr is then 0, the
// mean of two empty lags, and not NaN.
TEST(GridRoughness, ReachShorterThanTheSpacingFindsNoPairs) {
  const Evaluation e = evaluate(makeGrid(10, 10, kRes, checker), 2, 0.4 * kRes);
  EXPECT_THAT(e.series, ElementsAre(0.0, 0.0));
  EXPECT_EQ(e.params[2], 0.0);
  EXPECT_THAT(e.trace, HasSubstr("found for: 0\n"));
  EXPECT_THAT(e.trace, HasSubstr("found for: 1\n"));
}

TEST(GridRoughness, SelectorWithoutComputeAllLeavesTheOthersZero) {
  const Evaluation e = evaluate(makeGrid(6, 6, kRes, checker), 2, kRes, 1, false, {7.0, 8.0});
  EXPECT_EQ(e.params[0], 0.0);
  EXPECT_NEAR(e.params[1], 1.0, 1e-6);
  EXPECT_EQ(e.params[2], 0.0);
  EXPECT_THAT(e.series, ElementsAre(7.0, 8.0)) << "series untouched when Svr is not computed";
}

TEST(GridRoughness, NoLagsGiveAnEmptySeriesAndNaNSvr) {
  const Evaluation e = evaluate(makeGrid(6, 6, kRes, checker), 0, kRes);
  EXPECT_TRUE(e.series.empty());
  EXPECT_TRUE(std::isnan(e.params[2]));
}

// push_back leaves the cloud with a height of 1, which PCL counts as unorganised; its at(column,
// row) throws for such clouds.
TEST(GridRoughness, SingleRowGridFailsWithPclsOrganisedAccessError) {
  graniq::CloudPtr row(new graniq::Cloud);
  for (int i = 0; i < 5; ++i) row->push_back(graniq::makePoint(float(i * kRes), 0, 0));
  std::vector<double> series(2), params;
  testing::internal::CaptureStdout();
  EXPECT_THROW(graniq::Svr(row, kRes, 2, kRes, series), pcl::UnorganizedPointCloudException);
  testing::internal::GetCapturedStdout();
}

// Entries are indexed by offset from the centre (2, 2) and hold the lag, or -1 where the offset is
// not to be paired. (3, 3) is 1.41 spacings away, hence lag 1; (0, 1) is 2.24 away, past the reach
// of 2.
TEST(EvaluationLengthMatrix, MarksLagsWithinTheReach) {
  testing::internal::CaptureStdout();
  const Eigen::MatrixXf m = graniq::CreateEvaluationLengthMatrix(kRes, 2, kRes);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(m.rows(), 5);
  EXPECT_EQ(m(2, 2), -1.0f) << "centre";
  EXPECT_EQ(m(2, 3), 1.0f) << "one resolution is one lag width";
  EXPECT_EQ(m(3, 3), 1.0f);
  EXPECT_EQ(m(1, 1), 1.0f);
  EXPECT_EQ(m(4, 2), -1.0f) << "0.0004f lies below 2 x 0.0002: just beyond the reach";
  EXPECT_EQ(m(0, 1), -1.0f) << "beyond the reach";
  EXPECT_TRUE(m.isApprox(m.transpose()));
}

TEST(LagReduction, StaysExactFarBeyondTwoToThe24Pairs) {
  // 8 million cells of 3 pairs each: 24 million pairs in the lag. A single
  // precision running count stalls at 2^24 and the sum drifts long before.
  const std::size_t cells = 8'000'000;
  const double v = 0.7;
  const std::vector<double> sums(cells, 3 * v);
  const std::vector<double> counts(cells, 3.0);
  std::vector<double> series;
  testing::internal::CaptureStdout();
  const double total = graniq::reduceLagAccumulators(sums, counts, 1, series);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(series.size(), 1u);
  // Sum over twice the count: 3v / (2 * 3) = v / 2 = 0.35, whose root is about 0.592. With a
  // single lag the returned mean must equal that value.
  EXPECT_NEAR(series[0], std::sqrt(v / 2), 1e-6);
  EXPECT_EQ(total, series[0]);
}

}  // namespace

namespace {

// The grid variogram as first written, kept as the reference: every node
// against its whole clipped window, the lag by root, division and floor.
std::vector<double> directGridSeries(const graniq::Cloud& grid, double res, int K, double lag_width) {
  testing::internal::CaptureStdout();
  const Eigen::MatrixXf mask = graniq::CreateEvaluationLengthMatrix(res, K, lag_width);
  testing::internal::GetCapturedStdout();
  // The mask has 2e + 1 rows, so e is the window's half width and offset 0 sits at index e.
  const int e = static_cast<int>((mask.rows() - 1) / 2);
  const int W = static_cast<int>(grid.width), H = static_cast<int>(grid.height);
  std::vector<double> sums(K, 0.0), counts(K, 0.0), series(K, 0.0);
  for (int x = 0; x < W; ++x) {
    for (int y = 0; y < H; ++y) {
      const auto& centre = grid.at(x, y);
      for (int xn = std::max(0, x - e); xn <= std::min(W - 1, x + e); ++xn) {
        for (int yn = std::max(0, y - e); yn <= std::min(H - 1, y + e); ++yn) {
          // This also drops the node itself: the mask's centre is -1, and a zero distance would
          // otherwise add an empty difference to lag 0 for every node.
          if (mask(xn - x + e, yn - y + e) == -1.0f) continue;
          const auto& other = grid.at(xn, yn);
          const double dx = centre.x - other.x, dy = centre.y - other.y, dz = centre.z - other.z;
          const double lag = std::floor(std::sqrt(dz * dz + (dy * dy + dx * dx)) / lag_width);
          // Written as a negation so that a NaN lag, from a NaN height, fails both comparisons and
          // is skipped before the cast to an index.
          if (!(lag >= 0.0 && lag < K)) continue;
          const double diff = (centre.z - other.z) * 1000.0f;
          sums[static_cast<std::size_t>(lag)] += diff * diff;
          // Each pair is met twice, once from either end. Sum and count both double, so their
          // ratio is unaffected.
          counts[static_cast<std::size_t>(lag)] += 1.0;
        }
      }
    }
  }
  for (int k = 0; k < K; ++k) {
    // Lags without pairs keep their 0, which also avoids a division by zero.
    if (counts[k] > 0) series[k] = std::sqrt(static_cast<float>(sums[k] * (1.0 / (2.0 * counts[k]))));
  }
  return series;
}

struct PairCase {
  const char* name;
  int width, height, lag_count;
  double lag_width, amplitude;  // metres
  bool nan_node;
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

class GridPairs : public ::testing::TestWithParam<PairCase> {};

// The fixed seed gives a case the same heights on every run. The NaN node lies inside the grid, at
// (15, 8) for 30 x 25, so it falls into many windows.
graniq::CloudPtr randomGrid(const PairCase& c) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> height(-c.amplitude, c.amplitude);
  auto grid = makeGrid(c.width, c.height, kRes, [&](int, int) { return height(rng); });
  if (c.nan_node) grid->at(c.width / 2, c.height / 3).z = std::numeric_limits<float>::quiet_NaN();
  return grid;
}

TEST_P(GridPairs, MatchTheDirectWindowAndRepeatForAnyThreadCount) {
  const PairCase& c = GetParam();
  const auto grid = randomGrid(c);
  const std::vector<double> expected = directGridSeries(*grid, kRes, c.lag_count, c.lag_width);
  const auto runs = graniq_test::underThreadCounts([&] { return evaluate(grid, c.lag_count, c.lag_width).series; });
  int populated = 0;
  for (int k = 0; k < c.lag_count; ++k) {
    // For an empty lag the tolerance is 0 as well, so the result must be exactly 0 there.
    EXPECT_NEAR(runs[0][k], expected[k], 1e-6 * expected[k]) << "lag " << k;
    populated += expected[k] > 0;
  }
  // Without this, a case whose lags were all empty would pass by comparing zeros.
  EXPECT_GE(populated, std::min(c.lag_count, 3)) << "the case must fill several lags";
  // Equality to the last bit, unlike the comparison with the reference: the thread count must not
  // alter the order in which rounded sums are added up.
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);

  // The vector width is a matter of speed: the baseline loop gives the same bits.
  std::vector<double> baseline(c.lag_count, 0.0);
  // Copies the pointer only, so Svr sees the same points through a non-const handle.
  auto copy = grid;
  testing::internal::CaptureStdout();
  graniq::Svr(copy, kRes, c.lag_count, c.lag_width, baseline, graniq::PairVectors::Baseline);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(baseline, runs[0]);
}

// Amplitude against lag width decides how far pairs stray: 5e-6 gives height differences up to
// 1e-5, a twentieth of a lag, while 4e-4 gives up to 8e-4, four lags.
INSTANTIATE_TEST_SUITE_P(
    Grids, GridPairs,
    ::testing::Values(PairCase{"DefaultLags", 40, 30, 10, kRes, 5e-6, false},
                      // Height steps as large as a lag move pairs out of their planar lag.
                      PairCase{"SteepHeightsCrossLags", 40, 30, 10, kRes, 4e-4, false},
                      PairCase{"LagsNarrowerThanTheSpacing", 30, 25, 12, 0.3 * kRes, 1e-4, true},
                      PairCase{"ManyLagsBeyondTheTable", 30, 25, 2000, kRes / 100, 2e-5, false},
                      PairCase{"GridNarrowerThanTheWindow", 8, 6, 10, kRes, 1e-4, false},
                      // Rows longer than one block of columns, with a partial block at the end.
                      PairCase{"RowsOfSeveralColumnBlocks", 301, 14, 10, kRes, 4e-4, true}),
    [](const testing::TestParamInfo<PairCase>& info) { return info.param.name; });

}  // namespace
