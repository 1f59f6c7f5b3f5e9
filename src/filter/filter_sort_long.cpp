#include "filter/filter_sort_long.h"

#include "common/trace.h"
#include "filter/gaussian_kernel.h"

#include <pcl/exceptions.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace graniq {
namespace {

constexpr int kRowBlock = 4;  // rows filtered together in the interior of a column

// Kernel-weighted sums of `Rows` consecutive output rows of one column, all with
// the same window: d[k] += w * z (single-precision product, double sum) over the
// column offsets (outer) and row offsets (inner). Returns the sum of the weights.
// @param z       heights column-major, pointing at the first output row of the column
// @param H       rows of the grid (the stride between columns of `z`)
// @param w       transposed kernel pointing at its centre row: offset (dc, dr) at [dc * n + dr]
template <int Rows>
double windowSums(const float* z, std::size_t H, const float* w, int n, int dc_first, int dc_last, int dr_first,
                  int dr_last, double (&d)[Rows]) {
  double s = 0.0;
  for (int dc = dc_first; dc <= dc_last; ++dc) {
    const float* zc = z + dc * static_cast<std::ptrdiff_t>(H);
    const float* wc = w + dc * static_cast<std::ptrdiff_t>(n);
    for (int dr = dr_first; dr <= dr_last; ++dr) {
      for (int k = 0; k < Rows; ++k) d[k] += wc[dr] * zc[dr + k];
      s += wc[dr];
    }
  }
  return s;
}

}  // namespace

void applyGaussianFilterToCloud(CloudPtr& cloud, Eigen::MatrixXf kernel, int kernelSize, bool highPass) {
  trace("applyFilterCloud Start:  HighPass: ", highPass ? 1 : 0, " GKernel: ", static_cast<std::int64_t>(kernel.size()),
        " GKernel.rows(): ", static_cast<std::int64_t>(kernel.rows()),
        " GKernel.size()/GKernel.rows(): ", static_cast<std::int64_t>(kernel.size() / kernel.rows()),
        " GKernel.cols(): ", static_cast<std::int64_t>(kernel.cols()));
  const int W = static_cast<int>(cloud->width);
  const int H = static_cast<int>(cloud->height);
  const int h = (kernelSize - 1) / 2;

  // Heights column by column and the kernel transposed, so that the inner loop
  // over row offsets reads contiguous memory. The weight of offset (dc, dr) is
  // kernel(h + dc, h + dr) = transposed(h + dr, h + dc).
  std::vector<float> heights(static_cast<std::size_t>(W) * H);
  for (int r = 0; r < H; ++r) {
    for (int c = 0; c < W; ++c) heights[static_cast<std::size_t>(c) * H + r] = (*cloud)[r * W + c].z;
  }
  const Eigen::MatrixXf transposed = kernel.transpose();
  const int n = static_cast<int>(transposed.rows());

  Cloud filtered(static_cast<std::uint32_t>(W), static_cast<std::uint32_t>(H));
  filtered.is_dense = false;
  trace("applyFilterCloud parallel for start");
  // The loop indexes the grid by column and row, which needs an organised cloud.
  if (cloud->height < 2) {
    throw pcl::UnorganizedPointCloudException("Can't use 2D indexing with an unorganized point cloud");
  }
  tbb::parallel_for(0, W, 1, [&](int c) {
    const int dc_first = std::max(-h, -c), dc_last = std::min(h, W - 1 - c);
    const float* centre_weights = transposed.data() + static_cast<std::size_t>(h) * n + h;
    const float* column_heights = heights.data() + static_cast<std::size_t>(c) * H;
    auto store = [&](int r, double d, double s) {
      const double v = d / s;
      if (std::isinf(v)) trace("applyFilterCloud  FINAL: w: ", d, " sum: ", s, " ctr: ", 0);
      const std::size_t i = static_cast<std::size_t>(r) * W + c;
      auto& out = filtered[i];
      out.x = (*cloud)[i].x;
      out.y = (*cloud)[i].y;
      out.z = highPass ? static_cast<float>(static_cast<double>((*cloud)[i].z) - v) : static_cast<float>(v);
    };
    for (int r = 0; r < H;) {
      if (r >= h && r + kRowBlock <= H - h) {
        // Rows whose window is not clipped vertically share every weight, so a
        // block of them is summed at once, each row in its own running sum.
        double d[kRowBlock] = {};
        const double s = windowSums(column_heights + r, H, centre_weights, n, dc_first, dc_last, -h, h, d);
        for (int k = 0; k < kRowBlock; ++k) store(r + k, d[k], s);
        r += kRowBlock;
      } else {
        double d[1] = {};
        const double s = windowSums(column_heights + r, H, centre_weights, n, dc_first, dc_last, std::max(-h, -r),
                                    std::min(h, H - 1 - r), d);
        store(r, d[0], s);
        ++r;
      }
    }
  });
  trace("applyFilterCloud parallel for end");
  pcl::copyPointCloud(filtered, *cloud);
  trace("applyFilterCloud end");
}

void filterSortLong(CloudPtr& cloud, double resolution, float lowpassCutoff, float highpassCutoff) {
  trace("filterSortLong Start ", "inputptr->size(): ", static_cast<std::uint64_t>(cloud->size()));
  const float spacing = static_cast<float>(resolution);
  const int nS = determineKernelSizeFromCutOff(lowpassCutoff, spacing);
  const int nL = determineKernelSizeFromCutOff(highpassCutoff, spacing);
  Eigen::MatrixXf KS = crateGaussFilterKernel(Eigen::MatrixXf(nS, nS), lowpassCutoff, nS, spacing);
  Eigen::MatrixXf KL = crateGaussFilterKernel(Eigen::MatrixXf(nL, nL), highpassCutoff, nL, spacing);
  applyGaussianFilterToCloud(cloud, std::move(KS), nS, false);
  applyGaussianFilterToCloud(cloud, std::move(KL), nL, true);
  trace(" applyFilterCloud end: cloud->height: ", cloud->height, " cloud->width: ", cloud->width);
}

}  // namespace graniq
