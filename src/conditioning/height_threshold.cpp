#include "conditioning/height_threshold.h"

#include "common/error.h"
#include "common/height_map.h"
#include "parameters/material_ratio.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace graniq {
namespace {

constexpr const char* kCaller = "applyHeightThreshold";

[[noreturn]] void reject(ErrorCode code, const std::string& what) { fail(code, std::string(kCaller) + ": " + what); }

}  // namespace

std::size_t applyHeightThreshold(const std::vector<double>& heights, std::vector<std::uint8_t>& valid,
                                 std::size_t rows, std::size_t columns, const HeightThreshold& band) {
  // 1. The map and the band.
  HeightMapView map;
  map.heights = heights.data();
  map.valid = valid.data();
  map.rows = rows;
  map.columns = columns;
  map.dx = map.dy = 1.0;  // the cut reads heights only
  checkHeightMapLayout(map, kCaller);
  if (heights.size() != rows * columns || valid.size() != rows * columns) {
    reject(ErrorCode::Input, "heights hold " + std::to_string(heights.size()) + " values and valid " +
           std::to_string(valid.size()) + " flags for " + std::to_string(rows) + " rows x " +
           std::to_string(columns) + " columns");
  }
  const double low = band.low_percent, high = band.high_percent;
  if (!(low >= 0.0 && low < high && high <= 100.0)) {
    reject(ErrorCode::Option,
           "threshold must be LOW:HIGH percent of the material ratio with 0 <= LOW < HIGH <= 100, got " +
               showValue(low) + ":" + showValue(high));
  }
  const ValidHeights found = checkHeightMapValues(map, kCaller);
  if (low == 0.0 && high == 100.0) return 0;

  // 2. The heights of the library's material ratio curve at the two ratios.
  std::vector<double> kept;
  kept.reserve(found.count);
  for (std::size_t i = 0; i < heights.size(); ++i) {
    if (valid[i] != 0) kept.push_back(heights[i]);
  }
  const MaterialRatioCurve curve(std::move(kept));
  const double top = curve.heightAt(low / 100.0), bottom = curve.heightAt(high / 100.0);

  // 3. The nodes beyond them go, unless none would stay.
  std::size_t removed = 0;
  for (std::size_t i = 0; i < heights.size(); ++i) {
    if (valid[i] != 0 && (heights[i] > top || heights[i] < bottom)) ++removed;
  }
  if (removed == found.count) {
    reject(ErrorCode::NoArea, "no valid node lies between the heights at material ratios " + showValue(low) +
           " % and " + showValue(high) + " % (" + std::to_string(found.count) + " valid nodes)");
  }
  for (std::size_t i = 0; i < heights.size(); ++i) {
    if (valid[i] != 0 && (heights[i] > top || heights[i] < bottom)) valid[i] = 0;
  }
  return removed;
}

}  // namespace graniq
