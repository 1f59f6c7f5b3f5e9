#include "filter/map_gaussian_sums.h"

#include "filter/gaussian_kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using graniq::ConvolutionMethod;
using graniq::MapGaussianSums;

struct Sums {
  std::vector<double> values, weights;
};

// Both sums at every node, the areal window as written.
Sums directSums(const std::vector<double>& v, const std::vector<double>& w, int rows, int columns,
                const std::vector<double>& px, const std::vector<double>& py) {
  const int hx = static_cast<int>(px.size()) - 1, hy = static_cast<int>(py.size()) - 1;
  Sums s{std::vector<double>(v.size()), std::vector<double>(v.size())};
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      double value = 0.0, weight = 0.0;
      for (int dr = std::max(-hy, -r); dr <= std::min(hy, rows - 1 - r); ++dr) {
        for (int dc = std::max(-hx, -c); dc <= std::min(hx, columns - 1 - c); ++dc) {
          const std::size_t m = static_cast<std::size_t>(r + dr) * columns + c + dc;
          const double k = px[std::abs(dc)] * py[std::abs(dr)];
          value += k * w[m] * v[m];
          weight += k * w[m];
        }
      }
      s.values[static_cast<std::size_t>(r) * columns + c] = value;
      s.weights[static_cast<std::size_t>(r) * columns + c] = weight;
    }
  }
  return s;
}

Sums run(MapGaussianSums& sums, const std::vector<double>& v, const std::vector<double>* w, int columns) {
  Sums out{std::vector<double>(v.size()), std::vector<double>(v.size())};
  auto values = [&](std::size_t r, double* line) {
    for (int c = 0; c < columns; ++c) {
      const std::size_t i = r * columns + c;
      line[c] = (w != nullptr ? (*w)[i] : 1.0) * v[i];
    }
  };
  MapGaussianSums::RowFill weights;
  if (w != nullptr) {
    weights = [&](std::size_t r, double* line) { std::copy_n(w->data() + r * columns, columns, line); };
  }
  sums.run(values, weights,
           [&](std::size_t r, std::size_t first, std::size_t count, const double* value_sums,
               const double* weight_sums, std::size_t stride) {
             for (std::size_t j = 0; j < count; ++j) {
               const std::size_t i = r * columns + first + j;
               out.values[i] = value_sums[j * stride];
               out.weights[i] = weight_sums != nullptr ? weight_sums[j * stride] : sums.unweightedSum(r, first + j);
             }
           });
  return out;
}

struct Shape {
  const char* name;
  int rows, columns, reach_x, reach_y;
};

class MapGaussianSumsShapes : public ::testing::TestWithParam<Shape> {};

// Per-node weights in [0, 1], a fifth of them 0, on heights of both signs:
// either method's two sums are those of the window as written, to rounding;
// and run twice on one object, the same bits.
TEST_P(MapGaussianSumsShapes, MatchTheDirectWindowUnderAnyWeights) {
  const Shape& s = GetParam();
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  std::vector<double> v(static_cast<std::size_t>(s.rows) * s.columns), w(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    v[i] = 2.0 * uniform(rng) - 1.0;
    w[i] = uniform(rng) < 0.2 ? 0.0 : uniform(rng);
  }
  const std::vector<double> px = graniq::gaussianMapProfile(2.0 * s.reach_x, s.reach_x, 1.0);
  const std::vector<double> py = graniq::gaussianMapProfile(2.0 * s.reach_x, s.reach_y, 1.0);
  const Sums expected = directSums(v, w, s.rows, s.columns, px, py);
  for (ConvolutionMethod method : {ConvolutionMethod::direct, ConvolutionMethod::fft}) {
    SCOPED_TRACE(method == ConvolutionMethod::direct ? "direct" : "fft");
    MapGaussianSums sums(s.rows, s.columns, px, py, method, "test map");
    const Sums got = run(sums, v, &w, s.columns);
    double worst_value = 0.0, worst_weight = 0.0, largest = 0.0;
    for (std::size_t i = 0; i < v.size(); ++i) {
      worst_value = std::max(worst_value, std::fabs(got.values[i] - expected.values[i]));
      worst_weight = std::max(worst_weight, std::fabs(got.weights[i] - expected.weights[i]));
      largest = std::max(largest, expected.weights[i]);
    }
    // The FFT's rounding is relative to the largest sum along a line, not to each node's.
    EXPECT_LE(worst_value, 1e-12 * largest);
    EXPECT_LE(worst_weight, 1e-12 * largest);
    const Sums again = run(sums, v, &w, s.columns);
    EXPECT_EQ(again.values, got.values);
    EXPECT_EQ(again.weights, got.weights);
  }
}

// Without weights the weight sum is the product of the clipped profile sums,
// the weighted run's sum of ones to rounding.
TEST_P(MapGaussianSumsShapes, UnweightedSumIsTheSumOfAWindowOfOnes) {
  const Shape& s = GetParam();
  const std::vector<double> px = graniq::gaussianMapProfile(2.0 * s.reach_x, s.reach_x, 1.0);
  const std::vector<double> py = graniq::gaussianMapProfile(2.0 * s.reach_x, s.reach_y, 1.0);
  const std::vector<double> v(static_cast<std::size_t>(s.rows) * s.columns, 0.5), ones(v.size(), 1.0);
  MapGaussianSums sums(s.rows, s.columns, px, py, ConvolutionMethod::automatic, "test map");
  const Sums plain = run(sums, v, nullptr, s.columns), weighted = run(sums, v, &ones, s.columns);
  for (std::size_t i = 0; i < v.size(); ++i) {
    ASSERT_NEAR(plain.weights[i], weighted.weights[i], 1e-12 * weighted.weights[i]) << "node " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Maps, MapGaussianSumsShapes,
                         ::testing::Values(Shape{"Square", 30, 34, 6, 6}, Shape{"WideReach", 40, 50, 20, 18},
                                           Shape{"KernelBeyondTheMap", 12, 9, 8, 8}, Shape{"OneRow", 1, 70, 15, 0}),
                         [](const testing::TestParamInfo<Shape>& info) { return info.param.name; });

}  // namespace
