#include "filter/filter_sort_long.h"

#include "common/call_context.h"
#include "common/trace.h"
#include "filter/gaussian_kernel.h"

#include <pcl/exceptions.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace graniq {
namespace {

// Rows per task: every output node is computed alone in a fixed order, so the
// partition only sets the task size, never the result.
constexpr std::size_t kRowsPerTask = 8;

// acc[c] += weight * source[c + shift] for every c in [first, last).
template <typename T>
void addScaled(double* acc, const T* source, double weight, std::ptrdiff_t shift, int first, int last) {
  for (int c = first; c < last; ++c) acc[c] += weight * static_cast<double>(source[c + shift]);
}

// Sum of the profile weights of the offsets -h..h clipped to [-position, count - 1 - position].
double clippedWeight(const std::vector<double>& profile, int h, int position, int count) {
  double s = 0.0;
  for (int k = std::max(-h, -position); k <= std::min(h, count - 1 - position); ++k) s += profile[std::abs(k)];
  return s;
}

}  // namespace

// The kernel is the outer product of two one-dimensional Gaussians and the
// clipped window renormalises as a product too, so the areal window sum
//   sum_{dc,dr} w(dc) w(dr) z(c+dc, r+dr) / sum_{dc,dr} w(dc) w(dr)
// equals a pass along the columns followed by a pass along the rows, each
// divided by its own clipped weight sum: O(kernel side) work per node instead
// of O(side^2), and no square matrix. Both passes add whole grid rows scaled by
// one weight, so they vectorise along the rows.
void applyGaussianFilterToCloud(CloudPtr& cloud, const std::vector<double>& profile, int kernelSize, bool highPass) {
  const std::int64_t side = kernelSize;
  trace("applyFilterCloud Start:  HighPass: ", highPass ? 1 : 0, " GKernel: ", side * side, " GKernel.rows(): ", side,
        " GKernel.size()/GKernel.rows(): ", side, " GKernel.cols(): ", side);
  const int W = static_cast<int>(cloud->width);
  const int H = static_cast<int>(cloud->height);
  // Offsets beyond the grid never occur, so neither do their weights.
  const int h = std::min({(kernelSize - 1) / 2, std::max(W, H) - 1, static_cast<int>(profile.size()) - 1});

  std::vector<float> heights(static_cast<std::size_t>(W) * H);
  for (std::size_t i = 0; i < heights.size(); ++i) heights[i] = (*cloud)[i].z;
  std::vector<double> columnSums(W), rowSums(H);
  for (int c = 0; c < W; ++c) columnSums[c] = clippedWeight(profile, h, c, W);
  for (int r = 0; r < H; ++r) rowSums[r] = clippedWeight(profile, h, r, H);

  Cloud filtered(static_cast<std::uint32_t>(W), static_cast<std::uint32_t>(H));
  filtered.is_dense = false;
  trace("applyFilterCloud parallel for start");
  // The loop indexes the grid by column and row, which needs an organised cloud.
  if (cloud->height < 2) {
    throw pcl::UnorganizedPointCloudException("Can't use 2D indexing with an unorganized point cloud");
  }
  // 1. Along the columns: partial[r][c] = sum over dr of w(dr) z(c, r + dr), dr ascending.
  std::vector<double> partial(heights.size(), 0.0);
  ProgressCounter rowsDone(2 * static_cast<std::size_t>(H));
  tbb::parallel_for(tbb::blocked_range<int>(0, H, kRowsPerTask), [&](const tbb::blocked_range<int>& rows) {
    for (int r = rows.begin(); r != rows.end(); ++r) {
      double* acc = partial.data() + static_cast<std::size_t>(r) * W;
      for (int dr = std::max(-h, -r); dr <= std::min(h, H - 1 - r); ++dr) {
        addScaled(acc, heights.data() + static_cast<std::size_t>(r + dr) * W, profile[std::abs(dr)], 0, 0, W);
      }
    }
    rowsDone.add(rows.size());
  });
  // 2. Along the rows: sum over dc of w(dc) partial[r][c + dc], dc ascending, then
  // divided by the window's weight, the product of the two clipped sums.
  tbb::parallel_for(tbb::blocked_range<int>(0, H, kRowsPerTask), inThisCall([&](const tbb::blocked_range<int>& rows) {
    std::vector<double> acc(W);
    for (int r = rows.begin(); r != rows.end(); ++r) {
      std::fill(acc.begin(), acc.end(), 0.0);
      const double* source = partial.data() + static_cast<std::size_t>(r) * W;
      for (int dc = -h; dc <= h; ++dc) {
        addScaled(acc.data(), source, profile[std::abs(dc)], dc, std::max(0, -dc), std::min(W, W - dc));
      }
      for (int c = 0; c < W; ++c) {
        const double s = columnSums[c] * rowSums[r];
        const double v = acc[c] / s;
        if (std::isinf(v)) trace("applyFilterCloud  FINAL: w: ", acc[c], " sum: ", s, " ctr: ", 0);
        const std::size_t i = static_cast<std::size_t>(r) * W + c;
        auto& out = filtered[i];
        out.x = (*cloud)[i].x;
        out.y = (*cloud)[i].y;
        out.z = highPass ? static_cast<float>(static_cast<double>(heights[i]) - v) : static_cast<float>(v);
      }
    }
    rowsDone.add(rows.size());
  }));
  trace("applyFilterCloud parallel for end");
  pcl::copyPointCloud(filtered, *cloud);
  trace("applyFilterCloud end");
}

void filterSortLong(CloudPtr& cloud, double resolution, float lowpassCutoff, float highpassCutoff) {
  trace("filterSortLong Start ", "inputptr->size(): ", static_cast<std::uint64_t>(cloud->size()));
  const float spacing = static_cast<float>(resolution);
  const int nS = determineKernelSizeFromCutOff(lowpassCutoff, spacing);
  const int nL = determineKernelSizeFromCutOff(highpassCutoff, spacing);
  // A kernel wider than the grid needs its weights only as far as the grid reaches.
  const int gridReach = static_cast<int>(std::max<std::uint32_t>({cloud->width, cloud->height, 1u})) - 1;
  const std::vector<double> PS = crateGaussFilterProfile(lowpassCutoff, std::min((nS - 1) / 2, gridReach), spacing);
  const std::vector<double> PL = crateGaussFilterProfile(highpassCutoff, std::min((nL - 1) / 2, gridReach), spacing);
  // Each stage's time grows with the weights it applies per node.
  const double lowpassShare = static_cast<double>(PS.size()) / static_cast<double>(PS.size() + PL.size());
  {
    const ProgressStage lowpass(lowpassShare);
    applyGaussianFilterToCloud(cloud, PS, nS, false);
  }
  const ProgressStage highpass(1.0 - lowpassShare);
  applyGaussianFilterToCloud(cloud, PL, nL, true);
  trace(" applyFilterCloud end: cloud->height: ", cloud->height, " cloud->width: ", cloud->width);
}

}  // namespace graniq
