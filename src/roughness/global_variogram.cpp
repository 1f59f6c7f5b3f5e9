#include "roughness/global_variogram.h"

#include "common/trace.h"

#include <pcl/kdtree/kdtree_flann.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

namespace graniq {
namespace {

// Points are processed in blocks so that the per-point accumulator rows (which
// keep the tasks free of shared writable memory) stay small on large clouds.
// The rows of a block are folded into the totals in point order, so the sums
// are formed in the same order as with one row per point of the whole cloud.
constexpr std::size_t kBlockBytes = std::size_t{32} << 20;

}  // namespace

double calcVariogramFromPCParallel(std::vector<double>& /*perPointValues*/, const CloudPtr& cloud,
                                   std::vector<double> values, std::vector<double>& lagSeries,
                                   std::vector<double>& sumVec, std::vector<double>& CtrVec, int lag_count,
                                   double lag_width) {
  trace("calcVariogramFromPCParallel start");
  const std::size_t n = cloud->size();
  const std::size_t K = static_cast<std::size_t>(std::max(lag_count, 0));
  const std::size_t row = K + 1;  // slot K takes pairs at the very edge of the search radius
  const double radius = static_cast<float>(lag_count * lag_width);

  pcl::KdTreeFLANN<pcl::PointXYZRGBA> tree(true);
  if (n > 0) tree.setInputCloud(cloud);

  std::fill_n(sumVec.begin(), K, 0.0);
  std::fill_n(CtrVec.begin(), K, 0.0);
  const std::size_t block = std::clamp<std::size_t>(kBlockBytes / (2 * sizeof(double) * row), 1, std::max<std::size_t>(n, 1));
  std::vector<double> sums, counts;
  for (std::size_t first = 0; first < n; first += block) {
    const std::size_t last = std::min(n, first + block);
    sums.assign((last - first) * row, 0.0);
    counts.assign((last - first) * row, 0.0);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(first, last), [&](const tbb::blocked_range<std::size_t>& r) {
      pcl::Indices neighbours;
      std::vector<float> squaredDistances;
      for (std::size_t i = r.begin(); i != r.end(); ++i) {
        tree.radiusSearch((*cloud)[i], radius, neighbours, squaredDistances, 0);
        double* rowSums = &sums[(i - first) * row];
        double* rowCounts = &counts[(i - first) * row];
        // Results come sorted by distance; the first is the query point itself.
        for (std::size_t j = 1; j < neighbours.size(); ++j) {
          const float distance = std::sqrt(squaredDistances[j]);
          const double lag = std::floor(static_cast<double>(distance) / lag_width);
          if (!(lag >= 0.0 && lag <= static_cast<double>(K))) continue;
          const std::size_t k = static_cast<std::size_t>(lag);
          const double diff = (values[i] - values[static_cast<std::size_t>(neighbours[j])]) * 1000.0;
          rowSums[k] += diff * diff;
          rowCounts[k] += 1.0;
        }
      }
    });
    for (std::size_t k = 0; k < K; ++k) {
      for (std::size_t i = 0; i < last - first; ++i) {
        sumVec[k] += sums[i * row + k];
        CtrVec[k] += counts[i * row + k];
      }
    }
  }

  double total = 0.0;
  for (std::size_t k = 0; k < K; ++k) {
    lagSeries[k] = 0.0;
    if (CtrVec[k] > 0) {
      lagSeries[k] = lagValue(sumVec[k], CtrVec[k]);
      trace("var[", k, "] = ", lagSeries[k]);
      total += lagSeries[k];
    } else {
      trace("Warning: no point pairs were found for: ", k);
    }
  }
  return total / static_cast<double>(K);
}

}  // namespace graniq
