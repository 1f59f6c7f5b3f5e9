// A whole analysis through the C interface, owning its result record.
#pragma once

#include "graniq_native.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace graniq_test {

// Owns a result record for the duration of a test.
struct Analysis {
  gq_result r{};
  int rc = -1;
  Analysis(const std::vector<gq_point>& points, const gq_options& options) {
    rc = gq_analyze_points(points.data(), points.size(), &options, &r);
  }
  Analysis(const Analysis&) = delete;
  Analysis& operator=(const Analysis&) = delete;
  ~Analysis() { gq_free_result(&r); }
};

// An analysis whose trace lines (stdout, and stderr on the variogram path)
// are swallowed: traces of calls running at once interleave.
inline std::unique_ptr<Analysis> runQuietly(const std::vector<gq_point>& points, const gq_options& options) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto a = std::make_unique<Analysis>(points, options);
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  return a;
}

// Both analyses succeeded with exactly the same numbers, bit for bit.
inline void expectIdentical(const Analysis& a, const Analysis& b) {
  ASSERT_EQ(a.rc, 0) << gq_last_error();
  ASSERT_EQ(b.rc, 0) << gq_last_error();
  EXPECT_EQ(std::memcmp(&a.r.sa, &b.r.sa, 3 * sizeof(double)), 0) << "Sa, Sq, Svr";
  ASSERT_EQ(a.r.height_count, b.r.height_count);
  EXPECT_EQ(std::memcmp(a.r.heights, b.r.heights, a.r.height_count * sizeof(double)), 0);
  ASSERT_EQ(a.r.lag_count, b.r.lag_count);
  EXPECT_EQ(std::memcmp(a.r.lag_values, b.r.lag_values, a.r.lag_count * sizeof(double)), 0);
}

}  // namespace graniq_test
