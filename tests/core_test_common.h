// Helpers for tests of the internal stages: organised grids built in metres.
#pragma once

#include "common/cloud.h"

#include <functional>
#include <vector>

namespace graniq_test {

// An organised grid of width x height nodes at `spacing` metres, node (c, r) at
// (c * spacing, r * spacing, z(c, r)).
inline graniq::CloudPtr makeGrid(int width, int height, double spacing,
                                 const std::function<double(int, int)>& z) {
  graniq::CloudPtr grid(new graniq::Cloud(width, height));
  grid->is_dense = false;
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      auto& p = grid->at(c, r);
      p.x = static_cast<float>(c * spacing);
      p.y = static_cast<float>(r * spacing);
      p.z = static_cast<float>(z(c, r));
    }
  }
  return grid;
}

// gridInfo as the sampling step leaves it, for a grid of width x height nodes.
inline std::vector<double> gridInfoFor(int width, int height) { return {0.0, 0.0, double(width), double(height)}; }

}  // namespace graniq_test

#include <tbb/global_control.h>

namespace graniq_test {

// run() under 1, 2 and 8 worker threads; the results of the three runs, in that order.
template <typename Run>
auto underThreadCounts(Run run) {
  std::vector<decltype(run())> results;
  for (int threads : {1, 2, 8}) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
    results.push_back(run());
  }
  return results;
}

}  // namespace graniq_test

#include <cstdlib>

namespace graniq_test {

// Sets GRANIQ_MAX_PAIRS for one scope.
struct PairLimit {
  explicit PairLimit(const char* value) { setenv("GRANIQ_MAX_PAIRS", value, 1); }
  ~PairLimit() { unsetenv("GRANIQ_MAX_PAIRS"); }
};

}  // namespace graniq_test
