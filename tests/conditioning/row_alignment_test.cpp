#include "conditioning/row_alignment.h"

#include "core_test_common.h"
#include "map_test_common.h"

#include <Eigen/Dense>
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
using graniq::RowAlignment;
using graniq::ScanAxis;
using Map = graniq_test::TestMap;
using Mask = std::function<bool(int line, int k)>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kStructure = 1e-8;  // height of the known surface's features, metres
constexpr double kOffset = 1e-6;     // scale of the lines' offsets, a hundred times the features

// The known surface in line coordinates (line l, position k along it): a wave
// along the line, the same on every line, and narrow bumps on a tenth of each
// line's positions, so that two lines differ at under a fifth of them.
double knownSurface(int line, int k) {
  const double wave = kStructure * std::sin(0.37 * k + 0.2);
  const int phase = (k + 7 * line) % 20;
  const double bump = phase < 2 ? 3.0 * kStructure * (1.0 + 0.1 * line) : 0.0;
  return wave + bump;
}

// The map of `lines` x `length` in line coordinates, laid out along the axis:
// rows are lines for x, columns are lines for y; `line_shift` is added to each
// line's valid nodes.
Map mapOf(ScanAxis axis, int lines, int length, const std::function<double(int, int)>& height, const Mask& mask,
          const std::function<double(int line, int k)>& line_shift) {
  const int rows = axis == ScanAxis::x ? lines : length, columns = axis == ScanAxis::x ? length : lines;
  auto line_of = [&](int r, int c) { return axis == ScanAxis::x ? r : c; };
  auto k_of = [&](int r, int c) { return axis == ScanAxis::x ? c : r; };
  Map m = graniq_test::makeTestMap(
      rows, columns, 1e-6, 1e-6,
      [&](int r, int c) { return height(line_of(r, c), k_of(r, c)) + line_shift(line_of(r, c), k_of(r, c)); },
      mask ? Mask([&](int r, int c) { return mask(line_of(r, c), k_of(r, c)); }) : Mask());
  if (m.valid.empty()) m.valid.assign(m.z.size(), 1);
  return m;
}

std::vector<double> randomOffsets(int lines, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> offset(-kOffset, kOffset);
  std::vector<double> o(lines);
  for (double& v : o) v = offset(rng);
  return o;
}

std::size_t align(Map& m, RowAlignment mode, ScanAxis axis, int degree = 0) {
  return graniq::alignRows(m.z, m.valid.data(), m.rows, m.columns, mode, axis, degree);
}

bool everyNode(int, int) { return true; }
// Random dropouts, a twentieth of the nodes.
bool dropouts(int line, int k) { return (line * 7919 + k * 104729) % 20 != 3; }
// Lines 11 to 14 missing whole: the lines after them chain across.
bool band(int line, int k) { return (line < 11 || line > 14) && dropouts(line, k); }
// After a full first line, lines alternate between the first 25 and the last
// 25 of 60 positions: none shares a position with the line before it, each
// chains to the one two lines up (line 2 to line 0).
bool staggered(int line, int k) { return line == 0 || (line % 2 == 1 ? k < 25 : k >= 35); }

struct RecoveryCase {
  const char* name;
  ScanAxis axis;
  Mask mask;
};

void PrintTo(const RecoveryCase& c, std::ostream* os) { *os << c.name; }

class MedianDifferenceRecovery : public ::testing::TestWithParam<RecoveryCase> {};

// Offsets drawn for every line come off exactly: the known surface is back up
// to one constant, to the rounding of the offsets.
TEST_P(MedianDifferenceRecovery, GivesTheKnownSurfaceBackUpToAConstant) {
  const RecoveryCase& c = GetParam();
  const int lines = 40, length = 60;
  const std::vector<double> offsets = randomOffsets(lines, 11);
  Map m = mapOf(c.axis, lines, length, knownSurface, c.mask, [&](int l, int) { return offsets[l]; });
  const Map known = mapOf(c.axis, lines, length, knownSurface, c.mask, [](int, int) { return 0.0; });
  const std::size_t aligned = align(m, RowAlignment::median_difference, c.axis);
  std::size_t lines_with_nodes = 0;
  for (int l = 0; l < lines; ++l) {
    bool any = false;
    for (int k = 0; k < length; ++k) any = any || !c.mask || c.mask(l, k);
    lines_with_nodes += any;
  }
  EXPECT_EQ(aligned, lines_with_nodes);
  double constant = kNaN;
  for (std::size_t i = 0; i < m.z.size(); ++i) {
    if (!m.ok(i)) continue;
    if (std::isnan(constant)) constant = m.z[i] - known.z[i];
    ASSERT_NEAR(m.z[i] - known.z[i], constant, 1e-13 * kOffset) << "node " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Masks, MedianDifferenceRecovery,
                         ::testing::Values(RecoveryCase{"RowsFull", ScanAxis::x, nullptr},
                                           RecoveryCase{"ColumnsFull", ScanAxis::y, nullptr},
                                           RecoveryCase{"RowsWithDropouts", ScanAxis::x, dropouts},
                                           RecoveryCase{"ColumnsWithDropouts", ScanAxis::y, dropouts},
                                           RecoveryCase{"RowsAcrossABand", ScanAxis::x, band},
                                           RecoveryCase{"ColumnsAcrossABand", ScanAxis::y, band},
                                           RecoveryCase{"RowsStaggered", ScanAxis::x, staggered},
                                           RecoveryCase{"ColumnsStaggered", ScanAxis::y, staggered}),
                         [](const testing::TestParamInfo<RecoveryCase>& info) { return info.param.name; });

// Lines that share no position with any earlier line start chains of their
// own, each at its own median: the first line's block and the second block
// (lines 8 on, on the other half of the positions) both end at median 0.
TEST(MedianDifference, AlignsALineThatOverlapsNoEarlierOneByItsMedian) {
  const int lines = 16, length = 30;
  const std::vector<double> offsets = randomOffsets(lines, 3);
  const Mask halves = [](int l, int k) { return l < 8 ? k < 15 : k >= 15; };
  Map m = mapOf(ScanAxis::x, lines, length, knownSurface, halves, [&](int l, int) { return offsets[l]; });
  EXPECT_EQ(align(m, RowAlignment::median_difference, ScanAxis::x), 16u);
  for (int first : {0, 8}) {
    std::vector<double> line(m.z.begin() + first * length, m.z.begin() + (first + 1) * length);
    line.erase(std::remove_if(line.begin(), line.end(), [](double z) { return std::isnan(z); }), line.end());
    ASSERT_EQ(line.size(), 15u);
    std::sort(line.begin(), line.end());
    EXPECT_NEAR(line[7], 0.0, 1e-15 * kOffset) << "line " << first;
  }
}

// A tall flat-topped disk that fills up to 80 % of the middle lines: a line's
// median is the disk's top there, so `median` cuts the disk down, while two
// neighbouring lines differ only at its rim and median_difference keeps it.
TEST(RowAlignment, MedianDifferenceKeepsAFeatureThatFillsLinesWhichMedianCuts) {
  const int lines = 50, length = 50;
  auto disk = [](int l, int k) { return std::hypot(l - 24.5, k - 24.5) < 20.0 ? 50.0 * kStructure : 0.0; };
  auto surface = [&](int l, int k) { return disk(l, k) + 0.1 * knownSurface(l, k); };
  const std::vector<double> offsets = randomOffsets(lines, 5);
  const Map known = mapOf(ScanAxis::x, lines, length, surface, nullptr, [](int, int) { return 0.0; });
  auto disk_height = [&](const Map& m) {  // centre minus corner, both on the known wave's zero level
    return (m.z[25 * length + 25] - known.z[25 * length + 25]) - (m.z[0] - known.z[0]) + 50.0 * kStructure;
  };
  Map by_difference = mapOf(ScanAxis::x, lines, length, surface, nullptr, [&](int l, int) { return offsets[l]; });
  align(by_difference, RowAlignment::median_difference, ScanAxis::x);
  EXPECT_NEAR(disk_height(by_difference), 50.0 * kStructure, 1e-6 * kStructure);
  Map by_median = mapOf(ScanAxis::x, lines, length, surface, nullptr, [&](int l, int) { return offsets[l]; });
  align(by_median, RowAlignment::median, ScanAxis::x);
  EXPECT_LT(disk_height(by_median), 5.0 * kStructure) << "the middle line's median is the disk's top";
}

struct ModeCase {
  const char* name;
  RowAlignment mode;
  int degree;
  ScanAxis axis;
  Mask mask;
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

// Along each line, P_0 .. P_degree over its valid span (the alignment's own
// frame) times random coefficients: what the mode must not see.
double lineForm(const ModeCase& c, int line, int k, int first, int last) {
  if (c.mode != RowAlignment::polynomial) return kOffset * std::sin(1.3 * line + 0.4);
  std::mt19937 rng(static_cast<unsigned>(100 + line));
  std::uniform_real_distribution<double> coefficient(-kOffset, kOffset);
  const double t = last > first ? (2.0 * (k - first) / (last - first) - 1.0) : 0.0;
  double f = 0.0, power = 1.0;
  for (int i = 0; i <= c.degree; ++i, power *= t) f += coefficient(rng) * power;
  return f;
}

const ModeCase kModes[] = {
    {"MedianRows", RowAlignment::median, 0, ScanAxis::x, dropouts},
    {"MedianColumns", RowAlignment::median, 0, ScanAxis::y, band},
    {"MedianDifferenceRows", RowAlignment::median_difference, 0, ScanAxis::x, staggered},
    {"MedianDifferenceColumns", RowAlignment::median_difference, 0, ScanAxis::y, dropouts},
    {"PolynomialDegree0Rows", RowAlignment::polynomial, 0, ScanAxis::x, dropouts},
    {"PolynomialDegree1Columns", RowAlignment::polynomial, 1, ScanAxis::y, dropouts},
    {"PolynomialDegree3Rows", RowAlignment::polynomial, 3, ScanAxis::x, band},
    {"PolynomialDegree5Rows", RowAlignment::polynomial, 5, ScanAxis::x, staggered},
    {"PolynomialDegree5Columns", RowAlignment::polynomial, 5, ScanAxis::y, everyNode},
};

class EveryMode : public ::testing::TestWithParam<ModeCase> {};

// What the mode takes away from a line (an offset; for `polynomial` any
// polynomial of its degree) changes nothing: the map with it added aligns to
// the map without it, to rounding. Invalid nodes are never read or written.
TEST_P(EveryMode, IsBlindToWhatItTakesAway) {
  const ModeCase& c = GetParam();
  const int lines = 36, length = 60;
  auto span = [&](int l, bool last) {
    int found = -1;
    for (int k = 0; k < length; ++k) {
      if (c.mask(l, k) && (found < 0 || last)) found = k;
    }
    return found;
  };
  Map plain = mapOf(c.axis, lines, length, knownSurface, c.mask, [](int, int) { return 0.0; });
  Map added = mapOf(c.axis, lines, length, knownSurface, c.mask,
                    [&](int l, int k) { return lineForm(c, l, k, span(l, false), span(l, true)); });
  for (std::size_t i = 0; i < added.z.size(); ++i) {
    if (!added.ok(i)) added.z[i] = 123.0;  // a value nobody may read or change
  }
  align(plain, c.mode, c.axis, c.degree);
  align(added, c.mode, c.axis, c.degree);
  for (std::size_t i = 0; i < added.z.size(); ++i) {
    if (!added.ok(i)) {
      ASSERT_EQ(added.z[i], 123.0) << "invalid node " << i;
      continue;
    }
    ASSERT_NEAR(added.z[i], plain.z[i], 1e-13 * kOffset) << "node " << i;
  }
}

// The result scales with the heights, bit for bit, and repeats at any thread count.
TEST_P(EveryMode, ScalesWithTheHeightsAndRepeatsAtAnyThreadCount) {
  const ModeCase& c = GetParam();
  const std::vector<double> offsets = randomOffsets(300, 9);
  const Map m = mapOf(c.axis, 300, 200, knownSurface, c.mask, [&](int l, int) { return offsets[l]; });
  const auto runs = graniq_test::underThreadCounts([&] {
    Map copy = m;
    align(copy, c.mode, c.axis, c.degree);
    return graniq_test::bitsOf(copy.z);
  });
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
  Map scaled = m;
  for (std::size_t i = 0; i < m.z.size(); ++i) {
    if (m.ok(i)) scaled.z[i] = std::ldexp(scaled.z[i], -30);
  }
  align(scaled, c.mode, c.axis, c.degree);
  for (std::size_t i = 0; i < m.z.size(); ++i) {
    if (m.ok(i)) scaled.z[i] = std::ldexp(scaled.z[i], 30);
  }
  EXPECT_EQ(graniq_test::bitsOf(scaled.z), runs[0]);
}

INSTANTIATE_TEST_SUITE_P(Modes, EveryMode, ::testing::ValuesIn(kModes),
                         [](const testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

// Each line's median (mode median) is 0; each line's residual (mode
// polynomial) is orthogonal to every polynomial of the degree over its valid
// nodes, and a line with no more valid nodes than the degree comes out flat.
TEST(RowAlignment, LeavesEachLineAtMedianZeroOrFreeOfItsPolynomial) {
  const int lines = 12, length = 40, degree = 4;
  const Mask mask = [](int l, int k) { return l == 3 ? k % 13 == 0 : l == 7 ? k == 5 : dropouts(l, k); };
  auto random_lines = [](int l, int k) { return kOffset * std::sin(0.9 * k * (l + 1) + l); };
  Map by_median = mapOf(ScanAxis::x, lines, length, random_lines, mask, [](int, int) { return 0.0; });
  Map by_polynomial = by_median;
  align(by_median, RowAlignment::median, ScanAxis::x);
  align(by_polynomial, RowAlignment::polynomial, ScanAxis::x, degree);
  for (int l = 0; l < lines; ++l) {
    SCOPED_TRACE("line " + std::to_string(l));
    std::vector<double> values, residual;
    std::vector<int> positions;
    for (int k = 0; k < length; ++k) {
      if (!mask(l, k)) continue;
      values.push_back(by_median.z[l * length + k]);
      residual.push_back(by_polynomial.z[l * length + k]);
      positions.push_back(k);
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    EXPECT_NEAR(n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]), 0.0, 1e-15 * kOffset);
    if (n <= static_cast<std::size_t>(degree)) {  // line 3 holds 4 nodes, line 7 one
      for (double v : residual) EXPECT_NEAR(v, 0.0, 1e-14 * kOffset);
      continue;
    }
    for (int power = 0; power <= degree; ++power) {
      double dot = 0.0;
      for (std::size_t j = 0; j < n; ++j) dot += residual[j] * std::pow(positions[j] / double(length), power);
      EXPECT_NEAR(dot, 0.0, 1e-13 * kOffset) << "power " << power;
    }
  }
}

TEST(RowAlignment, NoneAndEmptyLinesChangeNothing) {
  Map m = mapOf(ScanAxis::x, 6, 8, knownSurface, [](int l, int) { return l != 2; }, [](int, int) { return 0.0; });
  const std::vector<std::uint64_t> before = graniq_test::bitsOf(m.z);
  EXPECT_EQ(align(m, RowAlignment::none, ScanAxis::x), 0u);
  EXPECT_EQ(graniq_test::bitsOf(m.z), before);
  for (RowAlignment mode : {RowAlignment::median, RowAlignment::median_difference, RowAlignment::polynomial}) {
    Map copy = m;
    EXPECT_EQ(align(copy, mode, ScanAxis::x, 2), 5u) << "the empty line 2 is not counted";
    for (int k = 0; k < 8; ++k) EXPECT_TRUE(std::isnan(copy.z[2 * 8 + k]));
  }
  // Without flags every node is valid.
  Map all = mapOf(ScanAxis::y, 5, 7, knownSurface, nullptr, [](int l, int) { return l * kOffset; });
  EXPECT_EQ(graniq::alignRows(all.z, nullptr, 7, 5, RowAlignment::median_difference, ScanAxis::y, 0), 5u);
}

struct RefusalCase {
  const char* name;
  RowAlignment mode;
  ScanAxis axis;
  int degree;
  std::function<void(Map&, std::size_t& rows)> spoil;
  ErrorCode code;
  const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RowAlignmentRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RowAlignmentRefuses, WithTheArgumentAndItsValue) {
  const RefusalCase& c = GetParam();
  Map m = mapOf(ScanAxis::x, 4, 5, knownSurface, nullptr, [](int, int) { return 0.0; });
  std::size_t rows = 4;
  if (c.spoil) c.spoil(m, rows);
  const std::vector<std::uint64_t> before = graniq_test::bitsOf(m.z);
  const graniq_test::Failure f = graniq_test::failureOf(
      [&] { graniq::alignRows(m.z, m.valid.data(), rows, 5, c.mode, c.axis, c.degree); });
  EXPECT_EQ(f.code, static_cast<int>(c.code)) << f.text;
  EXPECT_THAT(f.text, ::testing::HasSubstr(c.message));
  EXPECT_EQ(graniq_test::bitsOf(m.z), before) << "refused before writing";
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, RowAlignmentRefuses,
    ::testing::Values(
        RefusalCase{"DegreeSix", RowAlignment::polynomial, ScanAxis::x, 6, nullptr, ErrorCode::Option,
                    "alignRows: degree of the lines' polynomial must be 0 to 5, got 6"},
        RefusalCase{"NegativeDegree", RowAlignment::polynomial, ScanAxis::y, -1, nullptr, ErrorCode::Option,
                    "got -1"},
        RefusalCase{"UnknownMode", static_cast<RowAlignment>(7), ScanAxis::x, 0, nullptr, ErrorCode::Option,
                    "mode must be none, median, median_difference or polynomial, got 7"},
        RefusalCase{"UnknownAxis", RowAlignment::median, static_cast<ScanAxis>(2), 0, nullptr, ErrorCode::Option,
                    "axis must be x or y, got 2"},
        RefusalCase{"HeightsOfAnotherShape", RowAlignment::median, ScanAxis::x, 0,
                    [](Map& m, std::size_t&) { m.z.pop_back(); }, ErrorCode::Input,
                    "alignRows: heights hold 19 values for 4 rows x 5 columns"},
        RefusalCase{"NoRows", RowAlignment::median, ScanAxis::x, 0, [](Map&, std::size_t& rows) { rows = 0; },
                    ErrorCode::Input, "alignRows: map is empty (0 rows x 5 columns)"},
        RefusalCase{"InfinityAtAValidNode", RowAlignment::median_difference, ScanAxis::x, 0,
                    [](Map& m, std::size_t&) { m.z[7] = std::numeric_limits<double>::infinity(); }, ErrorCode::Input,
                    "alignRows: map.heights at row 1, column 2 is inf at a valid node"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace
