#include "roughness/grid_pairs.h"

#include "core_test_common.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using graniq::GridCoordinates;
using graniq::LagBins;
using graniq::PairVectors;
using graniq::RowPairs;
using graniq::WindowOffset;

constexpr double kSpacing = 2e-4;  // metres

// The row's pairs summed plainly: offset after offset, columns in increasing
// order, the pairs of the offset's own lag summed apart and added once.
void plainRowPairs(const GridCoordinates& g, const LagBins<double>& bins, int row, int height,
                   const std::vector<WindowOffset>& offsets, std::vector<double>& sums, std::vector<double>& counts) {
  const int W = g.width;
  for (const WindowOffset& o : offsets) {
    if (row + o.b < 0 || row + o.b >= height) continue;
    double ownSum = 0.0, ownCount = 0.0;
    for (int c = std::max(0, -o.a); c < std::min(W, W - o.a); ++c) {
      const std::size_t i = static_cast<std::size_t>(row) * W + c;
      const std::size_t j = static_cast<std::size_t>(row + o.b) * W + c + o.a;
      const double dx = g.x[i] - g.x[j], dy = g.y[i] - g.y[j];
      const float dz_f = g.z[i] - g.z[j];
      const double dz = dz_f, diff = dz_f * 1000.0f;
      const int k = bins.lagOf(dz * dz + (dy * dy + dx * dx), o.guess);
      if (k == o.guess) {
        ownSum += diff * diff;
        ownCount += 1.0;
      } else if (k >= 0) {
        sums[k] += 2.0 * (diff * diff);
        counts[k] += 2.0;
      }
    }
    sums[o.guess] += 2.0 * ownSum;
    counts[o.guess] += 2.0 * ownCount;
  }
}

// The half window the grid variogram visits: offsets after (0, 0), column offset first.
std::vector<WindowOffset> halfWindow(int K, double lagWidth) {
  const double reach = K * lagWidth;
  const int e = static_cast<int>(std::ceil(reach / kSpacing));
  std::vector<WindowOffset> offsets;
  for (int a = 0; a <= e; ++a) {
    for (int b = a == 0 ? 1 : -e; b <= e; ++b) {
      const double planar = std::hypot(a * kSpacing, b * kSpacing);
      if (planar <= reach) offsets.push_back({a, b, std::min(static_cast<int>(planar / lagWidth), K - 1)});
    }
  }
  return offsets;
}

struct RowCase {
  const char* name;
  int width, height, lags;
  double lagWidth, amplitude;  // metres
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class RowPairSums : public ::testing::TestWithParam<RowCase> {};

// Every accumulator, bit for bit, for both vector widths: the order of the
// additions is the loop's contract, and the variogram's repeatability rests on it.
TEST_P(RowPairSums, EqualThePlainLoopBitForBit) {
  const RowCase& c = GetParam();
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> height(-c.amplitude, c.amplitude);
  const auto cloud = graniq_test::makeGrid(c.width, c.height, kSpacing, [&](int, int) { return height(rng); });
  cloud->at(c.width / 2, c.height / 2).z = std::numeric_limits<float>::quiet_NaN();
  cloud->at(c.width - 1, 0).z = std::numeric_limits<float>::infinity();
  const GridCoordinates grid(*cloud);
  const LagBins<double> bins(c.lags, c.lagWidth);
  const std::vector<WindowOffset> offsets = halfWindow(c.lags, c.lagWidth);

  RowPairs widest(grid, bins, offsets, PairVectors::Widest), baseline(grid, bins, offsets, PairVectors::Baseline);
  double pairs = 0.0;
  for (int row = 0; row < c.height; ++row) {
    std::vector<double> sums(c.lags, 0.0), counts(c.lags, 0.0);
    plainRowPairs(grid, bins, row, c.height, offsets, sums, counts);
    for (RowPairs* pairs : {&widest, &baseline}) {
      std::vector<double> s(c.lags, 0.0), n(c.lags, 0.0);
      pairs->add(row, c.height, s.data(), n.data());
      ASSERT_EQ(s, sums) << "row " << row << (pairs == &widest ? ", widest" : ", baseline");
      ASSERT_EQ(n, counts) << "row " << row << (pairs == &widest ? ", widest" : ", baseline");
    }
    for (int k = 0; k < c.lags; ++k) pairs += counts[k];
  }
  EXPECT_GT(pairs, 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RowPairSums,
    ::testing::Values(
        // Heights as steep as a lag carry many pairs out of their planar lag;
        // 301 columns make two full blocks of columns and a partial one.
        RowCase{"SteepHeightsOverSeveralColumnBlocks", 301, 9, 10, kSpacing, 4e-4},
        RowCase{"LagsNarrowerThanTheSpacing", 150, 8, 12, 0.3 * kSpacing, 1e-4},
        RowCase{"FewWideLags", 40, 30, 3, 2.5 * kSpacing, 5e-6}),
    [](const testing::TestParamInfo<RowCase>& info) { return info.param.name; });

}  // namespace
