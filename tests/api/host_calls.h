// Calls as a host makes them: small scans for both paths, good and bad inputs,
// and comparisons of whole result records, for the many-call tests.
#pragma once

#include "graniq_native.h"
#include "test_common.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace graniq_test {

// One call: its points and options, and whether the options pointer is passed at all.
struct HostCall {
  std::string name;
  std::vector<gq_point> points;
  gq_options options{};
  bool pass_options = true;
};

// What one call gave back: the record (arrays copied out) or the error text.
struct Outcome {
  int rc = -1;
  std::string error;  // the thread's text right after a failed call
  gq_result record{};
  std::vector<double> lag_values, heights;
  std::vector<std::int64_t> lag_flags;
};

inline Outcome runCall(const HostCall& call) {
  Outcome out;
  gq_result r;
  std::memset(&r, 0, sizeof r);
  out.rc = gq_analyze_points(call.points.data(), call.points.size(), call.pass_options ? &call.options : nullptr, &r);
  if (out.rc != 0) {
    out.error = gq_last_error();
    out.record = r;
    return out;
  }
  out.record = r;
  out.lag_values.assign(r.lag_values, r.lag_values + r.lag_count);
  out.lag_flags.assign(r.lag_flags, r.lag_flags + r.lag_count);
  out.heights.assign(r.heights, r.heights + r.height_count);
  gq_free_result(&r);
  return out;
}

inline bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Empty when `got` is bit for bit what `expected` was; otherwise what differs.
inline std::string differences(const Outcome& expected, const Outcome& got) {
  std::ostringstream d;
  if (got.rc != expected.rc) d << "rc " << got.rc << " instead of " << expected.rc << " (" << got.error << "); ";
  if (got.error != expected.error) d << "error \"" << got.error << "\" instead of \"" << expected.error << "\"; ";
  // The scalar fields, pointers excluded: Sa, Sq, Svr, the three counts, height_count.
  const gq_result &a = expected.record, &b = got.record;
  if (std::memcmp(&a.sa, &b.sa, 6 * sizeof(double)) != 0 || a.height_count != b.height_count) {
    d << "scalar fields differ (Sa " << b.sa << " vs " << a.sa << "); ";
  }
  if (!sameBits(got.lag_values, expected.lag_values)) d << "lag values differ; ";
  if (got.lag_flags != expected.lag_flags) d << "lag flags differ; ";
  if (!sameBits(got.heights, expected.heights)) d << "heights differ; ";
  return d.str();
}

inline std::string readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

constexpr const char* kDistanceFile = "globalMeshingVariogramDistance0.pcd";

// A tilted, offset scan of `width_mm` x `height_mm` at 0.05 mm.
inline std::vector<gq_point> smallHostScan(double width_mm, double height_mm, double amplitude_mm,
                                           double noise_mm, std::uint32_t seed) {
  ScanShape shape;
  shape.width_mm = width_mm;
  shape.height_mm = height_mm;
  shape.amplitude_mm = amplitude_mm;
  shape.wavelength_mm = 2.0;
  shape.noise_sigma_mm = noise_mm;
  return makeScan(shape, seed);
}

// Successful calls of both paths with different options, grid path first.
inline std::vector<HostCall> goodHostCalls(double width_mm, double height_mm) {
  std::vector<HostCall> calls;
  HostCall grid{"grid", smallHostScan(width_mm, height_mm, 0.004, 0.001, 1), defaultOptions()};
  calls.push_back(grid);

  HostCall vario{"variogram", smallHostScan(width_mm, height_mm, 0.0, 0.005, 2), defaultOptions()};
  vario.options.use_grid_path = 0;
  vario.options.lag_count = 2;
  calls.push_back(vario);

  HostCall grid2{"grid, other options", smallHostScan(height_mm, width_mm, 0.003, 0.002, 3), defaultOptions()};
  grid2.options.resolution = 0.00025;
  grid2.options.lag_count = 4;
  grid2.options.lag_width = 0.0003;
  grid2.options.highpass_cutoff = 0.004;
  grid2.options.lowpass_cutoff = 0.0005;
  calls.push_back(grid2);

  HostCall vario2{"variogram, outliers removed", smallHostScan(width_mm, height_mm, 0.002, 0.003, 4),
                  defaultOptions()};
  vario2.options.use_grid_path = 0;
  vario2.options.remove_outliers = 1;
  vario2.options.mesh_leaf_size = 0.0008;
  vario2.options.remesh_edge_length = 0.0008;
  vario2.options.lag_count = 3;
  calls.push_back(vario2);
  return calls;
}

// Failing calls whose error texts name `tag`, so that a text that reaches the
// wrong thread or call is recognised: a bad point at index 100 + tag, a bad
// resolution of -(tag + 1), and a line of 30 + tag points, which fails only
// deep inside the variogram path. The last one passes no options at all.
inline std::vector<HostCall> badHostCalls(const std::vector<gq_point>& scan, int tag) {
  std::vector<HostCall> calls;
  HostCall nan{"NaN point", scan, defaultOptions()};
  nan.points[100 + tag].z = std::nan("");
  calls.push_back(nan);

  HostCall option{"negative resolution", scan, defaultOptions()};
  option.options.use_grid_path = 0;
  option.options.resolution = -(tag + 1.0);
  calls.push_back(option);

  HostCall line{"points on a line", {}, defaultOptions()};
  for (int i = 0; i < 30 + tag; ++i) line.points.push_back({i * 0.5, i * 1.0, 1.0});
  line.options.use_grid_path = 0;
  calls.push_back(line);

  HostCall null_options{"no options", scan, defaultOptions()};
  null_options.pass_options = false;
  calls.push_back(null_options);
  return calls;
}

}  // namespace graniq_test
