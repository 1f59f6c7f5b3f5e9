// The areal Gaussian stages in their direct form, kept as the references the
// separable filters are checked and measured against.
#pragma once

#include "common/cloud.h"
#include "filter/gaussian_kernel.h"

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <iostream>
#include <sstream>
#include <vector>

namespace graniq_test {

// The filtered heights of one stage: every node the kernel-weighted mean of its
// window clipped to the grid (single-precision products, double sums), divided
// by the window's weight; with highPass the input height minus that mean.
// Only the offsets within the grid are weighted, so the kernel is built no
// wider than twice the grid: its normalisation cancels in the division.
inline std::vector<float> directGaussianFilter(const graniq::Cloud& grid, double cutoff, float spacing, bool highPass) {
  const int W = static_cast<int>(grid.width), H = static_cast<int>(grid.height);
  std::ostringstream quiet;
  auto* const stdout_buffer = std::cout.rdbuf(quiet.rdbuf());
  const int full = graniq::determineKernelSizeFromCutOff(cutoff, spacing);
  const int n = std::min(full, 2 * std::max(W, H) - 1);
  const Eigen::MatrixXf kernel = graniq::crateGaussFilterKernel(Eigen::MatrixXf(n, n), cutoff, n, spacing);
  std::cout.rdbuf(stdout_buffer);
  const int h = (n - 1) / 2;
  std::vector<float> out(grid.size());
  for (int c = 0; c < W; ++c) {
    for (int r = 0; r < H; ++r) {
      double d = 0.0, s = 0.0;
      for (int dc = std::max(-h, -c); dc <= std::min(h, W - 1 - c); ++dc) {
        for (int dr = std::max(-h, -r); dr <= std::min(h, H - 1 - r); ++dr) {
          const float w = kernel(h + dc, h + dr);
          d += w * grid.at(c + dc, r + dr).z;
          s += w;
        }
      }
      const double v = d / s;
      const float z = grid.at(c, r).z;
      out[static_cast<std::size_t>(r) * W + c] = highPass ? static_cast<float>(z - v) : static_cast<float>(v);
    }
  }
  return out;
}

// The mean surface of a height map at every valid node, the areal window as
// written: weights profile_x[|dc|] * profile_y[|dr|] over the valid nodes of the
// window clipped to the map, divided by their sum; NaN at invalid nodes.
// `valid` may be empty (every node valid).
inline std::vector<double> directMapGaussianMean(const std::vector<double>& z, const std::vector<std::uint8_t>& valid,
                                                 int rows, int columns, double dx, double dy, double cutoff) {
  const std::vector<double> px = graniq::gaussianMapProfile(cutoff, graniq::gaussianMapReach(cutoff, dx, columns), dx);
  const std::vector<double> py = graniq::gaussianMapProfile(cutoff, graniq::gaussianMapReach(cutoff, dy, rows), dy);
  const int hx = static_cast<int>(px.size()) - 1, hy = static_cast<int>(py.size()) - 1;
  auto ok = [&](int r, int c) { return valid.empty() || valid[static_cast<std::size_t>(r) * columns + c] != 0; };
  std::vector<double> mean(z.size(), std::numeric_limits<double>::quiet_NaN());
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      if (!ok(r, c)) continue;
      double d = 0.0, s = 0.0;
      for (int dr = std::max(-hy, -r); dr <= std::min(hy, rows - 1 - r); ++dr) {
        for (int dc = std::max(-hx, -c); dc <= std::min(hx, columns - 1 - c); ++dc) {
          if (!ok(r + dr, c + dc)) continue;
          const double w = px[std::abs(dc)] * py[std::abs(dr)];
          d += w * z[static_cast<std::size_t>(r + dr) * columns + c + dc];
          s += w;
        }
      }
      mean[static_cast<std::size_t>(r) * columns + c] = d / s;
    }
  }
  return mean;
}

}  // namespace graniq_test
