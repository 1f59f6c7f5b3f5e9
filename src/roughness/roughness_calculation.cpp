#include "roughness/roughness_calculation.h"

#include "common/checks.h"
#include "common/sa_sq.h"
#include "common/units.h"
#include "common/trace.h"
#include "roughness/global_variogram.h"
#include "roughness/grid_pairs.h"

#include <pcl/exceptions.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <sstream>
#include <vector>

namespace graniq {

Eigen::MatrixXf CreateEvaluationLengthMatrix(double resolution, int lag_count, double lag_width) {
  trace("CreateEvaluationLengthMatrix start  ");
  std::ostringstream what;
  what << "variogram neighbourhood of " << lag_count << " lags of " << lag_width << " m at resolution "
       << resolution << " m";
  const int e = toIntChecked(what.str() + ": half-width", std::ceil(lag_count * lag_width / resolution));
  const double n_cells = 2.0 * e + 1.0;
  requireMemory(what.str(), n_cells * n_cells, sizeof(float));
  const int n = 2 * e + 1;
  const double reach = static_cast<float>(lag_count * lag_width);
  Eigen::MatrixXf matrix(n, n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const double dx = (j - e) * resolution;
      const double dy = (i - e) * resolution;
      const double p = std::sqrt(dx * dx + dy * dy);
      matrix(i, j) = (p > reach || (i == e && j == e)) ? -1.0f : static_cast<float>(std::floor(p / lag_width));
    }
  }
  trace("CreateEvaluationLengthMatrix end  ");
  return matrix;
}

double reduceLagAccumulators(const std::vector<double>& sums, const std::vector<double>& counts, int lag_count,
                             std::vector<double>& lagSeries) {
  const std::size_t K = static_cast<std::size_t>(lag_count);
  const std::size_t cells = K == 0 ? 0 : sums.size() / K;
  lagSeries.assign(K, 0.0);
  double total = 0.0;
  for (std::size_t k = 0; k < K; ++k) {
    double S = 0.0, C = 0.0;
    for (std::size_t cell = 0; cell < cells; ++cell) {
      S += sums[cell * K + k];
      C += counts[cell * K + k];
    }
    if (C > 0) {
      lagSeries[k] = static_cast<double>(std::sqrt(static_cast<float>(S * (1.0 / (2.0 * C)))));
      total += lagSeries[k];
    } else {
      trace("Warning: no point pairs were found for: ", k);
    }
  }
  return total;
}

double Svr(CloudPtr& cloud, double resolution, int lag_count, double lag_width, std::vector<double>& lagSeries,
           PairVectors vectors) {
  trace("Svr start");
  const Eigen::MatrixXf mask = CreateEvaluationLengthMatrix(resolution, lag_count, lag_width);
  const int e = static_cast<int>((mask.rows() - 1) / 2);
  const int W = static_cast<int>(cloud->width);
  const int H = static_cast<int>(cloud->height);

  // Every unordered pair is met from both ends with the same distance and the
  // same squared difference, so half of the window is visited and each pair
  // counts twice. The half: offsets (a, b) in columns and rows after (0, 0) in
  // column-major order; each keeps the lag of its planar offset as a guess.
  std::vector<WindowOffset> offsets;
  for (int a = 0; a <= e; ++a) {
    for (int b = a == 0 ? 1 : -e; b <= e; ++b) {
      const float cell = mask(a + e, b + e);
      if (cell != -1.0f) offsets.push_back({a, b, std::min(static_cast<int>(cell), lag_count - 1)});
    }
  }
  requireVariogramPairsWithinLimit("Svr", windowPairCount(offsets, W, H), static_cast<float>(lag_count * lag_width));

  trace("Svr parallel for start");
  // The loop indexes the grid by column and row, which needs an organised cloud.
  if (cloud->height < 2) {
    throw pcl::UnorganizedPointCloudException("Can't use 2D indexing with an unorganized point cloud");
  }
  const GridCoordinates grid(*cloud);
  std::vector<double> sums, counts;
  sumWindowPairs("Svr", grid, H, offsets, lag_count, lag_width, vectors, sums, counts);
  trace("Svr parallel for end");

  const double total = reduceLagAccumulators(sums, counts, lag_count, lagSeries);
  const double result = total / lag_count;
  trace("Svr end");
  return result;
}

void roughnessCalculation(CloudPtr& cloud, double resolution, int lag_count, double lag_width,
                          std::vector<double>& lagSeries, std::vector<double>& SaSqSvr, int selector,
                          bool computeAll) {
  trace("roughnessCalculation Start");
  const SaSq heights = saSqOf(cloud->points, [](const pcl::PointXYZRGBA& p) { return p.z; });
  const double Sa = selector == 0 || computeAll ? heights.sa : 0.0;
  const double Sq = selector == 1 || computeAll ? heights.sq : 0.0;
  double Svr_um = 0.0;
  if (selector == 2 || computeAll) {
    Svr_um = Svr(cloud, resolution, lag_count, lag_width, lagSeries) * kMicrometresPerMillimetre;
  }
  SaSqSvr.push_back(Sa);
  SaSqSvr.push_back(Sq);
  SaSqSvr.push_back(Svr_um);
  trace("roughnessCalculation End");
}

}  // namespace graniq
