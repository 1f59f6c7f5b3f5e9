// The areal Gaussian stage in its direct form, kept as the reference the
// separable filter is checked and measured against.
#pragma once

#include "common/cloud.h"
#include "filter/gaussian_kernel.h"

#include <Eigen/Core>

#include <algorithm>
#include <cstdint>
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

}  // namespace graniq_test
