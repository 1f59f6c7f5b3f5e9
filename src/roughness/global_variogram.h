// Empirical variogram of a value attached to every point of a cloud.
#pragma once

#include "common/cloud.h"

#include <cmath>
#include <vector>

namespace graniq {

// The per-lag value of the classical estimator: sqrt(sum / (2 count)) for the
// squared differences of `count` ordered pairs, in the units of the differences.
inline double lagValue(double sum, double count) { return std::sqrt((1.0 / (count * 2.0)) * sum); }

// Default bound on the ordered point pairs either variogram examines (about a
// minute of work on two cores); a host replaces it through the environment
// variable GRANIQ_MAX_PAIRS.
constexpr double kDefaultMaxVariogramPairs = 1e11;

// Fails before any pair is accumulated when `pairs` ordered pairs to examine
// exceed GRANIQ_MAX_PAIRS (when set) or kDefaultMaxVariogramPairs.
// @param who    the function named in the message
// @param pairs  ordered pairs the variogram would examine
// @param radius its search radius, metres, for the message
// @throws std::runtime_error naming the count and the limit, or when
//         GRANIQ_MAX_PAIRS is not a positive whole number
void requireVariogramPairsWithinLimit(const char* who, double pairs, double radius);

// Classical (Matheron) variogram of `values` over the whole cloud: every pair of
// points within lag_count * lag_width, met from both ends, is binned by its 3-D
// distance into lag floor(d / lag_width).
// @param perPointValues not written (no caller needs per-point variograms)
// @param cloud          the points, metres; point i carries values[i]; read only
// @param values         one value per point, metres
// @param lagSeries      out: entries 0..K-1 = sqrt(semivariance) of the values in
//                       millimetres, 0 for a lag without pairs
// @param sumVec, CtrVec out: entries 0..K-1 = per-lag sum of squared differences
//                       (millimetres squared) and number of ordered pairs
// @param lag_count      number of lags K; the three outputs need at least K entries
// @param lag_width      width of one lag, metres
// @return the mean of the K per-lag values, empty lags included, millimetres
//         (NaN when K is 0)
// Runs the pair search on the task scheduler; the result does not depend on
// the number of worker threads.
// @throws std::runtime_error before any pair is accumulated when the pairs to
//         examine exceed GRANIQ_MAX_PAIRS (when set) or kDefaultMaxVariogramPairs,
//         or when GRANIQ_MAX_PAIRS is not a positive whole number
double calcVariogramFromPCParallel(std::vector<double>& perPointValues, const CloudPtr& cloud,
                                   std::vector<double> values, std::vector<double>& lagSeries,
                                   std::vector<double>& sumVec, std::vector<double>& CtrVec, int lag_count,
                                   double lag_width);

}  // namespace graniq
