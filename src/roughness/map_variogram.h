// The grid variogram of a height map at its own spacing, invalid nodes left out.
#pragma once

#include "common/height_map.h"
#include "roughness/grid_pairs.h"

#include <vector>

namespace graniq {

// Svr of a height map: every pair of valid nodes within the planar reach
// K * lag_width (x offsets in dx, y offsets in dy), binned by its 3-D distance,
// lag k holding the pairs at a distance in [k lag_width, (k + 1) lag_width);
// classical semivariance per lag, every unordered pair met from both ends. An
// invalid node pairs with nothing, whatever height it holds. Each pair's planar
// length is worked out from the spacings alone, so nodes one lag width apart
// lie in lag 1 wherever they sit in the map. A lag without pairs gets 0 and the
// line "Warning: no point pairs were found for: k" on standard output.
// @param map       heights in metres, mask and spacing; read only
// @param lag_count number of lags K >= 0; with none, the series is empty and
//                  the mean not a number, as Svr has it
// @param lag_width width of one lag, metres, positive and finite
// @param lagSeries out: replaced by the K values sqrt(semivariance), heights in millimetres
// @param vectors   the vector instructions the pair loop may use (the same result with any)
// @return the mean of the K values (empty lags count as 0), millimetres
// @throws std::invalid_argument naming the field: ErrorCode::Input for a map
//         that computeIsoParameters refuses or a valid height beyond 1e15 lag
//         widths (the pair loop's single-precision range), ErrorCode::Option for
//         a negative lag_count or a lag_width that is not positive and finite
// @throws std::runtime_error (ErrorCode::TooLarge) for more than INT_MAX rows
//         or columns, or pairs to examine beyond GRANIQ_MAX_PAIRS (or its
//         default), before any pair is summed
// Runs on the task scheduler; the result is bit for bit the same for any thread
// count. With dx == dy it equals Svr of the same nodes as an organised cloud,
// but for pairs that the cloud's single-precision coordinates carry over a lag bound.
double mapSvr(const HeightMapView& map, int lag_count, double lag_width, std::vector<double>& lagSeries,
              PairVectors vectors = PairVectors::Widest);

}  // namespace graniq
