// Checks of the numbers a header gives for a raster once they are in metres:
// spacings and height scales that are infinite, NaN, zero or subnormal are
// refused with a ReadError naming the field.
#pragma once

#include "readers/header_text.h"
#include "readers/raster.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace graniq::readers {

// `metres` when it is a normal number greater than 0: a pixel spacing.
inline double checkedSpacing(double metres, const std::string& what) {
  if (!std::isnormal(metres) || metres < 0.0) {
    throw ReadError(what + " must be a positive length, got " + shortNumber(metres) + " m");
  }
  return metres;
}

// `metres_per_unit` when it is a normal number (either sign): a height scale.
inline double checkedScale(double metres_per_unit, const std::string& what) {
  if (!std::isnormal(metres_per_unit)) {
    throw ReadError(what + " gives no usable height scale: " + shortNumber(metres_per_unit) + " m per unit");
  }
  return metres_per_unit;
}

// A stored value as a height: infinities are no measurement, like NaN.
inline double finiteOrNaN(double value) {
  return std::isfinite(value) ? value : std::numeric_limits<double>::quiet_NaN();
}

// ReadError when a height overflowed to infinity (NaN marks invalid pixels).
inline void requireFiniteHeights(const std::vector<double>& heights_m, const std::string& what) {
  for (const double z : heights_m) {
    if (std::isinf(z)) throw ReadError(what + " makes a height overflow");
  }
}

}  // namespace graniq::readers
