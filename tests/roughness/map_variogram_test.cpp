#include "roughness/map_variogram.h"

#include "common/error.h"
#include "core_test_common.h"
#include "roughness/roughness_calculation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// An instrument's pixels: 0.128 um across the columns, 0.315 um across the rows.
constexpr double kDx = 0.128e-6, kDy = 0.315e-6;

// A height map that owns its heights and mask.
struct Map {
  std::size_t rows = 0, columns = 0;
  double dx = kDx, dy = kDy;
  std::vector<double> z;
  std::vector<std::uint8_t> valid;  // empty: every node valid
  graniq::HeightMapView view() const {
    return {z.data(), valid.empty() ? nullptr : valid.data(), rows, columns, dx, dy};
  }
  bool isValid(std::size_t i) const { return valid.empty() || valid[i] != 0; }
};

// Uniform random heights in [-amplitude, amplitude]; the mask from keep(row, column).
Map randomMap(std::size_t rows, std::size_t columns, double amplitude,
              const std::function<bool(int, int)>& keep = nullptr, unsigned seed = 3) {
  Map m;
  m.rows = rows;
  m.columns = columns;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> height(-amplitude, amplitude);
  for (std::size_t i = 0; i < rows * columns; ++i) m.z.push_back(height(rng));
  if (keep) {
    for (std::size_t i = 0; i < rows * columns; ++i) m.valid.push_back(keep(int(i / columns), int(i % columns)));
  }
  return m;
}

struct MapRun {
  std::vector<double> series;
  double svr = 0.0;
  std::string trace;
};

MapRun mapRun(const Map& m, int K, double lag_width, graniq::PairVectors vectors = graniq::PairVectors::Widest) {
  MapRun r;
  testing::internal::CaptureStdout();
  r.svr = graniq::mapSvr(m.view(), K, lag_width, r.series, vectors);
  r.trace = testing::internal::GetCapturedStdout();
  return r;
}

// The variogram written plainly: every unordered pair of valid nodes, in
// double precision, binned by its 3-D distance and counted from both ends.
std::vector<double> plainSeries(const Map& m, int K, double lag_width) {
  std::vector<double> sums(K, 0.0), counts(K, 0.0), series(K, 0.0);
  const std::size_t n = m.rows * m.columns;
  for (std::size_t i = 0; i < n; ++i) {
    if (!m.isValid(i)) continue;
    for (std::size_t j = i + 1; j < n; ++j) {
      if (!m.isValid(j)) continue;
      const double dx = (double(i % m.columns) - double(j % m.columns)) * m.dx;
      const double dy = (double(i / m.columns) - double(j / m.columns)) * m.dy;
      const double dz = m.z[i] - m.z[j];
      const double lag = std::floor(std::sqrt(dx * dx + dy * dy + dz * dz) / lag_width);
      if (lag >= K) continue;
      sums[std::size_t(lag)] += 2 * (dz * 1000) * (dz * 1000);
      counts[std::size_t(lag)] += 2;
    }
  }
  for (int k = 0; k < K; ++k) {
    if (counts[k] > 0) series[k] = std::sqrt(sums[k] / (2 * counts[k]));
  }
  return series;
}

struct MaskCase {
  const char* name;
  std::function<bool(int, int)> keep;  // valid nodes of a 36 x 44 map; nullptr: all
  int lag_count;
  double lag_width, amplitude;  // metres
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class MaskedMaps : public testing::TestWithParam<MaskCase> {};

// One case, every property: the plain loop's values; the same bits whatever
// invalid nodes hold, on any number of threads, with either vector width.
TEST_P(MaskedMaps, MatchThePlainPairLoop) {
  const MaskCase& c = GetParam();
  const Map m = randomMap(36, 44, c.amplitude, c.keep);
  const std::vector<double> expected = plainSeries(m, c.lag_count, c.lag_width);
  const MapRun run = mapRun(m, c.lag_count, c.lag_width);

  ASSERT_EQ(run.series.size(), expected.size());
  double total = 0.0;
  int populated = 0;
  for (int k = 0; k < c.lag_count; ++k) {
    // Heights reach the pair loop in single precision.
    EXPECT_NEAR(run.series[k], expected[k], 1e-6 * expected[k]) << "lag " << k;
    const std::string warning = "Warning: no point pairs were found for: " + std::to_string(k) + "\n";
    if (expected[k] == 0.0) {
      EXPECT_THAT(run.trace, HasSubstr(warning));
    } else {
      EXPECT_THAT(run.trace, Not(HasSubstr(warning)));
    }
    total += run.series[k];
    populated += expected[k] > 0;
  }
  EXPECT_GE(populated, 3) << "the case must fill several lags";
  EXPECT_NEAR(run.svr, total / c.lag_count, 1e-12 * run.svr) << "empty lags count in the mean";

  Map wild = m;
  for (std::size_t i = 0; i < wild.z.size(); ++i) {
    if (!wild.isValid(i)) wild.z[i] = i % 3 == 0 ? std::nan("") : (i % 3 == 1 ? 1e300 : -1e300);
  }
  EXPECT_EQ(mapRun(wild, c.lag_count, c.lag_width).series, run.series) << "invalid nodes' heights mattered";

  const auto runs = graniq_test::underThreadCounts([&] { return mapRun(m, c.lag_count, c.lag_width).series; });
  for (const auto& r : runs) EXPECT_EQ(r, run.series);
  EXPECT_EQ(mapRun(m, c.lag_count, c.lag_width, graniq::PairVectors::Baseline).series, run.series);
}

bool ring(int r, int c) {
  const double x = (c - 21.5) * kDx, y = (r - 17.5) * kDy;
  const double d = std::hypot(x, y);
  return d >= 1.2e-6 && d <= 3.2e-6;
}

bool ragged(int r, int c) {
  // Each row starts and ends somewhere else.
  const int start = (r * 7) % 5, end = 44 - (r * 3) % 6;
  return c >= start && c < end && !(r < 2 && c > 30);
}

bool scattered(int r, int c) { return (r * 44 + c) * 2654435761u % 100 >= 15; }

const MaskCase kMasks[] = {
    {"Complete", nullptr, 10, kDx, 0.05e-6},
    {"DropoutBand", [](int r, int) { return r < 12 || r > 17; }, 10, kDx, 0.05e-6},
    {"RaggedBorder", ragged, 10, kDx, 0.05e-6},
    {"ScatteredInvalid", scattered, 10, kDx, 0.05e-6},
    {"Ring", ring, 10, kDx, 0.05e-6},
    // Heights a few lag widths high move many pairs far beyond their planar lag.
    {"SteepHeightsCrossLags", scattered, 12, kDx, 0.4e-6},
    // No pair is closer than dx: lags 0 and 1 stay empty.
    {"LagsNarrowerThanTheSpacing", ragged, 12, 0.4 * kDx, 0.02e-6},
    {"ManyLagsBeyondTheTable", scattered, 1500, kDx / 100, 0.05e-6},
};
INSTANTIATE_TEST_SUITE_P(Masks, MaskedMaps, testing::ValuesIn(kMasks),
                         [](const testing::TestParamInfo<MaskCase>& info) { return info.param.name; });

// With the same spacing in x and y, the map is the organised cloud of today's
// Svr. A power-of-two spacing keeps the cloud's single-precision coordinates
// exact, so both see the same distances and the sums agree bit for bit.
TEST(MapVariogram, EqualsSvrOfTheSameNodesAsACloud) {
  const double spacing = std::ldexp(1.0, -12);  // 0.24 mm
  for (const double amplitude : {0.3 * spacing, 3 * spacing}) {
    Map m = randomMap(30, 40, amplitude);
    m.dx = m.dy = spacing;
    auto cloud = graniq_test::makeGrid(40, 30, spacing, [&](int c, int r) { return m.z[r * 40 + c]; });
    // The cloud holds single-precision heights: give the map the same.
    for (double& z : m.z) z = static_cast<float>(z);
    for (const double lag_width : {spacing, 0.75 * spacing}) {
      std::vector<double> cloudSeries;
      testing::internal::CaptureStdout();
      const double cloudSvr = graniq::Svr(cloud, spacing, 10, lag_width, cloudSeries);
      testing::internal::GetCapturedStdout();
      const MapRun run = mapRun(m, 10, lag_width);
      EXPECT_EQ(run.series, cloudSeries) << amplitude << ", " << lag_width;
      EXPECT_EQ(run.svr, cloudSvr);
    }
  }
}

// Pixels one lag width apart lie in lag 1 wherever they sit: coordinates of
// the pixels in single precision would put many far from the origin into lag 0.
TEST(MapVariogram, PixelsOneLagWidthApartFallIntoLagOneAcrossTheMap) {
  const Map m = randomMap(2, 4096, 1e-12);
  const MapRun run = mapRun(m, 3, kDx);
  EXPECT_EQ(run.series[0], 0.0);
  EXPECT_THAT(run.trace, HasSubstr("Warning: no point pairs were found for: 0\n"));
  EXPECT_GT(run.series[1], 0.0);
}

TEST(MapVariogram, SingleRowsAndColumnsArePaired) {
  for (const auto& shape : {std::pair<std::size_t, std::size_t>{1, 30}, {30, 1}}) {
    const Map m = randomMap(shape.first, shape.second, 0.05e-6);
    const MapRun run = mapRun(m, 5, kDy);
    const std::vector<double> expected = plainSeries(m, 5, kDy);
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(run.series[k], expected[k], 1e-6 * expected[k]) << k;
  }
}

struct ScaleCase {
  const char* name;
  double factor;
  double tolerance;  // relative; 0: bit for bit
};

void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }

class MapVariogramScale : public testing::TestWithParam<ScaleCase> {};

// Heights, spacings and lag width times f give the series times f. Powers of
// two scale exactly, so the bits do too; a factor of 1000 rounds the heights
// anew in single precision.
TEST_P(MapVariogramScale, SeriesScalesWithTheLengths) {
  const ScaleCase& c = GetParam();
  const Map m = randomMap(24, 30, 0.1e-6, scattered);
  Map scaled = m;
  for (double& z : scaled.z) z *= c.factor;
  scaled.dx *= c.factor;
  scaled.dy *= c.factor;
  const MapRun a = mapRun(m, 10, kDx);
  const MapRun b = mapRun(scaled, 10, kDx * c.factor);
  for (int k = 0; k < 10; ++k) {
    const double expected = a.series[k] * c.factor;
    if (c.tolerance == 0.0) {
      EXPECT_EQ(b.series[k], expected) << "lag " << k;
    } else {
      EXPECT_NEAR(b.series[k], expected, c.tolerance * expected) << "lag " << k;
    }
  }
  EXPECT_NEAR(b.svr, a.svr * c.factor, c.tolerance * a.svr * c.factor);
}

const ScaleCase kScales[] = {
    {"Thousand", 1e3, 1e-6},
    {"Thousandth", 1e-3, 1e-6},
    {"TwoToThe40", std::ldexp(1.0, 40), 0.0},
    {"TwoToTheMinus60", std::ldexp(1.0, -60), 0.0},
};
INSTANTIATE_TEST_SUITE_P(Factors, MapVariogramScale, testing::ValuesIn(kScales),
                         [](const testing::TestParamInfo<ScaleCase>& info) { return info.param.name; });

struct BadCase {
  const char* name;
  std::function<void(Map&, graniq::HeightMapView&, int&, double&)> spoil;
  const char* message;  // part of the error's text
  graniq::ErrorCode code = graniq::ErrorCode::Input;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class MapVariogramArguments : public testing::TestWithParam<BadCase> {};

TEST_P(MapVariogramArguments, AreRejectedNamingTheArgument) {
  const BadCase& c = GetParam();
  Map m = randomMap(6, 7, 0.05e-6, [](int, int) { return true; });
  graniq::HeightMapView view = m.view();
  int K = 10;
  double lag_width = kDx;
  c.spoil(m, view, K, lag_width);
  std::vector<double> series;
  testing::internal::CaptureStdout();
  try {
    graniq::mapSvr(view, K, lag_width, series);
    testing::internal::GetCapturedStdout();
    FAIL() << "accepted";
  } catch (const std::invalid_argument& e) {
    testing::internal::GetCapturedStdout();
    EXPECT_THAT(e.what(), HasSubstr("mapSvr: "));
    EXPECT_THAT(e.what(), HasSubstr(c.message));
    const auto* coded = dynamic_cast<const graniq::Coded*>(&e);
    ASSERT_NE(coded, nullptr);
    EXPECT_EQ(coded->code(), c.code);
  }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const BadCase kBad[] = {
    {"EmptyMap", [](Map&, graniq::HeightMapView& v, int&, double&) { v.rows = 0; }, "map is empty"},
    {"NullHeights", [](Map&, graniq::HeightMapView& v, int&, double&) { v.heights = nullptr; }, "map.heights is null"},
    {"ZeroDx", [](Map&, graniq::HeightMapView& v, int&, double&) { v.dx = 0; }, "map.dx"},
    {"NaNDy", [](Map&, graniq::HeightMapView& v, int&, double&) { v.dy = kNaN; }, "map.dy"},
    {"NoValidNode", [](Map& m, graniq::HeightMapView&, int&, double&) { m.valid.assign(m.valid.size(), 0); },
     "no node"},
    {"NaNAtAValidNode", [](Map& m, graniq::HeightMapView&, int&, double&) { m.z[9] = kNaN; }, "row 1, column 2"},
    {"HeightBeyondSinglePrecision", [](Map& m, graniq::HeightMapView&, int&, double&) { m.z[3] = 1e300; },
     "map.heights at row 0, column 3 is 1.0000000000000001e+300 m, more than 1000000000000000 lag widths"},
    {"NegativeLags", [](Map&, graniq::HeightMapView&, int& K, double&) { K = -3; },
     "lag_count must not be negative, got -3", graniq::ErrorCode::Option},
    {"ZeroLagWidth", [](Map&, graniq::HeightMapView&, int&, double& w) { w = 0; }, "lag_width",
     graniq::ErrorCode::Option},
    {"InfiniteLagWidth", [](Map&, graniq::HeightMapView&, int&, double& w) { w = HUGE_VAL; }, "lag_width",
     graniq::ErrorCode::Option},
    {"NaNLagWidth", [](Map&, graniq::HeightMapView&, int&, double& w) { w = kNaN; }, "lag_width",
     graniq::ErrorCode::Option},
};
INSTANTIATE_TEST_SUITE_P(Arguments, MapVariogramArguments, testing::ValuesIn(kBad),
                         [](const testing::TestParamInfo<BadCase>& info) { return info.param.name; });

TEST(MapVariogram, NoLagsGiveAnEmptySeriesAndNaNAsSvrDoes) {
  const MapRun run = mapRun(randomMap(6, 7, 0.05e-6), 0, kDx);
  EXPECT_TRUE(run.series.empty());
  EXPECT_TRUE(std::isnan(run.svr));
}

TEST(MapVariogram, PairsBeyondTheLimitFailBeforeAnyWork) {
  const Map m = randomMap(20, 20, 0.05e-6);
  const graniq_test::PairLimit limit("1000");
  std::vector<double> series;
  testing::internal::CaptureStdout();
  try {
    graniq::mapSvr(m.view(), 10, kDx, series);
    testing::internal::GetCapturedStdout();
    FAIL() << "accepted";
  } catch (const std::runtime_error& e) {
    testing::internal::GetCapturedStdout();
    EXPECT_THAT(e.what(), HasSubstr("mapSvr: a search radius of 1.28e-06 m"));
    EXPECT_THAT(e.what(), HasSubstr("more than the limit of 1000 (GRANIQ_MAX_PAIRS)"));
  }
}

}  // namespace
