/*
 * Checks the variogram over all point pairs of a cloud, first on a few points whose lags can be
 * worked out by hand, then on random clouds against two slower references: a direct double loop
 * and a k-d tree search. The cloud tests call the library through run, which captures what it
 * prints and pads the output vectors so that writes beyond the last lag show. The last tests make
 * the cloud and grid variograms refuse work above a pair limit. For those, failure and gridFailure
 * turn the exception into text, and they have to end the output capture that the throw cut short.
 */
#include "roughness/global_variogram.h"

#include "core_test_common.h"
#include "roughness/roughness_calculation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pcl/kdtree/kdtree_flann.h>

#include <array>
#include <cstdlib>
#include <string>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

using graniq_test::PairLimit;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// What one call produced: the three output vectors including their padding, the returned mean, and
// the text printed meanwhile.
struct Variogram {
  std::vector<double> series, sums, counts;
  double svr = 0.0;
  std::string trace;
};

// Outputs sized K + 2 with a sentinel beyond K, which must survive.
Variogram run(const graniq::CloudPtr& cloud, const std::vector<double>& values, int K, double lag_width) {
  Variogram v;
  v.series.assign(K + 2, 99.0);
  v.sums.assign(K + 2, 99.0);
  v.counts.assign(K + 2, 99.0);
  std::vector<double> perPoint;
  // GoogleTest allows one stdout capture at a time. If the call below throws, the capture stays
  // open, and the catching code must end it before another run can start.
  testing::internal::CaptureStdout();
  v.svr = graniq::calcVariogramFromPCParallel(perPoint, cloud, values, v.series, v.sums, v.counts, K, lag_width);
  v.trace = testing::internal::GetCapturedStdout();
  return v;
}

graniq::CloudPtr cloudOf(const std::vector<std::array<float, 3>>& points) {
  graniq::CloudPtr cloud(new graniq::Cloud);
  for (const auto& p : points) cloud->push_back(graniq::makePoint(p[0], p[1], p[2]));
  return cloud;
}

TEST(GlobalVariogram, HandComputedLineOfFourPoints) {
  // Points 1 mm apart on a line, values 0, 1, 3, 6 mm. Lags of 0.8 mm put the
  // distances 1, 2 and 3 mm in the middle of lags 1, 2 and 3; lag 0 stays empty.
  //   lag 1: differences 1, 2, 3 -> 2 (1 + 4 + 9) = 28 over 6 ordered pairs
  //   lag 2: differences 3, 5    -> 2 (9 + 25)    = 68 over 4
  //   lag 3: difference 6        -> 2 * 36        = 72 over 2
  const auto cloud = cloudOf({{0, 0, 0}, {0.001f, 0, 0}, {0.002f, 0, 0}, {0.003f, 0, 0}});
  // With lags of 0.8 mm the distances give 1 / 0.8 = 1.25, 2.5 and 3.75, so rounding cannot push a
  // pair into a neighbouring lag. The radius of 4 x 0.8 = 3.2 mm still reaches the 3 mm pair.
  const Variogram v = run(cloud, {0.0, 0.001, 0.003, 0.006}, 4, 0.0008);

  EXPECT_THAT(v.counts, ElementsAre(0, 6, 4, 2, 99, 99));
  const double expectedSums[] = {0, 28, 68, 72};
  // Each value is the root of the sum over twice the count, for example sqrt(28 / (2 x 6)) =
  // 1.52753.
  const double expectedSeries[] = {0, std::sqrt(28.0 / 12), std::sqrt(68.0 / 8), std::sqrt(72.0 / 4)};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(v.sums[k], expectedSums[k], 1e-9) << k;
    EXPECT_NEAR(v.series[k], expectedSeries[k], 1e-9) << k;
  }
  EXPECT_EQ(v.series[4], 99.0);
  // The mean divides by all 4 lags, so the empty lag 0 counts as a zero: (1.52753 + 2.91548 +
  // 4.24264) / 4 is about 2.1714.
  EXPECT_NEAR(v.svr, (expectedSeries[1] + expectedSeries[2] + expectedSeries[3]) / 4, 1e-9);
  EXPECT_THAT(v.trace, HasSubstr("calcVariogramFromPCParallel start\n"
                                 "Warning: no point pairs were found for: 0\n"
                                 "var[1] = 1.52753\n"
                                 "var[2] = 2.91548\n"
                                 "var[3] = 4.24264\n"));
}

TEST(GlobalVariogram, EqualValuesGiveZeroEverywhereWithoutWarnings) {
  // Both lags must hold a pair, or a warning would appear. 0.0001f lies just below the double
  // 0.0001, so the first two points fall into lag 0; other pairs, such as the one 0.15 mm apart,
  // fall into lag 1. The sums are zero, yet the counts are not, and the warning depends on the
  // counts.
  const auto cloud = cloudOf({{0, 0, 0}, {0.0001f, 0, 0}, {0, 0.00015f, 0}, {0.0001f, 0.0001f, 0.00005f}});
  const Variogram v = run(cloud, {0.002, 0.002, 0.002, 0.002}, 2, 0.0001);
  EXPECT_THAT(v.series, ElementsAre(0, 0, 99, 99));
  EXPECT_EQ(v.svr, 0.0);
  EXPECT_THAT(v.trace, Not(HasSubstr("Warning")));
}

TEST(GlobalVariogram, IsolatedPointContributesNothing) {
  const auto cloud = cloudOf({{0, 0, 0}, {0.00015f, 0, 0}, {0.5f, 0, 0}});
  // The third point is 0.5 m away, against a radius of 0.2 mm. The other two are 1.5 lags apart
  // and differ by 1 mm, which gives 2 ordered pairs and a sum of 2 x 1. The value 1.0 would add
  // about 1e6 if it were ever paired.
  const Variogram v = run(cloud, {0.0, 0.001, 1.0}, 2, 0.0001);
  EXPECT_THAT(v.counts, ElementsAre(0, 2, 99, 99));
  EXPECT_NEAR(v.sums[1], 2.0, 1e-12);
}

TEST(GlobalVariogram, CoincidentPointsFallIntoLagZero) {
  // Only the first result at distance 0 is skipped: the other coincident point
  // (or the query point itself) is counted in lag 0 from each end.
  const auto cloud = cloudOf({{0, 0, 0}, {0, 0, 0}});
  const Variogram v = run(cloud, {0.0, 0.002}, 1, 0.001);
  EXPECT_EQ(v.counts[0], 2.0);
}

TEST(GlobalVariogram, EmptyCloudAndZeroLags) {
  const Variogram empty = run(cloudOf({}), {}, 3, 0.001);
  EXPECT_THAT(empty.series, ElementsAre(0, 0, 0, 99, 99));
  EXPECT_EQ(empty.svr, 0.0);
  EXPECT_THAT(empty.trace, HasSubstr("Warning: no point pairs were found for: 2\n"));

  // With no lags the mean is 0 / 0, so the result is NaN and not 0, and no var line is printed.
  const Variogram none = run(cloudOf({{0, 0, 0}, {0.0001f, 0, 0}}), {0.0, 0.001}, 0, 0.001);
  EXPECT_TRUE(std::isnan(none.svr));
  EXPECT_THAT(none.trace, Not(HasSubstr("var[")));
}

TEST(GlobalVariogram, ManyLagsAgreeWithAllPairsCountedDirectly) {
  // Enough lags that the per-point accumulators are processed in several
  // blocks; the totals must match a direct count over all pairs.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> coordinate(0.0f, 0.001f);
  std::normal_distribution<double> value(0.0, 1e-5);
  std::vector<std::array<float, 3>> points(1500);
  std::vector<double> values(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Elements in braces are evaluated from left to right, so the fixed seed gives the same points
    // on each run.
    points[i] = {coordinate(rng), coordinate(rng), coordinate(rng) * 0.1f};
    values[i] = value(rng);
  }
  const int K = 4000;
  const double lag_width = 1.5e-7;
  const Variogram v = run(cloudOf(points), values, K, lag_width);

  // One slot more than there are lags: the radius is rounded to float and can come out slightly
  // above K x lag_width, so a pair at the very edge may get index K. That slot is not compared.
  std::vector<double> sums(K + 1, 0.0), counts(K + 1, 0.0);
  double largestTerm = 0.0;
  const double radius = static_cast<float>(K * lag_width);
  for (std::size_t i = 0; i < points.size(); ++i) {
    // Visits each pair from both ends, because the library's counts are of ordered pairs too.
    for (std::size_t j = 0; j < points.size(); ++j) {
      if (i == j) continue;
      float d2 = 0.0f;
      for (int a = 0; a < 3; ++a) d2 += (points[i][a] - points[j][a]) * (points[i][a] - points[j][a]);
      const float d = std::sqrt(d2);
      if (d > radius) continue;
      const auto k = static_cast<std::size_t>(std::floor(static_cast<double>(d) / lag_width));
      // Values are given in metres and the sums are in square millimetres.
      const double diff = (values[i] - values[j]) * 1000.0;
      sums[k] += diff * diff;
      counts[k] += 1.0;
      largestTerm = std::max(largestTerm, diff * diff);
    }
  }
  double pairs = 0.0;
  for (int k = 0; k < K; ++k) {
    // A pair right at a lag boundary may land on either side with another
    // summation of the squared distance: compare the totals, and lags loosely.
    pairs += v.counts[k];
    EXPECT_NEAR(v.counts[k], counts[k], 2.0) << "lag " << k;
    // A pair that changes lag takes two equal ordered terms with it, hence twice the largest term
    // seen, just as the count above may be off by 2.
    EXPECT_NEAR(v.sums[k], sums[k], 2.0 * largestTerm + 1e-9 * sums[k]) << "lag " << k;
  }
  double expected = 0.0;
  for (int k = 0; k < K; ++k) expected += counts[k];
  EXPECT_NEAR(pairs, expected, 4.0);
  EXPECT_GT(pairs, 1e5) << "the case must exercise many pairs";
}

}  // namespace

namespace {

// The pair search as first written, kept as the reference: a sorted k-d tree
// radius search around every point, the lag by root, division and floor.
void kdTreeSums(const graniq::CloudPtr& cloud, const std::vector<double>& values, int K, double lag_width,
                std::vector<double>& sums, std::vector<double>& counts) {
  // Holds K + 1 slots because a lag equal to K is accepted below.
  sums.assign(K + 1, 0.0);
  counts.assign(K + 1, 0.0);
  // Sorted results are required: the loop below skips index 0 as the query point itself, which
  // holds only when the nearest comes first.
  pcl::KdTreeFLANN<pcl::PointXYZRGBA> tree(true);
  tree.setInputCloud(cloud);
  const double radius = static_cast<float>(K * lag_width);
  pcl::Indices neighbours;
  std::vector<float> squared;
  for (std::size_t i = 0; i < cloud->size(); ++i) {
    // The final 0 sets no limit on the number of neighbours returned.
    tree.radiusSearch((*cloud)[i], radius, neighbours, squared, 0);
    for (std::size_t j = 1; j < neighbours.size(); ++j) {
      const double lag = std::floor(static_cast<double>(std::sqrt(squared[j])) / lag_width);
      // Written as a negated condition so that a NaN is skipped too, before the conversion to an
      // index.
      if (!(lag >= 0.0 && lag <= K)) continue;
      const double diff = (values[i] - values[static_cast<std::size_t>(neighbours[j])]) * 1000.0;
      sums[static_cast<std::size_t>(lag)] += diff * diff;
      counts[static_cast<std::size_t>(lag)] += 1.0;
    }
  }
}

struct CloudCase {
  const char* name;
  int points, lag_count;
  double lag_width, side, thickness;  // metres
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the struct's raw bytes.
void PrintTo(const CloudCase& c, std::ostream* os) { *os << c.name; }

class CloudPairs : public ::testing::TestWithParam<CloudCase> {};

TEST_P(CloudPairs, MatchTheKdTreeSearchAndRepeatForAnyThreadCount) {
  const CloudCase& c = GetParam();
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> across(0.0f, static_cast<float>(c.side));
  std::uniform_real_distribution<float> through(0.0f, static_cast<float>(c.thickness));
  std::normal_distribution<double> value(0.0, 1e-5);
  std::vector<std::array<float, 3>> points(c.points);
  std::vector<double> values(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    points[i] = {across(rng), across(rng), through(rng)};
    values[i] = value(rng);
  }
  const auto cloud = cloudOf(points);
  std::vector<double> sums, counts;
  kdTreeSums(cloud, values, c.lag_count, c.lag_width, sums, counts);
  // Runs the same calculation under several thread counts; the first result is compared with the
  // reference and the next two with the first.
  const auto runs = graniq_test::underThreadCounts([&] { return run(cloud, values, c.lag_count, c.lag_width); });
  double pairs = 0.0;
  for (int k = 0; k < c.lag_count; ++k) {
    // Exact, unlike the direct count above, which lets a pair at a boundary change lag: the
    // library must choose the same lag as the reference's root, division and floor.
    ASSERT_EQ(runs[0].counts[k], counts[k]) << "lag " << k;
    EXPECT_NEAR(runs[0].sums[k], sums[k], 1e-9 * sums[k]) << "lag " << k;
    pairs += counts[k];
  }
  EXPECT_GT(pairs, 1e4) << "the case must exercise many pairs";
  // Compared without a tolerance. Floating-point sums depend on the order of addition, so this
  // holds only if the work is grouped the same way whatever the number of threads.
  for (const Variogram& other : {runs[1], runs[2]}) {
    EXPECT_EQ(other.sums, runs[0].sums);
    EXPECT_EQ(other.counts, runs[0].counts);
    EXPECT_EQ(other.svr, runs[0].svr);
  }
}

// The search radius is lag_count x lag_width: 0.2 mm for ThinSlab, 1.6 mm for the cube of side 1
// mm, 0.4 mm for 200 lags and 0.6 mm for 3000. The last case is ThinSlab divided by a thousand, so
// a fixed length threshold in the search would show there.
INSTANTIATE_TEST_SUITE_P(
    Clouds, CloudPairs,
    ::testing::Values(CloudCase{"ThinSlab", 3000, 10, 2e-5, 0.001, 0.0001},
                      CloudCase{"RadiusWiderThanTheCloud", 600, 8, 0.0002, 0.001, 0.001},
                      CloudCase{"LagsFoundFromAGuess", 1500, 200, 2e-6, 0.001, 0.0001},
                      CloudCase{"ManyLagsBeyondTheTable", 1500, 3000, 2e-7, 0.001, 0.0001},
                      // Micrometre scan: lengths a thousand times smaller, same pairs.
                      CloudCase{"MicrometreScale", 3000, 10, 2e-8, 1e-6, 1e-7}),
    [](const testing::TestParamInfo<CloudCase>& info) { return info.param.name; });

std::string failure(const graniq::CloudPtr& cloud, int K, double lag_width) {
  try {
    run(cloud, std::vector<double>(cloud->size(), 0.0), K, lag_width);
  } catch (const std::runtime_error& e) {
    // The throw left run before it could end its capture, so it is ended here and the text
    // dropped.
    testing::internal::GetCapturedStdout();
    return e.what();
  }
  return "";
}

// A flat square of side x side points, so the number of ordered pairs is bounded by side to the
// fourth power.
graniq::CloudPtr lattice(int side, float spacing) {
  graniq::CloudPtr cloud(new graniq::Cloud);
  for (int i = 0; i < side; ++i) {
    for (int j = 0; j < side; ++j) cloud->push_back(graniq::makePoint(i * spacing, j * spacing, 0.0f));
  }
  return cloud;
}

// The grid variogram's failure text on a width x height grid 0.05 mm apart, or "".
std::string gridFailure(int width, int height, int K, double lag_width) {
  // Heights are all zero: only whether the call throws matters. The spacing is passed to the grid
  // and again to Svr, and the two must agree.
  auto grid = graniq_test::makeGrid(width, height, 5e-5, [](int, int) { return 0.0; });
  std::vector<double> series(K);
  testing::internal::CaptureStdout();
  try {
    graniq::Svr(grid, 5e-5, K, lag_width, series);
  } catch (const std::runtime_error& e) {
    testing::internal::GetCapturedStdout();
    return e.what();
  }
  testing::internal::GetCapturedStdout();
  return "";
}

TEST(PairBound, RadiusOverTheWholeDenseScanFailsBeforeAccumulating) {
  // 700 x 700 points 0.05 mm apart, all within one radius: 2.4e11 ordered pairs.
  const std::string error = failure(lattice(700, 5e-5f), 1000, 0.0002);
  EXPECT_THAT(error, HasSubstr("calcVariogramFromPCParallel: a search radius of 0.2 m (lag_count x lag_width) "
                               "would examine 2.4"));
  EXPECT_THAT(error, HasSubstr("more than the limit of 1e+11 (GRANIQ_MAX_PAIRS)"));
  // The same on a grid: 600 x 600 nodes, a reach of 600 nodes, 1.26e11 ordered pairs.
  const std::string gridError = gridFailure(600, 600, 150, 0.0002);
  EXPECT_THAT(gridError, HasSubstr("Svr: a search radius of 0.03 m (lag_count x lag_width) would examine 1.26"));
  EXPECT_THAT(gridError, HasSubstr("more than the limit of 1e+11 (GRANIQ_MAX_PAIRS)"));
}

TEST(PairBound, HostLimitFromTheEnvironment) {
  const auto cloud = lattice(20, 1e-4f);
  {
    // The limit lasts as long as this object, so each setting has its own block and cannot leak
    // into the next.
    const PairLimit limit("1000");
    EXPECT_THAT(failure(cloud, 10, 1e-4), HasSubstr("more than the limit of 1000 (GRANIQ_MAX_PAIRS)"));
  }
  {
    const PairLimit limit("1000000");
    // 400 points give at most 160000 ordered pairs, which lies above the limit of 1000 and below
    // that of 1000000.
    EXPECT_EQ(failure(cloud, 10, 1e-4), "") << "within the host's limit";
    EXPECT_EQ(gridFailure(20, 20, 10, 1e-4), "");
  }
  {
    // 20 x 20 nodes within 2 nodes of each other: thousands of pairs.
    const PairLimit limit("1000");
    EXPECT_THAT(gridFailure(20, 20, 10, 1e-5), HasSubstr("more than the limit of 1000 (GRANIQ_MAX_PAIRS)"));
  }
  // The list includes texts a lenient number parser would accept in part, such as " 100" and
  // "100k", and a number too large for 64 bits. Each must be refused with an error and not
  // replaced by some default.
  for (const char* bad : {"", "ten", "-5", " 100", "100k", "0", "99999999999999999999999"}) {
    const PairLimit limit(bad);
    EXPECT_THAT(failure(cloud, 10, 1e-4), HasSubstr("GRANIQ_MAX_PAIRS must be a positive whole number")) << bad;
  }
  EXPECT_EQ(failure(cloud, 10, 1e-4), "") << "no limit once unset";
}

}  // namespace
