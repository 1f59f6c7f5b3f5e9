#include "roughness/lag_bins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The definition the bins replace.
template <typename Real>
int lagByRoot(Real d2, int K, double lag_width) {
  const double k = std::floor(static_cast<double>(std::sqrt(d2)) / lag_width);
  return k < K ? static_cast<int>(k) : -1;
}

// Every squared distance within a few representable steps of each lag boundary,
// from any starting guess, lands where root, division and floor put it.
template <typename Real>
void checkBoundaries(int K, double lag_width) {
  const graniq::LagBins<Real> bins(K, lag_width);
  for (int k = 0; k <= K; ++k) {
    Real d2 = static_cast<Real>((k * lag_width) * (k * lag_width));
    for (int step = 0; step < 4; ++step) d2 = std::nextafter(d2, Real(0));
    for (int step = 0; step < 9; ++step, d2 = std::nextafter(d2, std::numeric_limits<Real>::infinity())) {
      const int expected = lagByRoot(d2, K, lag_width);
      for (int guess : {0, K / 2, K - 1}) ASSERT_EQ(bins.lagOf(d2, guess), expected) << "lag " << k << ", d2 " << d2;
      int many = 0;
      bins.lagsOf(&d2, 1, &many);
      ASSERT_EQ(many, expected < 0 ? K : expected) << "lag " << k << ", d2 " << d2;
    }
  }
  EXPECT_EQ(bins.lagOf(std::numeric_limits<Real>::quiet_NaN(), 0), -1);
  EXPECT_EQ(bins.lagOf(std::numeric_limits<Real>::infinity(), 0), -1);
}

TEST(LagBins, AgreeWithRootAndDivisionAtEveryBoundary) {
  for (double lag_width : {0.0002, 1.7e-9, 0.3}) {
    SCOPED_TRACE(lag_width);
    checkBoundaries<float>(10, lag_width);
    checkBoundaries<double>(10, lag_width);
    checkBoundaries<float>(graniq::LagBins<float>::kCountedLags + 3, lag_width);  // searched from a guess
    checkBoundaries<double>(graniq::LagBins<double>::kTabulatedLags + 5, lag_width);  // worked out directly
  }
}

TEST(LagBins, NoLagsBinNothing) {
  const graniq::LagBins<float> bins(0, 0.001);
  EXPECT_EQ(bins.lagOf(0.0f, 0), -1);
}

}  // namespace
