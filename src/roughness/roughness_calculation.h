#pragma once

#include "common/cloud.h"
#include "roughness/grid_pairs.h"

#include <Eigen/Core>

#include <vector>

namespace graniq {

// Appends Sa, Sq and Svr of the grid heights to SaSqSvr (in this order, a
// parameter not selected as 0) and fills the per-lag series when Svr is computed.
// @param cloud      organised grid, heights in metres about zero; read only
// @param resolution grid spacing, metres
// @param lag_count  number of lags K
// @param lag_width  width of one lag, metres
// @param lagSeries  out: K per-lag values, millimetres (only when Svr is computed)
// @param SaSqSvr    out: Sa and Sq in micrometres, Svr in micrometres, appended
// @param selector   0 Sa, 1 Sq, 2 Svr
// @param computeAll all three whatever `selector` says
void roughnessCalculation(CloudPtr& cloud, double resolution, int lag_count, double lag_width,
                          std::vector<double>& lagSeries, std::vector<double>& SaSqSvr, int selector,
                          bool computeAll);

// Variogram of the grid heights: pairs within K * lag_width (planar bound),
// binned by their 3-D distance, classical semivariance per lag.
// @param lagSeries out: replaced by the K values sqrt(semivariance), heights in millimetres
// @param vectors   the vector instructions the pair loop may use (the same result with any)
// @return the mean of the K values (empty lags count as 0), millimetres
double Svr(CloudPtr& cloud, double resolution, int lag_count, double lag_width, std::vector<double>& lagSeries,
           PairVectors vectors = PairVectors::Widest);

// Neighbourhood mask of Svr: n x n cells, n = 2e + 1, e = ceil(K * lag_width / resolution);
// cell (i, j) is the lag floor(p / lag_width) of the planar offset p of (i - e, j - e)
// cells, or -1 for the centre and beyond the reach K * lag_width.
// @throws std::runtime_error when the matrix would not fit into memory
Eigen::MatrixXf CreateEvaluationLengthMatrix(double resolution, int lag_count, double lag_width);

// Per-lag reduction of Svr's accumulators, in double precision and in the fixed
// order lag, cell, so that the result does not depend on scheduling.
// @param sums, counts lag k of cell c at index c * K + k (a cell is a chunk of grid rows)
// @param lagSeries    out: K values sqrt(sum / (2 count)), 0 for a lag without pairs
// @return the sum of the K values
double reduceLagAccumulators(const std::vector<double>& sums, const std::vector<double>& counts, int lag_count,
                             std::vector<double>& lagSeries);

}  // namespace graniq
