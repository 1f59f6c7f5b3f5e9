#include "roughness/roughness_calculation.h"

#include "common/checks.h"
#include "common/trace.h"

#include <pcl/exceptions.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <sstream>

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

double Svr(CloudPtr& cloud, double resolution, int lag_count, double lag_width, std::vector<double>& lagSeries) {
  trace("Svr start");
  const Eigen::MatrixXf mask = CreateEvaluationLengthMatrix(resolution, lag_count, lag_width);
  const int e = static_cast<int>((mask.rows() - 1) / 2);
  const int W = static_cast<int>(cloud->width);
  const int H = static_cast<int>(cloud->height);
  const std::size_t K = static_cast<std::size_t>(lag_count);
  requireMemory("Svr pair accumulators", 2.0 * static_cast<double>(K) * W * H, sizeof(double));
  std::vector<double> sums(K * W * H, 0.0);
  std::vector<double> counts(K * W * H, 0.0);
  const Cloud& grid = *cloud;

  trace("Svr parallel for start");
  // The loop indexes the grid by column and row, which needs an organised cloud.
  if (cloud->height < 2) {
    throw pcl::UnorganizedPointCloudException("Can't use 2D indexing with an unorganized point cloud");
  }
  tbb::parallel_for(0, W, 1, [&](int x) {
    const int x_first = std::max(0, x - e), x_last = std::min(W - 1, x + e);
    for (int y = 0; y < H; ++y) {
      const int y_first = std::max(0, y - e), y_last = std::min(H - 1, y + e);
      double* cell_sums = sums.data() + (static_cast<std::size_t>(x) * H + y) * K;
      double* cell_counts = counts.data() + (static_cast<std::size_t>(x) * H + y) * K;
      const auto& centre = grid[static_cast<std::size_t>(y) * W + x];
      for (int xn = x_first; xn <= x_last; ++xn) {
        for (int yn = y_first; yn <= y_last; ++yn) {
          if (mask(xn - x + e, yn - y + e) == -1.0f) continue;
          const auto& other = grid[static_cast<std::size_t>(yn) * W + xn];
          const double dx = centre.x - other.x;
          const double dy = centre.y - other.y;
          const double dz = centre.z - other.z;
          const double d = std::sqrt(dz * dz + (dy * dy + dx * dx));
          const double lag = std::floor(d / lag_width);
          if (!(lag >= 0.0 && lag < static_cast<double>(K))) continue;  // also drops NaN
          const double diff = (centre.z - other.z) * 1000.0f;  // scaled in single precision
          cell_sums[static_cast<std::size_t>(lag)] += diff * diff;
          cell_counts[static_cast<std::size_t>(lag)] += 1.0;
        }
      }
    }
  });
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
  const double N = static_cast<double>(cloud->size());
  double Sa = 0.0, Sq = 0.0, Svr_um = 0.0;
  if (selector == 0 || computeAll) {
    double sum = 0.0;
    for (const auto& p : cloud->points) sum += static_cast<float>(std::fabs(static_cast<double>(p.z)));
    Sa = sum / N * 1e6;
  }
  if (selector == 1 || computeAll) {
    double sum = 0.0;
    for (const auto& p : cloud->points) sum += static_cast<double>(p.z) * p.z;
    Sq = std::sqrt(sum / N) * 1e6;
  }
  if (selector == 2 || computeAll) Svr_um = Svr(cloud, resolution, lag_count, lag_width, lagSeries) * 1000.0;
  SaSqSvr.push_back(Sa);
  SaSqSvr.push_back(Sq);
  SaSqSvr.push_back(Svr_um);
  trace("roughnessCalculation End");
}

}  // namespace graniq
