#include "roughness/map_variogram.h"

#include "common/checks.h"
#include "common/error.h"
#include "common/trace.h"
#include "roughness/global_variogram.h"
#include "roughness/roughness_calculation.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace graniq {
namespace {

// A valid height may lie this many lag widths from zero: beyond, squared
// differences of the heights in millimetres per lag width would leave single
// precision.
constexpr double kMaxHeightInLagWidths = 1e15;

[[noreturn]] void reject(ErrorCode code, const std::string& what) { fail(code, "mapSvr: " + what); }

void checkArguments(const HeightMapView& map, int lag_count, double lag_width) {
  checkHeightMapLayout(map, "mapSvr");
  checkHeightMapValues(map, "mapSvr");
  if (lag_count < 0) reject(ErrorCode::Option, "lag_count must not be negative, got " + std::to_string(lag_count));
  if (!(std::isfinite(lag_width) && lag_width > 0.0)) {
    reject(ErrorCode::Option, "lag_width must be positive and finite, got " + showValue(lag_width));
  }
  if (map.rows > static_cast<std::size_t>(INT_MAX) || map.columns > static_cast<std::size_t>(INT_MAX)) {
    reject(ErrorCode::TooLarge, "map of " + std::to_string(map.rows) + " rows x " + std::to_string(map.columns) +
                                    " columns has more than " + std::to_string(INT_MAX) + " rows or columns");
  }
  const double limit = kMaxHeightInLagWidths * lag_width;
  for (std::size_t i = 0, n = map.rows * map.columns; i < n; ++i) {
    if (isValidNode(map, i) && !(std::fabs(map.heights[i]) <= limit)) {
      reject(ErrorCode::Input, "map.heights at row " + std::to_string(i / map.columns) + ", column " +
             std::to_string(i % map.columns) + " is " + showValue(map.heights[i]) + " m, more than " +
             showValue(kMaxHeightInLagWidths) + " lag widths of " + showValue(lag_width) + " m");
    }
  }
}

// Calls visit(offset) for the half window after (0, 0), column offset first,
// that lies within the planar reach K * lag_width; each offset keeps the lag of
// its planar length as a guess. Offsets as long as the map or longer meet no
// pair and are left out.
template <typename Visit>
void visitHalfWindow(const GridCoordinates& grid, int height, int lag_count, double lag_width, Visit visit) {
  const double reach = lag_count * lag_width;
  const int ea = static_cast<int>(std::min(std::ceil(reach / grid.dx), grid.width - 1.0));
  const int eb = static_cast<int>(std::min(std::ceil(reach / grid.dy), height - 1.0));
  for (int a = 0; a <= ea; ++a) {
    for (int b = a == 0 ? 1 : -eb; b <= eb; ++b) {
      const double planar = std::sqrt(grid.planar2(a, b));
      if (planar <= reach) visit(WindowOffset{a, b, std::min(static_cast<int>(planar / lag_width), lag_count - 1)});
    }
  }
}

}  // namespace

double mapSvr(const HeightMapView& map, int lag_count, double lag_width, std::vector<double>& lagSeries,
              PairVectors vectors) {
  trace("mapSvr start");
  checkArguments(map, lag_count, lag_width);
  const int W = static_cast<int>(map.columns), H = static_cast<int>(map.rows);
  const std::size_t n = map.rows * map.columns;

  // 1. The lattice, every length divided by a power of two near the lag width:
  //    exact, and squared distances and heights of any map stay within range.
  const int exponent = std::ilogb(lag_width);
  const auto scaled = [exponent](double length) { return std::ldexp(length, -exponent); };
  requireMemory("mapSvr heights of " + std::to_string(map.rows) + " x " + std::to_string(map.columns) + " nodes",
                static_cast<double>(n), sizeof(float));
  std::vector<float> z(n);
  for (std::size_t i = 0; i < n; ++i) {
    z[i] = isValidNode(map, i) ? static_cast<float>(scaled(map.heights[i])) : std::numeric_limits<float>::quiet_NaN();
  }
  const GridCoordinates grid(W, scaled(map.dx), scaled(map.dy), std::move(z));
  const double width = scaled(lag_width);

  // 2. The half window, once its pairs are known to be within the limit.
  double pairs = 0.0;
  visitHalfWindow(grid, H, lag_count, width, [&](const WindowOffset& o) { pairs += offsetPairCount(o, W, H); });
  requireVariogramPairsWithinLimit("mapSvr", pairs, lag_count * lag_width);
  std::vector<WindowOffset> offsets;
  visitHalfWindow(grid, H, lag_count, width, [&](const WindowOffset& o) { offsets.push_back(o); });

  // 3. The pairs, chunk by chunk, and the lags in their own units again.
  std::vector<double> sums, counts;
  sumWindowPairs("mapSvr", grid, H, offsets, lag_count, width, vectors, sums, counts);
  const double total = reduceLagAccumulators(sums, counts, lag_count, lagSeries);
  for (double& value : lagSeries) value = std::ldexp(value, exponent);
  const double result = std::ldexp(total, exponent) / lag_count;
  trace("mapSvr end");
  return result;
}

}  // namespace graniq
