// Height maps for the tests of the map stages: storage, a view of it, and the
// comparison of two maps over the valid nodes.
#pragma once

#include "common/error.h"
#include "common/height_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace graniq_test {

// A height map that owns its storage. Tests write NaN into invalid nodes, as
// instruments do, so that any leak of an invalid height shows.
struct TestMap {
  int rows = 0, columns = 0;
  double dx = 0.0, dy = 0.0;
  std::vector<double> z;
  std::vector<std::uint8_t> valid;  // empty: every node valid

  graniq::HeightMapView view() const {
    graniq::HeightMapView v;
    v.heights = z.data();
    v.valid = valid.empty() ? nullptr : valid.data();
    v.rows = static_cast<std::size_t>(rows);
    v.columns = static_cast<std::size_t>(columns);
    v.dx = dx;
    v.dy = dy;
    return v;
  }
  bool ok(std::size_t i) const { return valid.empty() || valid[i] != 0; }
};

// A map of rows x columns nodes: height(r, c) in metres where valid(r, c), NaN
// elsewhere; `valid` may be empty (every node valid). Called row by row.
inline TestMap makeTestMap(int rows, int columns, double dx, double dy,
                           const std::function<double(int r, int c)>& height,
                           const std::function<bool(int r, int c)>& valid) {
  TestMap m{rows, columns, dx, dy, {}, {}};
  bool any_invalid = false;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const bool v = !valid || valid(r, c);
      m.z.push_back(v ? height(r, c) : std::numeric_limits<double>::quiet_NaN());
      m.valid.push_back(v ? 1 : 0);
      any_invalid = any_invalid || !v;
    }
  }
  if (!any_invalid) m.valid.clear();
  return m;
}

inline double rmsOfValid(const TestMap& m, const std::vector<double>& values) {
  double s = 0.0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (m.ok(i)) {
      s += values[i] * values[i];
      ++n;
    }
  }
  return std::sqrt(s / static_cast<double>(n));
}

// Every valid node of `actual` within `tolerance` of `expected` (the worst is
// reported), every invalid one NaN.
inline void expectMapNear(const TestMap& m, const std::vector<double>& actual, const std::vector<double>& expected,
                          double tolerance) {
  ASSERT_EQ(actual.size(), expected.size());
  double worst = 0.0;
  std::size_t worst_at = 0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (!m.ok(i)) {
      ASSERT_TRUE(std::isnan(actual[i])) << "invalid node " << i << " got " << actual[i];
      continue;
    }
    ASSERT_TRUE(std::isfinite(actual[i])) << "valid node " << i;
    const double d = std::fabs(actual[i] - expected[i]);
    if (d > worst) {
      worst = d;
      worst_at = i;
    }
  }
  EXPECT_LE(worst, tolerance) << "at row " << worst_at / m.columns << ", column " << worst_at % m.columns
                              << ": " << actual[worst_at] << " against " << expected[worst_at];
}

// What a call failed with: its code (0 when it carried none) and its text;
// {-1, "accepted"} when it did not fail.
struct Failure {
  int code;
  std::string text;
};

template <typename Call>
Failure failureOf(Call call) {
  try {
    call();
  } catch (const std::exception& e) {
    const auto* coded = dynamic_cast<const graniq::Coded*>(&e);
    return {coded != nullptr ? static_cast<int>(coded->code()) : 0, e.what()};
  }
  return {-1, "accepted"};
}

// The bytes of a map's values: NaN never compares equal, its bits do.
inline std::vector<std::uint64_t> bitsOf(const std::vector<double>& values) {
  std::vector<std::uint64_t> bits(values.size());
  std::memcpy(bits.data(), values.data(), values.size() * sizeof(double));
  return bits;
}

}  // namespace graniq_test
