#include "filter/filter_sort_long.h"

#include "common/trace.h"
#include "filter/gaussian_kernel.h"

#include <pcl/exceptions.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace graniq {
namespace {

constexpr int kRowBlock = 4;  // rows filtered together in the interior of a column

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
    const float* column_weights = transposed.data() + h;  // offset (dc, dr) at [(h + dc) * n + dr]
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
        // block of them is summed at once: one independent running sum per row,
        // each in the same order as a row on its own.
        double d[kRowBlock] = {};
        double s = 0.0;
        for (int dc = dc_first; dc <= dc_last; ++dc) {
          const float* z = &heights[static_cast<std::size_t>(c + dc) * H + r];
          const float* w = column_weights + static_cast<std::size_t>(h + dc) * n;
          for (int dr = -h; dr <= h; ++dr) {
            for (int k = 0; k < kRowBlock; ++k) d[k] += w[dr] * z[dr + k];  // single product, double sum
            s += w[dr];
          }
        }
        for (int k = 0; k < kRowBlock; ++k) store(r + k, d[k], s);
        r += kRowBlock;
      } else {
        const int dr_first = std::max(-h, -r), dr_last = std::min(h, H - 1 - r);
        double d = 0.0, s = 0.0;
        for (int dc = dc_first; dc <= dc_last; ++dc) {
          const float* z = &heights[static_cast<std::size_t>(c + dc) * H + r];
          const float* w = column_weights + static_cast<std::size_t>(h + dc) * n;
          for (int dr = dr_first; dr <= dr_last; ++dr) {
            d += w[dr] * z[dr];
            s += w[dr];
          }
        }
        store(r, d, s);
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
