// Lag index of a squared distance by comparisons instead of a square root and a division.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

namespace graniq {

// Bins squared distances d2 of type Real into the lags floor(sqrt(d2) / lag_width),
// the root taken in Real and the quotient in double. That index never falls as
// d2 grows (root, division and floor are each monotonic), so lag k is exactly
// the d2 range [first[k], first[k + 1]) with first[k] the smallest d2 whose
// index reaches k, found once by bisection over the representable values. Up to
// kTabulatedLags lags the bins answer by comparisons with these bounds; beyond
// that they work the index out directly (tabulating would cost more than it saves).
template <typename Real>
class LagBins {
  static_assert(std::is_floating_point_v<Real>, "squared distances are floating point");
  using Bits = std::conditional_t<sizeof(Real) == 4, std::uint32_t, std::uint64_t>;

 public:
  static constexpr int kTabulatedLags = 1024;
  // Up to this many lags, lagsOf counts the bounds below each value instead of searching.
  static constexpr int kCountedLags = 32;

  // @param lag_count number of lags K >= 0
  // @param lag_width width of one lag, > 0
  LagBins(int lag_count, double lag_width) : lag_count_(lag_count), lag_width_(lag_width) {
    if (lag_count > kTabulatedLags) return;
    first_.resize(static_cast<std::size_t>(lag_count) + 1);
    for (std::size_t k = 0; k < first_.size(); ++k) first_[k] = smallestReaching(static_cast<double>(k));
  }

  // lags[i] = lagOf(d2[i]) for i < m, but lag_count instead of -1; d2 must not be NaN.
  void lagsOf(const Real* d2, std::size_t m, int* lags) const {
    if (!first_.empty() && lag_count_ <= kCountedLags) {
      // The number of lag bounds at or below d2, counted for all values at once.
      std::fill(lags, lags + m, 0);
      for (int k = 1; k <= lag_count_; ++k) {
        const Real bound = first_[k];
        for (std::size_t i = 0; i < m; ++i) lags[i] += d2[i] >= bound;
      }
      return;
    }
    const Real lagsPerUnit = static_cast<Real>(1.0 / lag_width_);
    const Real lastLag = static_cast<Real>(lag_count_ - 1);  // a guess below it converts to int safely
    for (std::size_t i = 0; i < m; ++i) {
      const Real guess = std::sqrt(d2[i]) * lagsPerUnit;  // NaN for 0 * infinity fails the test below
      const int k = lagOf(d2[i], guess < lastLag ? static_cast<int>(guess) : lag_count_ - 1);
      lags[i] = k < 0 ? lag_count_ : k;
    }
  }

  // Whether lag k is answered by the bounds below: k is in [0, lag_count) and
  // its d2 range is [lowerBound(k), lowerBound(k + 1)).
  bool tabulated() const { return !first_.empty(); }
  Real lowerBound(int k) const { return first_[static_cast<std::size_t>(k)]; }

  // The lag of d2, or -1 when its index is lag_count or more, or d2 is NaN.
  // @param guess any lag in [0, lag_count) to start the search from
  int lagOf(Real d2, int guess) const {
    if (first_.empty()) {
      const double k = index(d2);
      return k < static_cast<double>(lag_count_) ? static_cast<int>(k) : -1;  // NaN fails too
    }
    if (!(d2 < first_.back())) return -1;
    int k = guess;
    while (d2 >= first_[k + 1]) ++k;
    while (d2 < first_[k]) --k;
    return k;
  }

 private:
  double index(Real d2) const { return std::floor(static_cast<double>(std::sqrt(d2)) / lag_width_); }

  static Real fromBits(Bits b) {
    Real r;
    std::memcpy(&r, &b, sizeof r);
    return r;
  }

  // Non-negative values order like their bit patterns, up to +infinity.
  Real smallestReaching(double k) const {
    const Real infinity = std::numeric_limits<Real>::infinity();
    Bits hi;
    std::memcpy(&hi, &infinity, sizeof hi);
    if (!(index(infinity) >= k)) return infinity;
    Bits lo = 0;
    if (index(fromBits(lo)) >= k) return fromBits(lo);
    while (hi - lo > 1) {  // index(lo) < k <= index(hi)
      const Bits mid = lo + (hi - lo) / 2;
      (index(fromBits(mid)) >= k ? hi : lo) = mid;
    }
    return fromBits(hi);
  }

  int lag_count_;
  double lag_width_;
  std::vector<Real> first_;
};

}  // namespace graniq
