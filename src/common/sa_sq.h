// Sa and Sq of residual heights: one computation for the grid, the variogram
// path and the driver's fallback.
#pragma once

#include "common/units.h"

#include <cmath>
#include <cstddef>

namespace graniq {

struct SaSq {
  double sa = 0.0;           // micrometres
  double sq = 0.0;           // micrometres
  double sumAbsolute = 0.0;  // sum of |h|, metres
  double sumSquares = 0.0;   // sum of h^2, square metres
};

// Sa, the mean absolute height, and Sq, the root mean square height, about
// zero. Each height is widened to double before its absolute value and its
// square are taken, so single-precision heights lose nothing; the sums run in
// double in the order given. No heights give NaN for both.
// @param heights a range of float or double heights, metres
// @param height  the height of one element of the range
template <typename Range, typename Height>
SaSq saSqOf(const Range& heights, Height height) {
  SaSq r;
  std::size_t count = 0;
  for (const auto& element : heights) {
    const double h = static_cast<double>(height(element));
    r.sumAbsolute += std::fabs(h);
    r.sumSquares += h * h;
    ++count;
  }
  const double n = static_cast<double>(count);
  r.sa = r.sumAbsolute / n * kMicrometresPerMetre;
  r.sq = std::sqrt(r.sumSquares / n) * kMicrometresPerMetre;
  return r;
}

// The same of a range of heights themselves.
template <typename Range>
SaSq saSqOf(const Range& heights) {
  return saSqOf(heights, [](const auto& h) { return h; });
}

}  // namespace graniq
