#include "conditioning/map_islands.h"

#include "map_test_common.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using graniq::ErrorCode;
using Mask = std::function<bool(int r, int c)>;
using Flags = std::vector<std::uint8_t>;

Flags flagsOf(int rows, int columns, const Mask& mask) {
  Flags f;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) f.push_back(mask(r, c) ? 1 : 0);
  }
  return f;
}

// The islands as written: regions by flood fill over the 8 neighbours, those
// under the limit cleared except the first of the largest.
Flags plainIslandRemoval(Flags valid, int rows, int columns, double share) {
  std::vector<int> label(valid.size(), -1);
  std::vector<std::vector<int>> regions;
  for (int start = 0; start < rows * columns; ++start) {
    if (!valid[start] || label[start] >= 0) continue;
    regions.emplace_back();
    std::vector<int> stack{start};
    label[start] = static_cast<int>(regions.size()) - 1;
    while (!stack.empty()) {
      const int i = stack.back();
      stack.pop_back();
      regions.back().push_back(i);
      for (int dr = -1; dr <= 1; ++dr) {
        for (int dc = -1; dc <= 1; ++dc) {
          const int r = i / columns + dr, c = i % columns + dc;
          if (r < 0 || r >= rows || c < 0 || c >= columns) continue;
          const int j = r * columns + c;
          if (valid[j] && label[j] < 0) {
            label[j] = label[i];
            stack.push_back(j);
          }
        }
      }
    }
  }
  const double limit = share * static_cast<double>(std::count(valid.begin(), valid.end(), 1));
  std::size_t largest = 0;
  for (std::size_t k = 1; k < regions.size(); ++k) {
    if (regions[k].size() > regions[largest].size()) largest = k;
  }
  for (std::size_t k = 0; k < regions.size(); ++k) {
    if (k == largest || static_cast<double>(regions[k].size()) >= limit) continue;
    for (int i : regions[k]) valid[i] = 0;
  }
  return valid;
}

graniq::RemovedIslands removeIslands(Flags& valid, int rows, int columns, double share = graniq::kDefaultIslandShare) {
  return graniq::removeIslands(valid, rows, columns, share);
}

// A part (a disk of radius 40 in a 100 x 120 map, 5 000 nodes and more), stray
// pixels and small patches around it, one pixel touching it diagonally.
bool partWithStrays(int r, int c) {
  if (std::hypot(r - 50, c - 55) < 40.0) return true;
  if ((r == 2 && c == 3) || (r == 97 && c == 118) || (r == 0 && c == 119)) return true;  // single pixels
  if (r >= 5 && r < 7 && c >= 100 && c < 102) return true;                              // a 2 x 2 patch
  if (r >= 90 && r < 93 && c == 5) return true;                                         // a short line
  return r == 10 && c == 64;  // touches the disk's (11, 63) diagonally
}

TEST(Islands, StrayPixelsAndSmallPatchesDetachedFromThePartGo) {
  Flags valid = flagsOf(100, 120, partWithStrays);
  const Flags expected = flagsOf(100, 120, [](int r, int c) {
    return std::hypot(r - 50, c - 55) < 40.0 || (r == 10 && c == 64);
  });
  const graniq::RemovedIslands removed = removeIslands(valid, 100, 120);
  EXPECT_EQ(valid, expected);
  EXPECT_EQ(removed.regions, 5u);
  EXPECT_EQ(removed.nodes, 10u);
}

// The part cut in two by a dropout band keeps both halves, and so does a part
// whose halves touch only at a corner.
TEST(Islands, TwoLargeHalvesOfAPartBothStay) {
  const Mask band = [](int r, int) { return r < 40 || r > 44; };
  Flags valid = flagsOf(90, 60, band);
  EXPECT_EQ(removeIslands(valid, 90, 60).nodes, 0u);
  EXPECT_EQ(valid, flagsOf(90, 60, band));
  // Two blocks of 400 nodes: apart, either would be under 60 % of 800.
  Flags corners = flagsOf(40, 40, [](int r, int c) { return (r < 20) == (c < 20); });
  EXPECT_EQ(removeIslands(corners, 40, 40, 0.6).regions, 0u) << "8-connected through the corner: one region";
}

TEST(Islands, AMapOfNothingButIslandsKeepsItsLargest) {
  // Single pixels two apart, and a pair: the pair is the largest.
  Flags valid = flagsOf(10, 10, [](int r, int c) { return (r % 2 == 0 && c % 2 == 0) || (r == 9 && c == 8); });
  EXPECT_EQ(valid[9 * 10 + 8], 1);
  const graniq::RemovedIslands removed = removeIslands(valid, 10, 10, 0.5);
  EXPECT_EQ(removed.regions, 24u);
  EXPECT_EQ(std::count(valid.begin(), valid.end(), 1), 2) << "the pair (8, 8), (9, 8)";
  EXPECT_EQ(valid[8 * 10 + 8], 1);
  // Of equal largest ones, the first in row-major order stays.
  Flags equal = flagsOf(10, 10, [](int r, int c) { return r % 3 == 0 && c % 3 == 0; });
  removeIslands(equal, 10, 10, 1.0);
  EXPECT_EQ(std::count(equal.begin(), equal.end(), 1), 1);
  EXPECT_EQ(equal[0], 1);
}

// A region of exactly the limit stays; one node fewer goes.
TEST(Islands, TheLimitIsAStrictShareOfTheValidNodes) {
  // 990 nodes in the part, a region of 10: limit 10 at 1 %, 10.0001 just above.
  const Mask mask = [](int r, int c) { return r < 33 || (r == 35 && c < 10); };
  Flags at_limit = flagsOf(36, 30, mask);
  ASSERT_EQ(std::count(at_limit.begin(), at_limit.end(), 1), 1000);
  EXPECT_EQ(removeIslands(at_limit, 36, 30, 0.01).nodes, 0u);
  Flags above = flagsOf(36, 30, mask);
  EXPECT_EQ(removeIslands(above, 36, 30, 0.0100001).nodes, 10u);
  Flags off = flagsOf(36, 30, mask);
  EXPECT_EQ(removeIslands(off, 36, 30, 0.0).nodes, 0u);
}

struct RandomCase {
  const char* name;
  int rows, columns;
  double density;  // share of valid nodes
  double share;
};

void PrintTo(const RandomCase& c, std::ostream* os) { *os << c.name; }

class IslandsOnRandomMasks : public ::testing::TestWithParam<RandomCase> {};

// Random masks about the percolation threshold (many regions of every size,
// joined through long detours) against a plain flood fill.
TEST_P(IslandsOnRandomMasks, MatchAFloodFill) {
  const RandomCase& c = GetParam();
  std::mt19937 rng(17);
  std::bernoulli_distribution on(c.density);
  Flags valid(static_cast<std::size_t>(c.rows) * c.columns);
  for (auto& v : valid) v = on(rng) ? 1 : 0;
  const Flags expected = plainIslandRemoval(valid, c.rows, c.columns, c.share);
  const graniq::RemovedIslands removed = removeIslands(valid, c.rows, c.columns, c.share);
  EXPECT_EQ(valid, expected);
  EXPECT_GT(removed.regions, 0u);
}

INSTANTIATE_TEST_SUITE_P(Masks, IslandsOnRandomMasks,
                         ::testing::Values(RandomCase{"Sparse", 80, 90, 0.25, 0.01},
                                           RandomCase{"NearPercolation", 150, 130, 0.41, 0.002},
                                           RandomCase{"Dense", 120, 120, 0.6, 0.001},
                                           RandomCase{"OneRow", 1, 300, 0.7, 0.05},
                                           RandomCase{"OneColumn", 300, 1, 0.7, 0.05}),
                         [](const testing::TestParamInfo<RandomCase>& info) { return info.param.name; });

struct RefusalCase {
  const char* name;
  std::size_t rows, columns, flags;
  double share;
  ErrorCode code;
  const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class IslandsRefuse : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(IslandsRefuse, WithTheArgumentAndItsValue) {
  const RefusalCase& c = GetParam();
  Flags valid(c.flags, 1);
  valid[0] = 0;
  const Flags before = valid;
  const graniq_test::Failure f =
      graniq_test::failureOf([&] { graniq::removeIslands(valid, c.rows, c.columns, c.share); });
  EXPECT_EQ(f.code, static_cast<int>(c.code)) << f.text;
  EXPECT_THAT(f.text, ::testing::HasSubstr(c.message));
  EXPECT_EQ(valid, before);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, IslandsRefuse,
    ::testing::Values(
        RefusalCase{"NegativeShare", 3, 4, 12, -0.1, ErrorCode::Option,
                    "removeIslands: share of the valid nodes below which a region is an island must be 0 to 1, "
                    "got -0.1"},
        RefusalCase{"ShareAboveOne", 3, 4, 12, 1.5, ErrorCode::Option, "got 1.5"},
        RefusalCase{"NaNShare", 3, 4, 12, std::nan(""), ErrorCode::Option, "got nan"},
        RefusalCase{"FlagsOfAnotherShape", 3, 4, 13, 0.1, ErrorCode::Input,
                    "removeIslands: valid holds 13 flags for 3 rows x 4 columns"},
        RefusalCase{"NoColumns", 3, 0, 12, 0.1, ErrorCode::Input, "removeIslands: map is empty (3 rows x 0 columns)"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

}  // namespace
