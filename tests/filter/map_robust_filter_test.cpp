#include "filter/map_robust_filter.h"

#include "core_test_common.h"
#include "filter/map_gaussian_filter.h"
#include "map_test_common.h"
#include "parameters/iso_parameters.h"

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
using graniq::RobustFilterReport;
using graniq::RobustFilterSettings;
using graniq_test::expectMapNear;
using Map = graniq_test::TestMap;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.14159265358979323846;
constexpr double kUm = 1e-6;

using Mask = std::function<bool(int r, int c)>;

std::vector<double> robust(const Map& m, double cutoff, RobustFilterReport* report = nullptr,
                           const RobustFilterSettings& settings = {}) {
  std::vector<double> out;
  graniq::mapRobustGaussianFilter(m.view(), cutoff, out, report, settings);
  return out;
}

std::vector<double> gaussian(const Map& m, double cutoff) {
  std::vector<double> out;
  graniq::mapGaussianFilter(m.view(), cutoff, graniq::GaussianStage::waviness_removal, out);
  return out;
}

// The largest |a - b| over the valid nodes.
double largestDifference(const Map& m, const std::vector<double>& a, const std::vector<double>& b) {
  double worst = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (m.ok(i)) worst = std::max(worst, std::fabs(a[i] - b[i]));
  }
  return worst;
}

// A honed plateau at 1 um pixels: Gaussian roughness of deviation `sigma` on a
// weak wave (0.3 um over about 540 um), cut by straight scratches 3 pixels wide
// and `depth` deep. The roughness does not depend on the scratches, so that a
// plateau without them (depth 0) is the same surface. `distance` holds each
// node's distance to the nearest scratch's centre line (pixels).
struct Plateau {
  Map map;
  std::vector<double> distance;
  double sigma = 0.05 * kUm;
};

Plateau scratchedPlateau(int rows, int columns, const Mask& mask, double depth = 2.0 * kUm) {
  Plateau p;
  std::mt19937 rng(7);
  std::normal_distribution<double> roughness(0.0, p.sigma);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  struct Line {
    double x0, y0, nx, ny;
  };
  std::vector<Line> lines;
  for (int k = 0; k < 6; ++k) {
    const double angle = uniform(rng) * kPi;
    lines.push_back({uniform(rng) * columns, uniform(rng) * rows, -std::sin(angle), std::cos(angle)});
  }
  p.distance.resize(static_cast<std::size_t>(rows) * columns);
  p.map = graniq_test::makeTestMap(
      rows, columns, kUm, kUm,
      [&](int r, int c) {
        double nearest = std::numeric_limits<double>::infinity();
        for (const Line& l : lines) nearest = std::min(nearest, std::fabs((c - l.x0) * l.nx + (r - l.y0) * l.ny));
        p.distance[static_cast<std::size_t>(r) * columns + c] = nearest;
        return 0.3 * kUm * std::sin(2 * kPi * (c + 0.5 * r) / 600.0) + roughness(rng) - (nearest < 1.5 ? depth : 0.0);
      },
      mask);
  return p;
}

struct PlateauCase {
  const char* name;
  int rows, columns;
  double cutoff;
  Mask mask;
};

void PrintTo(const PlateauCase& c, std::ostream* os) { *os << c.name; }

// Reaches of 80 nodes (blocks of 3 x 3 for the surfaces before the last), 25
// (every surface node by node, by FFT) and 10 (directly).
const PlateauCase kPlateauCases[] = {
    {"Blocks", 256, 256, 160 * kUm, nullptr},
    {"BlocksWithGaps", 256, 240, 160 * kUm,
     [](int r, int c) {
       return !(r >= 100 && r < 108) && (r * 240 + c) % 50 != 7 && std::hypot(r - 60, c - 180) > 12;
     }},
    {"NodeByNode", 160, 160, 50 * kUm, nullptr},
    {"Direct", 120, 128, 20 * kUm, [](int r, int c) { return (r * 128 + c) % 37 != 3; }},
};

// Both filters on the scratched plateau, and the reference: the heights minus
// the Gaussian mean surface of the same plateau without scratches, what the
// robust filter is to recover.
class RobustPlateau : public ::testing::TestWithParam<PlateauCase> {
 protected:
  void SetUp() override {
    const PlateauCase& c = GetParam();
    plateau_ = scratchedPlateau(c.rows, c.columns, c.mask);
    robust_ = robust(plateau_.map, c.cutoff, &report_);
    gaussian_ = gaussian(plateau_.map, c.cutoff);
    const Plateau unscratched = scratchedPlateau(c.rows, c.columns, c.mask, 0.0);
    const std::vector<double> unscratched_residual = gaussian(unscratched.map, c.cutoff);
    reference_.resize(robust_.size());
    for (std::size_t i = 0; i < reference_.size(); ++i) {
      reference_[i] = plateau_.map.z[i] - (unscratched.map.z[i] - unscratched_residual[i]);
    }
  }

  // The mean and the largest magnitude of values - reference over the valid
  // plateau nodes at distance [near, far) from a scratch.
  struct Band {
    double mean = 0.0, largest = 0.0;
  };
  Band band(const std::vector<double>& values, double near, double far) const {
    Band b;
    std::size_t n = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (!plateau_.map.ok(i) || plateau_.distance[i] < near || plateau_.distance[i] >= far) continue;
      const double d = values[i] - reference_[i];
      b.mean += d;
      b.largest = std::max(b.largest, std::fabs(d));
      ++n;
    }
    b.mean /= static_cast<double>(n);
    return b;
  }

  graniq::IsoParameters parameters(const std::vector<double>& residual) const {
    Map m = plateau_.map;
    m.z = residual;
    return graniq::computeIsoParameters(m.view());
  }

  Plateau plateau_;
  RobustFilterReport report_;
  std::vector<double> robust_, gaussian_, reference_;
};

// Beside the scratches the Gaussian mean surface dips into them and lifts the
// plateau by several deviations of its roughness; the robust one stays on the
// plateau. A robust mean averages thousands of nodes, so its noise is a
// hundredth of sigma; what remains is the window's loss of the scratch nodes,
// which moves its centroid on the wave: a tenth of sigma on average, under one
// sigma anywhere.
TEST_P(RobustPlateau, KeepsThePlateauWhereTheGaussianLiftsIt) {
  const double sigma = plateau_.sigma;
  EXPECT_GT(band(gaussian_, 3, 8).mean, 2.5 * sigma);
  for (auto [near, far] : {std::pair<double, double>{3, 8}, {8, 20}, {20, 1e9}}) {
    SCOPED_TRACE(near);
    const Band b = band(robust_, near, far);
    EXPECT_LT(std::fabs(b.mean), 0.15 * sigma);
    EXPECT_LT(b.largest, 1.0 * sigma);
  }
}

// The lifted plateau widens the core and raises the peaks; the robust
// residual's Sk and Spk are the reference's within a tenth.
TEST_P(RobustPlateau, LeavesSkAndSpkWhereTheGaussianInflatesThem) {
  const graniq::IsoParameters g = parameters(gaussian_), r = parameters(robust_), ref = parameters(reference_);
  EXPECT_GT(g.Sk, 1.3 * ref.Sk);
  EXPECT_GT(g.Spk, 1.3 * ref.Spk);
  EXPECT_NEAR(r.Sk / ref.Sk, 1.0, 0.1);
  EXPECT_NEAR(r.Spk / ref.Spk, 1.0, 0.1);
}

TEST_P(RobustPlateau, ConvergesWithinTheCap) {
  RecordProperty("iterations", report_.iterations);
  EXPECT_TRUE(report_.converged);
  EXPECT_LE(report_.iterations, RobustFilterSettings{}.max_iterations);
  EXPECT_LE(report_.last_change, RobustFilterSettings{}.settled_fraction * report_.threshold * 1.5);
  // About three deviations of the roughness; the scratches and the wave's
  // remainder raise the median a little.
  EXPECT_GT(report_.threshold, 2.9 * plateau_.sigma);
  EXPECT_LT(report_.threshold, 4.0 * plateau_.sigma);
}

// The blocks cost the result their error times the iteration's contraction:
// against every surface node by node under the same rule, a small part of c.
TEST_P(RobustPlateau, StaysCloseToEverySurfaceNodeByNode) {
  RobustFilterSettings exact;
  exact.exact_iterations = true;
  const std::vector<double> reference = robust(plateau_.map, GetParam().cutoff, nullptr, exact);
  EXPECT_LT(largestDifference(plateau_.map, robust_, reference), 2e-3 * report_.threshold);
}

INSTANTIATE_TEST_SUITE_P(Surfaces, RobustPlateau, ::testing::ValuesIn(kPlateauCases),
                         [](const testing::TestParamInfo<PlateauCase>& info) { return info.param.name; });

struct MaskCase {
  const char* name;
  int rows, columns;
  double cutoff;
  Mask mask;
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

const MaskCase kMaskCases[] = {
    {"Complete", 100, 110, 150 * kUm, nullptr},
    {"DropoutBand", 110, 100, 150 * kUm, [](int r, int) { return r < 40 || r > 46; }},
    {"RaggedBorder", 96, 104, 150 * kUm,
     [](int r, int c) { return c >= (r * 7) % 5 && c <= 103 - (r * 3) % 6 && !(r < 5 && c > 60); }},
    {"Ring", 100, 100, 60 * kUm,
     [](int r, int c) {
       const double d = std::hypot(r - 49.5, c - 49.5);
       return d > 12 && d < 45;
     }},
    {"ScatteredPixels", 90, 96, 30 * kUm, [](int r, int c) { return (r * 96 + c) % 11 != 4; }},
    {"OneRow", 1, 300, 100 * kUm, [](int, int c) { return c % 9 != 4; }},
};

class RobustWithoutOutliers : public ::testing::TestWithParam<MaskCase> {};

// Smooth waves much longer than the cut-off under Gaussian noise: the biweight
// gives every node a weight from 0.3 to 1 that does not depend on the noise's
// sign, so the robust mean differs from the Gaussian one by a reweighted
// average of the noise, a few hundredths of sigma where the window is whole
// and up to about a fifth of sigma where edges and gaps leave a quarter of it.
TEST_P(RobustWithoutOutliers, IsCloseToTheGaussianAtEdgesAndGaps) {
  const MaskCase& c = GetParam();
  const double sigma = 0.1 * kUm;
  std::mt19937 rng(23);
  std::normal_distribution<double> noise(0.0, sigma);
  const Map m = graniq_test::makeTestMap(
      c.rows, c.columns, kUm, kUm,
      [&](int r, int col) {
        return 1.0 * kUm * std::sin(2 * kPi * col / 2000.0) * std::cos(2 * kPi * r / 1700.0) + noise(rng);
      },
      c.mask);
  RobustFilterReport report;
  const std::vector<double> r = robust(m, c.cutoff, &report);
  expectMapNear(m, r, gaussian(m, c.cutoff), 0.3 * sigma);
  EXPECT_TRUE(report.converged);
}

// A constant stays constant under the mean and vanishes under its removal at
// every valid node, edges and the nodes around gaps included: every residual
// is 0, so is c, and the mean surface is the constant.
TEST_P(RobustWithoutOutliers, RemovesAConstantExactly) {
  const MaskCase& c = GetParam();
  const Map m = graniq_test::makeTestMap(c.rows, c.columns, kUm, kUm, [](int, int) { return 7.25e-3; }, c.mask);
  RobustFilterReport report;
  const std::vector<double> r = robust(m, c.cutoff, &report);
  expectMapNear(m, r, std::vector<double>(r.size(), 0.0), 0.0);
  EXPECT_EQ(report.threshold, 0.0);
  EXPECT_TRUE(report.converged);
}

INSTANTIATE_TEST_SUITE_P(Masks, RobustWithoutOutliers, ::testing::ValuesIn(kMaskCases),
                         [](const testing::TestParamInfo<MaskCase>& info) { return info.param.name; });

// More than half the residuals exactly 0 (c = 0): a plateau at exactly 0, its
// frame's offset 0 too (spikes of both signs), under a kernel summed directly.
// The spikes weigh nothing, the mean surface becomes the plateau's 0 and the
// residual is the heights themselves, bit for bit.
TEST(RobustGaussianFilter, ThresholdZeroFollowsTheNodesOnTheSurface) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> at(0, 63);
  Map m = graniq_test::makeTestMap(64, 64, kUm, kUm, [](int, int) { return 0.0; }, nullptr);
  for (int k = 0; k < 8; ++k) m.z[static_cast<std::size_t>(at(rng)) * 64 + at(rng)] = (k % 2 == 0 ? 1.0 : -1.0) * kUm;
  RobustFilterReport report;
  const std::vector<double> r = robust(m, 10 * kUm, &report);
  EXPECT_EQ(graniq_test::bitsOf(r), graniq_test::bitsOf(m.z));
  EXPECT_EQ(report.threshold, 0.0);
  EXPECT_TRUE(report.converged);
}

// A kernel of one node: every mean is its own height, every residual 0, and
// the heights are removed exactly, at maps of one row, one column and one node.
TEST(RobustGaussianFilter, CutoffFarBelowTheSpacingRemovesEveryHeight) {
  for (const std::pair<int, int>& shape : {std::pair<int, int>{12, 10}, {1, 9}, {9, 1}, {1, 1}}) {
    const int rows = shape.first, columns = shape.second;
    SCOPED_TRACE(rows * 100 + columns);
    const Map m = graniq_test::makeTestMap(
        rows, columns, kUm, kUm, [](int r, int c) { return 1e-6 * std::sin(1.7 * r + 0.3 * c) + 2e-4; },
        [&](int r, int c) { return rows * columns == 1 || (r + c) % 5 != 2; });
    RobustFilterReport report;
    const std::vector<double> r = robust(m, 1e-9, &report);
    expectMapNear(m, r, std::vector<double>(r.size(), 0.0), 0.0);
    EXPECT_TRUE(report.converged);
  }
}

// Two fifths of the map a checkerboard of spikes +h and -h/2: every residual
// there is an outlier, so its windows lose all their weight and keep the
// previous mean, about h/4 (the Gaussian's), never NaN. The plateau beside it
// keeps its own level. Reaches of 10 nodes (directly), 30 (by FFT) and 80
// (blocks of 3 x 3, whose windows reach a few blocks further: the margin).
TEST(RobustGaussianFilter, WindowsOfOutliersOnlyKeepThePreviousMean) {
  const double h = 5 * kUm, sigma = 0.05 * kUm;
  const int rows = 400, columns = 100, spiked = 160;
  std::mt19937 rng(9);
  std::normal_distribution<double> noise(0.0, sigma);
  const Map m = graniq_test::makeTestMap(
      rows, columns, kUm, kUm,
      [&](int r, int c) { return r < spiked ? ((r + c) % 2 == 0 ? h : -0.5 * h) : noise(rng); }, nullptr);
  for (int reach : {10, 30, 80}) {
    SCOPED_TRACE(reach);
    const std::vector<double> r = robust(m, 2 * reach * kUm);
    const int margin = reach + reach / 8;
    for (int row = 0; row < rows; ++row) {
      for (int c = 0; c < columns; ++c) {
        const std::size_t i = static_cast<std::size_t>(row) * columns + c;
        ASSERT_TRUE(std::isfinite(r[i])) << "row " << row << ", column " << c;
        if (row + margin < spiked) ASSERT_NEAR(m.z[i] - r[i], 0.25 * h, 0.05 * h) << "row " << row << ", column " << c;
        if (row - margin >= spiked) ASSERT_NEAR(r[i], 0.0, 6 * sigma) << "row " << row << ", column " << c;
      }
    }
  }
}

// Heights, spacing and cut-off times 2^k: the residual times 2^k, bit for
// bit; every length times 1000: the same to rounding.
TEST(RobustGaussianFilter, GivesTheSameResultInAnyUnit) {
  const PlateauCase& c = kPlateauCases[1];
  const Plateau p = scratchedPlateau(c.rows, c.columns, c.mask);
  const std::vector<double> base = robust(p.map, c.cutoff);
  for (double factor : {std::ldexp(1.0, -30), std::ldexp(1.0, 12), 1000.0}) {
    SCOPED_TRACE(factor);
    Map scaled = p.map;
    scaled.dx *= factor;
    scaled.dy *= factor;
    for (double& z : scaled.z) z *= factor;
    std::vector<double> r = robust(scaled, c.cutoff * factor);
    for (double& v : r) v /= factor;
    if (factor == 1000.0) {
      expectMapNear(p.map, r, base, 1e-9 * p.sigma);
    } else {
      EXPECT_EQ(graniq_test::bitsOf(r), graniq_test::bitsOf(base));
    }
  }
}

TEST(RobustGaussianFilter, IsBitIdenticalWhateverTheThreadCount) {
  for (const PlateauCase& c : kPlateauCases) {
    SCOPED_TRACE(c.name);
    const Plateau p = scratchedPlateau(c.rows, c.columns, c.mask);
    const auto runs = graniq_test::underThreadCounts([&] { return graniq_test::bitsOf(robust(p.map, c.cutoff)); });
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(runs[0], runs[2]);
  }
}

TEST(RobustGaussianFilter, MayWriteOverTheHeightsItReads) {
  const PlateauCase& c = kPlateauCases[1];
  const Plateau p = scratchedPlateau(c.rows, c.columns, c.mask);
  std::vector<double> in_place = p.map.z;
  graniq::HeightMapView v = p.map.view();
  v.heights = in_place.data();
  graniq::mapRobustGaussianFilter(v, c.cutoff, in_place);
  EXPECT_EQ(graniq_test::bitsOf(in_place), graniq_test::bitsOf(robust(p.map, c.cutoff)));
}

// The cap counts the Gaussian surface and the exact last one: two surfaces
// leave no approximate iteration and report no convergence.
TEST(RobustGaussianFilter, StopsAtTheCap) {
  const PlateauCase& c = kPlateauCases[0];
  const Plateau p = scratchedPlateau(c.rows, c.columns, c.mask);
  for (int cap : {2, 3, 4}) {
    RobustFilterSettings settings;
    settings.max_iterations = cap;
    settings.settled_fraction = 0.0;
    RobustFilterReport report;
    robust(p.map, c.cutoff, &report, settings);
    EXPECT_EQ(report.iterations, cap);
    EXPECT_FALSE(report.converged);
  }
}

struct RefusalCase {
  const char* name;
  std::function<void(Map&, graniq::HeightMapView&, double& cutoff, RobustFilterSettings&)> spoil;
  graniq::ErrorCode code;
  const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RobustGaussianFilterRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RobustGaussianFilterRefuses, WithTheFieldAndItsValue) {
  Map m = graniq_test::makeTestMap(
      12, 10, kUm, kUm, [](int r, int c) { return 1e-7 * (r + c); }, [](int r, int) { return r != 3; });
  graniq::HeightMapView v = m.view();
  double cutoff = 1e-5;
  RobustFilterSettings settings;
  GetParam().spoil(m, v, cutoff, settings);
  std::vector<double> out;
  const graniq_test::Failure f =
      graniq_test::failureOf([&] { graniq::mapRobustGaussianFilter(v, cutoff, out, nullptr, settings); });
  EXPECT_EQ(f.code, static_cast<int>(GetParam().code)) << f.text;
  EXPECT_THAT(f.text, ::testing::HasSubstr(GetParam().message));
}

using Settings = RobustFilterSettings;
INSTANTIATE_TEST_SUITE_P(
    Inputs, RobustGaussianFilterRefuses,
    ::testing::Values(
        RefusalCase{"ZeroCutoff", [](Map&, graniq::HeightMapView&, double& f, Settings&) { f = 0; }, ErrorCode::Option,
                    "mapRobustGaussianFilter: cutoff must be positive and finite, got 0"},
        RefusalCase{"NaNCutoff", [](Map&, graniq::HeightMapView&, double& f, Settings&) { f = kNaN; },
                    ErrorCode::Option, "got nan"},
        RefusalCase{"WeightsOutOfRange", [](Map&, graniq::HeightMapView&, double& f, Settings&) { f = 1e-160; },
                    ErrorCode::Filter, "cut-off 1e-160 m at spacing 1e-06 m cannot be formed"},
        RefusalCase{"OneIteration", [](Map&, graniq::HeightMapView&, double&, Settings& s) { s.max_iterations = 1; },
                    ErrorCode::Option, "settings.max_iterations must be at least 2, got 1"},
        RefusalCase{"NegativeFraction",
                    [](Map&, graniq::HeightMapView&, double&, Settings& s) { s.settled_fraction = -0.5; },
                    ErrorCode::Option, "settings.settled_fraction must be finite and at least 0, got -0.5"},
        RefusalCase{"NaNFraction",
                    [](Map&, graniq::HeightMapView&, double&, Settings& s) { s.settled_fraction = kNaN; },
                    ErrorCode::Option, "settings.settled_fraction must be finite and at least 0, got nan"},
        RefusalCase{"NullHeights", [](Map&, graniq::HeightMapView& v, double&, Settings&) { v.heights = nullptr; },
                    ErrorCode::Input, "map.heights is null"},
        RefusalCase{"ZeroDx", [](Map&, graniq::HeightMapView& v, double&, Settings&) { v.dx = 0; }, ErrorCode::Input,
                    "map.dx must be positive and finite, got 0"},
        RefusalCase{"NoValidNode",
                    [](Map& m, graniq::HeightMapView&, double&, Settings&) {
                      std::fill(m.valid.begin(), m.valid.end(), 0);
                    },
                    ErrorCode::Input, "marks no node as valid"},
        RefusalCase{"NaNAtAValidNode", [](Map& m, graniq::HeightMapView&, double&, Settings&) { m.z[5] = kNaN; },
                    ErrorCode::Input,
                    "mapRobustGaussianFilter: map.heights at row 0, column 5 is nan at a valid node"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace
