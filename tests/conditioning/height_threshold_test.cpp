#include "conditioning/height_threshold.h"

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
#include <vector>

namespace {

using graniq::ErrorCode;
using graniq::HeightThreshold;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Map {
  std::size_t rows = 0, columns = 0;
  std::vector<double> z;
  std::vector<std::uint8_t> valid;
};

// Gaussian heights of 1e-7 m about 3 mm (a stage position), every 37th node
// invalid and holding NaN.
Map noiseMap(std::size_t rows, std::size_t columns) {
  std::mt19937 rng(8);
  std::normal_distribution<double> height(0.0, 1e-7);
  Map m{rows, columns, {}, {}};
  for (std::size_t i = 0; i < rows * columns; ++i) {
    const bool ok = i % 37 != 5;
    const double z = 3e-3 + height(rng);
    m.z.push_back(ok ? z : kNaN);
    m.valid.push_back(ok ? 1 : 0);
  }
  return m;
}

struct Cut {
  std::size_t above = 0, below = 0;  // nodes removed above and below the median of the valid heights
};

Cut cutOf(Map m, const HeightThreshold& band) {
  std::vector<double> heights;
  for (std::size_t i = 0; i < m.z.size(); ++i) {
    if (m.valid[i]) heights.push_back(m.z[i]);
  }
  std::sort(heights.begin(), heights.end());
  const double median = heights[heights.size() / 2];
  const std::vector<std::uint8_t> before = m.valid;
  const std::size_t removed = graniq::applyHeightThreshold(m.z, m.valid, m.rows, m.columns, band);
  Cut cut;
  for (std::size_t i = 0; i < m.z.size(); ++i) {
    EXPECT_FALSE(before[i] == 0 && m.valid[i] != 0) << "node " << i << " made valid";
    if (before[i] == 0 || m.valid[i] != 0) continue;
    (m.z[i] > median ? cut.above : cut.below) += 1;
  }
  EXPECT_EQ(removed, cut.above + cut.below);
  return cut;
}

struct BandCase {
  const char* name;
  double low, high;
};

void PrintTo(const BandCase& c, std::ostream* os) { *os << c.name; }

class MaterialRatioBand : public ::testing::TestWithParam<BandCase> {};

// About LOW % of the valid nodes go from the top and 100 - HIGH % from the
// bottom, within a node each; and the same nodes in any unit.
TEST_P(MaterialRatioBand, CutsItsSharesFromTheTopAndTheBottom) {
  const BandCase& c = GetParam();
  const Map m = noiseMap(400, 500);
  const double valid = static_cast<double>(std::count(m.valid.begin(), m.valid.end(), 1));
  const Cut cut = cutOf(m, {c.low, c.high});
  EXPECT_NEAR(static_cast<double>(cut.above), c.low / 100.0 * valid, 1.0);
  EXPECT_NEAR(static_cast<double>(cut.below), (100.0 - c.high) / 100.0 * valid, 1.0);
  for (int exponent : {-30, 12}) {
    Map scaled = m;
    for (double& z : scaled.z) z = std::ldexp(z, exponent);
    Map plain = m;
    graniq::applyHeightThreshold(scaled.z, scaled.valid, m.rows, m.columns, {c.low, c.high});
    graniq::applyHeightThreshold(plain.z, plain.valid, m.rows, m.columns, {c.low, c.high});
    EXPECT_EQ(scaled.valid, plain.valid) << "heights x 2^" << exponent;
  }
}

INSTANTIATE_TEST_SUITE_P(Bands, MaterialRatioBand,
                         ::testing::Values(BandCase{"Off", 0.0, 100.0}, BandCase{"HalfPercentEach", 0.5, 99.5},
                                           BandCase{"TopOnly", 2.0, 100.0}, BandCase{"BottomOnly", 0.0, 90.0},
                                           BandCase{"Quartiles", 25.0, 75.0},
                                           BandCase{"TinyShares", 0.013, 99.991}),
                         [](const testing::TestParamInfo<BandCase>& info) { return info.param.name; });

// 0:100 removes nothing, even where many heights tie at the top and bottom.
TEST(HeightThreshold, OffRemovesNothingEvenAmongTies) {
  Map m{3, 4, {1, 1, 2, 2, 3, 3, 3, 1, 2, 3, 1, 1}, std::vector<std::uint8_t>(12, 1)};
  EXPECT_EQ(graniq::applyHeightThreshold(m.z, m.valid, 3, 4, {}), 0u);
  EXPECT_EQ(m.valid, std::vector<std::uint8_t>(12, 1));
}

// The curve is that of the valid nodes: an invalid node's height, however
// high, moves nothing.
TEST(HeightThreshold, ReadsTheValidNodesOnly) {
  Map m{1, 10, {9, 1, 2, 3, 4, 5, 6, 7, 8, 1e300}, std::vector<std::uint8_t>(10, 1)};
  m.valid[9] = 0;
  // Nine heights, node i at ratio (i + 0.5) / 9: the height at 20 % lies
  // between the second (8) and the third (7), at 80 % between 3 and 2.
  EXPECT_EQ(graniq::applyHeightThreshold(m.z, m.valid, 1, 10, {20.0, 80.0}), 4u);
  EXPECT_EQ(m.valid, (std::vector<std::uint8_t>{0, 0, 0, 1, 1, 1, 1, 1, 0, 0}));
}

struct RefusalCase {
  const char* name;
  HeightThreshold band;
  std::function<void(Map&)> spoil;
  ErrorCode code;
  const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class HeightThresholdRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(HeightThresholdRefuses, WithTheArgumentAndItsValue) {
  const RefusalCase& c = GetParam();
  Map m{2, 3, {1e-6, 2e-6, 3e-6, 4e-6, 5e-6, 6e-6}, std::vector<std::uint8_t>(6, 1)};
  if (c.spoil) c.spoil(m);
  const std::vector<std::uint8_t> before = m.valid;
  const graniq_test::Failure f =
      graniq_test::failureOf([&] { graniq::applyHeightThreshold(m.z, m.valid, m.rows, m.columns, c.band); });
  EXPECT_EQ(f.code, static_cast<int>(c.code)) << f.text;
  EXPECT_THAT(f.text, ::testing::HasSubstr(c.message));
  EXPECT_EQ(m.valid, before);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, HeightThresholdRefuses,
    ::testing::Values(
        RefusalCase{"LowBelowZero", {-1.0, 100.0}, nullptr, ErrorCode::Option,
                    "applyHeightThreshold: threshold must be LOW:HIGH percent of the material ratio with "
                    "0 <= LOW < HIGH <= 100, got -1:100"},
        RefusalCase{"HighAboveHundred", {0.0, 100.5}, nullptr, ErrorCode::Option, "got 0:100.5"},
        RefusalCase{"LowEqualsHigh", {50.0, 50.0}, nullptr, ErrorCode::Option, "got 50:50"},
        RefusalCase{"NaN", {kNaN, 90.0}, nullptr, ErrorCode::Option, "got nan:90"},
        RefusalCase{"NothingWithinTheBand", {40.0, 60.0}, [](Map& m) { m.valid = {0, 1, 0, 0, 1, 0}; },
                    ErrorCode::NoArea,
                    "applyHeightThreshold: no valid node lies between the heights at material ratios 40 % and 60 % "
                    "(2 valid nodes)"},
        RefusalCase{"NoValidNode", {1.0, 99.0}, [](Map& m) { m.valid.assign(6, 0); }, ErrorCode::Input,
                    "applyHeightThreshold: map.valid marks no node as valid"},
        RefusalCase{"InfinityAtAValidNode", {1.0, 99.0},
                    [](Map& m) { m.z[4] = -std::numeric_limits<double>::infinity(); }, ErrorCode::Input,
                    "applyHeightThreshold: map.heights at row 1, column 1 is -inf at a valid node"},
        RefusalCase{"FlagsOfAnotherShape", {1.0, 99.0}, [](Map& m) { m.valid.pop_back(); }, ErrorCode::Input,
                    "applyHeightThreshold: heights hold 6 values and valid 5 flags for 2 rows x 3 columns"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace
