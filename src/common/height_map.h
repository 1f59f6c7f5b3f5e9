// The height map that the raster stages share: a view of heights, validity and
// spacing owned by the caller, and the checks every stage makes of it.
#pragma once

#include "common/error.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

namespace graniq {

// A height map of rows x columns nodes, row-major: node (r, c) is
// heights[r * columns + c] at x = c * dx, y = r * dy.
struct HeightMapView {
  const double* heights = nullptr;      // metres, measured from the reference surface
  const std::uint8_t* valid = nullptr;  // nullptr: every node valid; else nonzero = valid
  std::size_t rows = 0, columns = 0;
  double dx = 0.0, dy = 0.0;            // metres, > 0
};

inline bool isValidNode(const HeightMapView& map, std::size_t index) {
  return map.valid == nullptr || map.valid[index] != 0;
}

// A double as messages print it: every digit that tells it apart.
inline std::string showValue(double value) {
  std::ostringstream s;
  s.precision(17);
  s << value;
  return s.str();
}

// Fails with ErrorCode::Input (a std::invalid_argument), its message opened by
// `caller` and a colon, when the map has no node, more nodes than four bytes
// each can address, null heights, or a spacing that is not positive and finite.
inline void checkHeightMapLayout(const HeightMapView& map, const std::string& caller) {
  auto reject = [&](const std::string& what) { fail(ErrorCode::Input, caller + ": " + what); };
  if (map.rows == 0 || map.columns == 0) {
    reject("map is empty (" + std::to_string(map.rows) + " rows x " + std::to_string(map.columns) + " columns)");
  }
  if (map.rows > std::numeric_limits<std::size_t>::max() / 4 / map.columns) {
    reject("map of " + std::to_string(map.rows) + " rows x " + std::to_string(map.columns) +
           " columns is too large to address");
  }
  if (map.heights == nullptr) reject("map.heights is null");
  if (!(std::isfinite(map.dx) && map.dx > 0.0)) reject("map.dx must be positive and finite, got " + showValue(map.dx));
  if (!(std::isfinite(map.dy) && map.dy > 0.0)) reject("map.dy must be positive and finite, got " + showValue(map.dy));
}

// What checkHeightMapValues finds: the number of valid nodes, their range of
// heights and the rows and columns they span.
struct ValidHeights {
  std::size_t count = 0;
  double lowest = 0.0, highest = 0.0;  // metres
  std::size_t first_row = 0, last_row = 0, first_column = 0, last_column = 0;
};

// Fails as above when no node is valid or a valid node's
// height is not finite (naming the first such node). The layout must have been
// checked.
inline ValidHeights checkHeightMapValues(const HeightMapView& map, const std::string& caller) {
  ValidHeights found;
  found.lowest = std::numeric_limits<double>::infinity();
  found.highest = -found.lowest;
  found.first_row = found.first_column = std::numeric_limits<std::size_t>::max();
  for (std::size_t r = 0; r < map.rows; ++r) {
    std::size_t in_row = 0;
    for (std::size_t c = 0, i = r * map.columns; c < map.columns; ++c, ++i) {
      if (!isValidNode(map, i)) continue;
      const double z = map.heights[i];
      if (!std::isfinite(z)) {
        fail(ErrorCode::Input, caller + ": map.heights at row " + std::to_string(r) + ", column " +
                                   std::to_string(c) + " is " + showValue(z) + " at a valid node");
      }
      ++in_row;
      found.lowest = std::min(found.lowest, z);
      found.highest = std::max(found.highest, z);
      found.first_column = std::min(found.first_column, c);
      found.last_column = std::max(found.last_column, c);
    }
    if (in_row == 0) continue;
    found.count += in_row;
    found.first_row = std::min(found.first_row, r);
    found.last_row = r;
  }
  if (found.count == 0) fail(ErrorCode::Input, caller + ": map.valid marks no node as valid");
  return found;
}

// Heights in a frame where sums keep their precision at any offset and size:
// u = (z - offset) / scale, the offset the mid-range of the valid heights and
// the scale the power of two at or above their half range (1 for a flat map),
// so that |u| <= 1 and the division is exact. A stage near 76 mm under
// nanometre roughness thus sums nanometres, not millimetres.
struct HeightFrame {
  double offset = 0.0, scale = 1.0;  // metres
};

inline HeightFrame heightFrame(const ValidHeights& heights) {
  HeightFrame frame;
  frame.offset = heights.lowest / 2 + heights.highest / 2;  // halves first: no overflow
  const double half_range = std::max(heights.highest - frame.offset, frame.offset - heights.lowest);
  if (half_range > 0.0) {
    int exponent = 0;
    std::frexp(half_range, &exponent);
    frame.scale = std::ldexp(1.0, std::min(exponent, std::numeric_limits<double>::max_exponent - 1));
  }
  return frame;
}

}  // namespace graniq
