#include "api/analysis_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct FallbackCase {
  const char* name;
  std::vector<double> heights;  // metres
  double sa, sq;                // as the path delivered them, micrometres
  double expected_sa, expected_sq;
};

void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class SaSqFallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(SaSqFallback, RecomputesOnlyWhenAValueIsExactlyZero) {
  const FallbackCase& c = GetParam();
  double sa = c.sa, sq = c.sq;
  graniq::applySaSqFallback(c.heights, sa, sq);
  if (std::isnan(c.expected_sa)) {
    EXPECT_TRUE(std::isnan(sa));
  } else {
    EXPECT_DOUBLE_EQ(sa, c.expected_sa);
  }
  EXPECT_DOUBLE_EQ(sq, c.expected_sq);
}

// Heights 3 um and -4 um: Sa 3.5 um, Sq sqrt(12.5) um.
INSTANTIATE_TEST_SUITE_P(
    Driver, SaSqFallback,
    ::testing::Values(FallbackCase{"SaZero", {3e-6, -4e-6}, 0.0, 9.0, 3.5, std::sqrt(12.5)},
                      FallbackCase{"SqZero", {3e-6, -4e-6}, 9.0, 0.0, 3.5, std::sqrt(12.5)},
                      FallbackCase{"NaNIsNotZero", {3e-6, -4e-6}, kNaN, 9.0, kNaN, 9.0},
                      FallbackCase{"NothingZero", {3e-6, -4e-6}, 1.0, 2.0, 1.0, 2.0},
                      FallbackCase{"AllHeightsZero", {0.0, 0.0}, 0.0, 0.0, 0.0, 0.0},
                      FallbackCase{"NoHeights", {}, 0.0, 5.0, 0.0, 5.0}),
    [](const testing::TestParamInfo<FallbackCase>& info) { return info.param.name; });

}  // namespace
