#include "conditioning/map_outliers.h"

#include "core_test_common.h"
#include "map_test_common.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using graniq::ErrorCode;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kSigma = 1e-8;  // the noise's standard deviation, metres

// A map owned by the test, every flag present.
struct Map {
  std::size_t rows = 0, columns = 0;
  std::vector<double> z;
  std::vector<std::uint8_t> valid;
  std::size_t at(std::size_t r, std::size_t c) const { return r * columns + c; }
};

using Height = std::function<double(int r, int c)>;
using Mask = std::function<bool(int r, int c)>;

// Gaussian noise of kSigma plus `surface`, NaN where `mask` says invalid.
Map noisyMap(int rows, int columns, const Height& surface, const Mask& mask = nullptr, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, kSigma);
  Map m{static_cast<std::size_t>(rows), static_cast<std::size_t>(columns), {}, {}};
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const double z = surface(r, c) + noise(rng);
      const bool ok = !mask || mask(r, c);
      m.z.push_back(ok ? z : kNaN);
      m.valid.push_back(ok ? 1 : 0);
    }
  }
  return m;
}

std::set<std::size_t> spikesOf(Map m, double threshold = graniq::kDefaultSpikeThreshold) {
  const std::vector<std::uint8_t> before = m.valid;
  const std::size_t removed = graniq::removeSpikes(m.z, m.valid, m.rows, m.columns, threshold);
  std::set<std::size_t> found;
  for (std::size_t i = 0; i < m.valid.size(); ++i) {
    if (before[i] != 0 && m.valid[i] == 0) found.insert(i);
    EXPECT_FALSE(before[i] == 0 && m.valid[i] != 0) << "node " << i << " made valid";
  }
  EXPECT_EQ(removed, found.size());
  return found;
}

// A waviness and a tilt of ten noise deviations a pixel: a node at the map's
// edge or at a gap sees its neighbours on one side only, all higher or lower.
double wavyTilt(int r, int c) { return kSigma * (10.0 * c - 4.0 * r + 20.0 * std::sin(0.15 * c) * std::cos(0.11 * r)); }

// A hole of radius 3 around (30, 66), and the map's last column missing from row 50 down.
bool holes(int r, int c) { return std::hypot(r - 30, c - 66) > 3.0 && !(r >= 50 && c == 79); }

// Spikes and small clusters, up and down, in the interior, at the edges and
// corners (a corner node has 3 neighbours) and at the gaps: (row, column,
// height in noise deviations).
struct Spike {
  int r, c;
  double height;
};

const std::vector<Spike> kSpikes = {
    {10, 10, 30},   {20, 50, -200}, {30, 30, 1e4},                   // single, interior
    {0, 40, 50},    {40, 0, -50},   {0, 0, 80},    {63, 0, -40},     // edges and corners
    {50, 10, 60},   {50, 11, 40},                                    // a pair
    {15, 60, -100}, {15, 61, -100}, {16, 61, -100},                  // an L of three
    {5, 20, 70},    {6, 20, 70},    {7, 20, 70},                     // a line of three
    {40, 40, 300},  {40, 41, 300},  {41, 40, 300},  {41, 41, 300},   // a 2 x 2 block
    {30, 62, 45},   {26, 66, -45},  {49, 78, 60},                    // at the gaps
};

Map spikedMap(double scale = 1.0) {
  Map m = noisyMap(64, 80, wavyTilt, holes, 7);
  for (const Spike& s : kSpikes) m.z[m.at(s.r, s.c)] += s.height * kSigma;
  for (double& z : m.z) z *= scale;
  return m;
}

std::set<std::size_t> spikeNodes(const Map& m) {
  std::set<std::size_t> nodes;
  for (const Spike& s : kSpikes) nodes.insert(m.at(s.r, s.c));
  return nodes;
}

TEST(Spikes, FindsSinglesAndSmallClustersUpAndDownAtEdgesAndGaps) {
  const Map m = spikedMap();
  EXPECT_EQ(spikesOf(m), spikeNodes(m));
}

// Heights in any unit: a power of two, whatever the exponent, finds the same nodes.
TEST(Spikes, FindsTheSameNodesInAnyUnit) {
  const Map m = spikedMap();
  for (int exponent : {-40, -9, 9, 40}) {
    EXPECT_EQ(spikesOf(spikedMap(std::ldexp(1.0, exponent))), spikeNodes(m)) << "heights x 2^" << exponent;
  }
}

TEST(Spikes, RepeatAtAnyThreadCount) {
  const Map m = noisyMap(300, 301, wavyTilt, holes, 3);
  Map spiked = m;
  for (std::size_t i = 17; i < spiked.z.size(); i += 997) spiked.z[i] += 50 * kSigma;
  const auto runs = graniq_test::underThreadCounts([&] { return spikesOf(spiked); });
  EXPECT_EQ(runs[0], runs[1]);
  EXPECT_EQ(runs[0], runs[2]);
  EXPECT_GE(runs[0].size(), 80u);
}

// A node that hangs on by fewer than 3 of its 8 neighbours is judged against
// its 5 x 5 window: a pair hanging off the part's edge by a corner, far below
// it, goes. A stray pixel with fewer than 3 valid nodes in its window is not
// judged: it is an island's matter.
TEST(Spikes, JudgeANodeThatHangsOnByACornerAgainstItsWindow) {
  Map m = noisyMap(20, 20, wavyTilt, [](int r, int c) {
    return (r < 10 && !(r == 9 && (c == 6 || c == 7))) || (r == 10 && c == 7) || (r == 11 && c == 8) ||
           (r == 16 && c == 15);
  });
  for (const auto& [r, c] : {std::pair{10, 7}, std::pair{11, 8}, std::pair{16, 15}}) m.z[m.at(r, c)] -= 1e3 * kSigma;
  EXPECT_EQ(spikesOf(m), (std::set<std::size_t>{m.at(10, 7), m.at(11, 8)}));
}

struct FeatureCase {
  const char* name;
  Height feature;  // added to the noise
};

void PrintTo(const FeatureCase& c, std::ostream* os) { *os << c.name; }

double gaussianBump(int r, int c, double r0, double c0, double sigma, double height) {
  return height * kSigma * std::exp(-((r - r0) * (r - r0) + (c - c0) * (c - c0)) / (2.0 * sigma * sigma));
}

FeatureCase bump(const char* name, double sigma, double height) {
  return {name, [=](int r, int c) { return gaussianBump(r, c, 31.3, 30.6, sigma, height); }};
}

// A ridge (a groove when negative) of Gaussian section, along x or along the diagonal.
FeatureCase ridge(const char* name, double sigma, double height, bool diagonal) {
  return {name, [=](int r, int c) {
            const double across = diagonal ? (r - c) / std::sqrt(2.0) : r - 30.4;
            return height * kSigma * std::exp(-across * across / (2.0 * sigma * sigma));
          }};
}

const FeatureCase kFeatures[] = {
    bump("BumpSigma1", 1.0, 1e2),
    bump("BumpSigma1Tall", 1.0, 1e6),
    bump("PitSigma1Deep", 1.0, -1e6),
    bump("BumpSigma1_5", 1.5, 1e4),
    bump("PitSigma1_5", 1.5, -1e4),
    bump("BumpSigma3Tall", 3.0, 1e6),
    ridge("RidgeSigma1", 1.0, 1e5, false),
    ridge("GrooveSigma1", 1.0, -1e5, false),
    ridge("DiagonalGrooveSigma1_5", 1.5, -1e5, true),
    ridge("RidgeSigma2Diagonal", 2.0, 1e5, true),
    {"StepAlongX", [](int r, int) { return r >= 32 ? 1e4 * kSigma : 0.0; }},
    {"StepAlongY", [](int, int c) { return c >= 20 ? -1e4 * kSigma : 0.0; }},
    {"DiagonalStep", [](int r, int c) { return r + c >= 60 ? 1e4 * kSigma : 0.0; }},
    {"RaisedSquare", [](int r, int c) { return r >= 20 && r < 30 && c >= 20 && c < 30 ? 1e4 * kSigma : 0.0; }},
    {"SunkenThreeByThree", [](int r, int c) { return r >= 20 && r < 23 && c >= 40 && c < 43 ? -1e4 * kSigma : 0.0; }},
    {"RaisedTwoByThree", [](int r, int c) { return r >= 20 && r < 22 && c >= 40 && c < 43 ? 1e4 * kSigma : 0.0; }},
};

class SmoothFeatures : public ::testing::TestWithParam<FeatureCase> {};

// Bumps, pits, ridges and grooves a pixel or more wide, however tall, step
// edges and blocks of five pixels and more are the surface: none is a spike.
TEST_P(SmoothFeatures, AreNeverSpikes) {
  const FeatureCase& c = GetParam();
  const Map m = noisyMap(64, 64, c.feature, nullptr, 5);
  const std::set<std::size_t> found = spikesOf(m);
  EXPECT_TRUE(found.empty()) << found.size() << " spikes, the first at row " << *found.begin() / 64 << ", column "
                             << *found.begin() % 64;
}

INSTANTIATE_TEST_SUITE_P(Features, SmoothFeatures, ::testing::ValuesIn(kFeatures),
                         [](const testing::TestParamInfo<FeatureCase>& info) { return info.param.name; });

// A clean map loses next to nothing: white noise and a correlated rough
// surface (noise smoothed over 3 x 3), with dropouts.
TEST(Spikes, TakeNextToNothingFromACleanMap) {
  const Mask dropouts = [](int r, int c) { return (r * 7919 + c * 104729) % 50 != 3; };
  const Map white = noisyMap(512, 512, [](int, int) { return 0.0; }, dropouts, 21);
  EXPECT_LE(spikesOf(white).size(), 26u) << "a ten-thousandth";
  Map smooth = white;
  for (std::size_t r = 1; r + 1 < smooth.rows; ++r) {
    for (std::size_t c = 1; c + 1 < smooth.columns; ++c) {
      double sum = 0.0;
      for (int dr = -1; dr <= 1; ++dr) {
        for (int dc = -1; dc <= 1; ++dc) {
          const double z = white.z[white.at(r + dr, c + dc)];
          sum += std::isnan(z) ? 0.0 : z;
        }
      }
      if (smooth.valid[smooth.at(r, c)]) smooth.z[smooth.at(r, c)] = sum;
    }
  }
  EXPECT_LE(spikesOf(smooth).size(), 26u);
}

// Heights on a few levels (an instrument's integer counts): one-level and
// two-level steps are no spikes, a count far off is.
TEST(Spikes, OnQuantisedHeightsStandAgainstTheQuantum) {
  constexpr double kLevel = 1e-9;
  std::mt19937 rng(4);
  std::bernoulli_distribution rare(0.03);
  Map flat = noisyMap(60, 60, [](int, int) { return 0.0; });
  for (double& z : flat.z) z = rare(rng) ? kLevel : 0.0;
  EXPECT_TRUE(spikesOf(flat).empty()) << "a flat map with a few one-level counts";
  Map counts = noisyMap(60, 60, [](int r, int c) { return 0.02 * kSigma * (r + c); });
  for (double& z : counts.z) z = std::round(z / (5 * kLevel)) * kLevel;  // about 2 levels of noise
  EXPECT_TRUE(spikesOf(counts).empty()) << "a tilted map of counts";
  counts.z[counts.at(30, 30)] += 40 * kLevel;
  counts.z[counts.at(0, 12)] -= 40 * kLevel;
  EXPECT_EQ(spikesOf(counts), (std::set<std::size_t>{counts.at(0, 12), counts.at(30, 30)}));
}

// A lower threshold finds more, never fewer; 0 finds none.
TEST(Spikes, GrowInNumberAsTheThresholdFalls) {
  const Map m = spikedMap();
  std::set<std::size_t> previous;
  for (double threshold : {1e4, 100.0, 12.0, 6.0, 4.0, 3.0}) {
    const std::set<std::size_t> found = spikesOf(m, threshold);
    EXPECT_TRUE(std::includes(found.begin(), found.end(), previous.begin(), previous.end())) << threshold;
    previous = found;
  }
  EXPECT_GE(previous.size(), kSpikes.size());
  EXPECT_TRUE(spikesOf(m, 0.0).empty());
}

// A part of 36 x 40 nodes with a tail of two pixels below it, (36, 5) and
// (37, 5), the first a spike; and a patch of 3 x 3 apart from the part. With
// the spike gone the tail's last pixel is an island too.
TEST(Outliers, TakeTheSpikesThenTheIslandsOfWhatRemains) {
  Map m = noisyMap(40, 40, [](int, int) { return 0.0; }, [](int r, int c) {
    return r < 36 || ((r == 36 || r == 37) && c == 5) || (r >= 37 && c >= 30 && c < 33);
  });
  m.z[m.at(36, 5)] += 1e3 * kSigma;
  const double share = 0.01;  // 14.5 of the 1450 nodes left

  Map both = m;
  const graniq::OutlierCounts counts =
      graniq::removeOutliers(both.z, both.valid, 40, 40, {graniq::kDefaultSpikeThreshold, share});
  EXPECT_EQ(counts.spikes, 1u);
  EXPECT_EQ(counts.island_regions, 2u);
  EXPECT_EQ(counts.islands, 10u);
  EXPECT_EQ(both.valid[both.at(37, 5)], 0);

  Map islands_only = m;
  const graniq::OutlierCounts only = graniq::removeOutliers(islands_only.z, islands_only.valid, 40, 40, {0.0, share});
  EXPECT_EQ(only.spikes, 0u);
  EXPECT_EQ(only.island_regions, 1u) << "the tail hangs on to the part";
  EXPECT_EQ(only.islands, 9u);

  Map spikes_only = m;
  const graniq::OutlierCounts spikes =
      graniq::removeOutliers(spikes_only.z, spikes_only.valid, 40, 40, {graniq::kDefaultSpikeThreshold, 0.0});
  EXPECT_EQ(spikes.spikes, 1u);
  EXPECT_EQ(spikes.island_regions, 0u);
}

struct RefusalCase {
  const char* name;
  double threshold;
  std::function<void(Map&)> spoil;
  ErrorCode code;
  const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class SpikesRefuse : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SpikesRefuse, WithTheArgumentAndItsValue) {
  const RefusalCase& c = GetParam();
  Map m = noisyMap(4, 5, [](int, int) { return 0.0; });
  m.z[7] += 1e3 * kSigma;
  if (c.spoil) c.spoil(m);
  const std::vector<std::uint8_t> before = m.valid;
  const graniq_test::Failure f =
      graniq_test::failureOf([&] { graniq::removeSpikes(m.z, m.valid, m.rows, m.columns, c.threshold); });
  EXPECT_EQ(f.code, static_cast<int>(c.code)) << f.text;
  EXPECT_THAT(f.text, ::testing::HasSubstr(c.message));
  EXPECT_EQ(m.valid, before) << "refused before clearing";
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, SpikesRefuse,
    ::testing::Values(
        RefusalCase{"NegativeThreshold", -1.0, nullptr, ErrorCode::Option,
                    "removeSpikes: spike threshold must be positive and finite (0: off), got -1"},
        RefusalCase{"NaNThreshold", kNaN, nullptr, ErrorCode::Option, "got nan"},
        RefusalCase{"InfiniteThreshold", std::numeric_limits<double>::infinity(), nullptr, ErrorCode::Option,
                    "got inf"},
        RefusalCase{"FlagsOfAnotherShape", 6.0, [](Map& m) { m.valid.push_back(1); }, ErrorCode::Input,
                    "removeSpikes: valid holds 21 flags for 4 rows x 5 columns"},
        RefusalCase{"HeightsOfAnotherShape", 6.0, [](Map& m) { m.z.pop_back(); }, ErrorCode::Input,
                    "removeSpikes: heights hold 19 values for 4 rows x 5 columns"},
        RefusalCase{"NaNAtAValidNode", 6.0, [](Map& m) { m.z[13] = kNaN; }, ErrorCode::Input,
                    "removeSpikes: heights at row 2, column 3 is nan at a valid node"},
        RefusalCase{"EmptyMap", 6.0, [](Map& m) { m.rows = 0; }, ErrorCode::Input,
                    "removeSpikes: map is empty (0 rows x 5 columns)"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(Outliers, CheckBothSettingsBeforeClearingAnything) {
  Map m = noisyMap(8, 8, [](int, int) { return 0.0; });
  m.z[m.at(4, 4)] += 1e3 * kSigma;
  const std::vector<std::uint8_t> before = m.valid;
  const graniq_test::Failure f =
      graniq_test::failureOf([&] { graniq::removeOutliers(m.z, m.valid, 8, 8, {6.0, 1.5}); });
  EXPECT_EQ(f.code, static_cast<int>(ErrorCode::Option)) << f.text;
  EXPECT_THAT(f.text, ::testing::HasSubstr("removeOutliers: island share must be 0 to 1, got 1.5"));
  EXPECT_EQ(m.valid, before);
}

}  // namespace
