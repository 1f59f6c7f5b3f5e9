#include "filter/map_gaussian_filter.h"

#include "common/checks.h"
#include "common/error.h"
#include "filter/gaussian_kernel.h"
#include "filter/map_gaussian_sums.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace graniq {
namespace {

constexpr const char* kCaller = "mapGaussianFilter";

// The weights of one axis: the library's profile as far as the map reaches.
std::vector<double> axisProfile(double cutoff, double spacing, std::size_t nodes) {
  return gaussianMapProfile(cutoff, gaussianMapReach(cutoff, spacing, nodes), spacing);
}

}  // namespace

// Both sums of the mean, sum w z [valid] and sum w [valid], come from the
// shared separable passes (map_gaussian_sums.h), the validity as the weights;
// without invalid nodes the second sum is the product of the two clipped
// profile sums and is not convolved.
void mapGaussianFilter(const HeightMapView& map, double cutoff, GaussianStage stage, std::vector<double>& filtered,
                       ConvolutionMethod method) {
  // 1. The map, the kernel of each axis and the frame of the heights.
  checkHeightMapLayout(map, kCaller);
  const ValidHeights valid = checkHeightMapValues(map, kCaller);
  if (!(std::isfinite(cutoff) && cutoff > 0.0)) {
    fail(ErrorCode::Option, std::string(kCaller) + ": cutoff must be positive and finite, got " + showValue(cutoff));
  }
  const std::size_t R = map.rows, C = map.columns, N = R * C;
  const bool masked = valid.count < N;
  std::vector<double> profile_x = axisProfile(cutoff, map.dx, C);
  std::vector<double> profile_y = axisProfile(cutoff, map.dy, R);
  const HeightFrame frame = heightFrame(valid);
  const double inverse_scale = 1.0 / frame.scale;
  const std::string what = "Gaussian filter of a map of " + std::to_string(R) + " x " + std::to_string(C) + " nodes";
  requireMemory(what, static_cast<double>(N) * (masked ? 3 : 2), sizeof(double));
  MapGaussianSums sums(R, C, std::move(profile_x), std::move(profile_y), method, what);

  // 2. The heights in their frame (0 at invalid nodes) and, with gaps, the
  //    validity as the weights.
  auto heights = [&](std::size_t r, double* line) {
    const std::size_t row = r * C;
    for (std::size_t c = 0; c < C; ++c) {
      line[c] = isValidNode(map, row + c) ? (map.heights[row + c] - frame.offset) * inverse_scale : 0.0;
    }
  };
  MapGaussianSums::RowFill validity;
  if (masked) {
    validity = [&](std::size_t r, double* line) {
      const std::size_t row = r * C;
      for (std::size_t c = 0; c < C; ++c) line[c] = map.valid[row + c] != 0 ? 1.0 : 0.0;
    };
  }

  // 3. The mean and the stage's output at every node. The map is read only at
  //    the node written, after the first pass has read it all.
  filtered.resize(N);
  auto finish = [z = map.heights, valid_at = map.valid, C, out = filtered.data(), frame, &sums,
                 smoothing = stage == GaussianStage::smoothing](std::size_t r, std::size_t first, std::size_t count,
                                                                const double* heights_y, const double* weights_y,
                                                                std::size_t stride) {
    for (std::size_t j = 0; j < count; ++j) {
      const std::size_t c = first + j, i = r * C + c;
      if (valid_at != nullptr && valid_at[i] == 0) {
        out[i] = std::numeric_limits<double>::quiet_NaN();
        continue;
      }
      const double weight = weights_y != nullptr ? weights_y[j * stride] : sums.unweightedSum(r, c);
      const double mean = heights_y[j * stride] / weight * frame.scale;
      out[i] = smoothing ? frame.offset + mean : (z[i] - frame.offset) - mean;
    }
  };
  sums.run(heights, validity, finish);
}

}  // namespace graniq
