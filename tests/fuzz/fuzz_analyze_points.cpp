// libFuzzer target: bytes become an options record, a scan and a path choice,
// and one analysis runs through the C interface. Any crash, sanitizer report,
// hang or result that is neither a success nor a clean failure is a finding.
//
// Layout of an input (every field optional; missing bytes read as zero):
//   byte 0          bit 0: grid path; bit 1: remove outliers; bits 2-3: scan kind
//   6 x selector    resolution, mesh_leaf_size, remesh_edge_length, lag_width,
//                   highpass_cutoff, lowpass_cutoff: below 0xF8 the recommended
//                   value times 2^((s - 128) / 32); from 0xF8 a raw double follows
//   1 x selector    lag_count: below 0xF8 s % 40; from 0xF8 a raw int32 follows
//   the scan        kind 0 or 3: lattice (nx, ny, spacing, jitter, tilt and
//                   amplitude bytes, then one height byte per point, repeated);
//                   kind 1: int16 triples at a power-of-ten scale byte;
//                   kind 2: raw double triples
#include "graniq_native.h"

#include "fuzz_input.h"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMaxPoints = 4096;

double length(FuzzInput& in, double recommended) {
  const std::uint8_t s = in.read<std::uint8_t>();
  if (s >= 0xF8) return in.read<double>();
  return recommended * std::exp2((static_cast<int>(s) - 128) / 32.0);
}

gq_options readOptions(FuzzInput& in, std::uint8_t flags) {
  gq_options o;
  std::memset(&o, 0, sizeof o);
  o.use_grid_path = flags & 1;
  o.remove_outliers = (flags >> 1) & 1;
  o.resolution = length(in, 0.0002);
  o.mesh_leaf_size = length(in, 0.001);
  o.remesh_edge_length = length(in, 0.001);
  o.lag_width = length(in, 0.0002);
  o.highpass_cutoff = length(in, 0.008);
  o.lowpass_cutoff = length(in, 0.0008);
  const std::uint8_t s = in.read<std::uint8_t>();
  o.lag_count = s >= 0xF8 ? in.read<std::int32_t>() : s % 40;
  return o;
}

// A tilted lattice scan in mm with heights taken from the input bytes.
std::vector<gq_point> lattice(FuzzInput& in) {
  const int nx = in.read<std::uint8_t>() % 64 + 1;
  const int ny = in.read<std::uint8_t>() % 64 + 1;
  const double spacing = 0.05 * std::exp2((static_cast<int>(in.read<std::uint8_t>()) - 128) / 32.0);
  const double jitter = spacing * in.read<std::uint8_t>() / 512.0;
  const double tilt = in.read<std::int8_t>() * 0.01;  // radians
  const double amplitude = 0.0001 * in.read<std::uint8_t>();  // mm per height step
  const std::uint8_t* heights = in.rest();
  const std::size_t height_count = in.left();
  std::vector<gq_point> points;
  for (int i = 0; i < nx; ++i) {
    for (int j = 0; j < ny; ++j) {
      const std::size_t k = points.size();
      const double h = height_count ? static_cast<std::int8_t>(heights[k % height_count]) * amplitude : 0.0;
      const double dx = height_count ? jitter * static_cast<std::int8_t>(heights[(k * 7 + 3) % height_count]) / 128.0 : 0.0;
      const double x = i * spacing + dx, y = j * spacing;
      points.push_back({x * std::cos(tilt) - h * std::sin(tilt) + 100.0, y - 20.0, x * std::sin(tilt) + h * std::cos(tilt) + 5.0});
    }
  }
  return points;
}

std::vector<gq_point> int16Triples(FuzzInput& in) {
  const double scale = std::pow(10.0, in.read<std::uint8_t>() % 8 - 4.0);  // mm per unit
  std::vector<gq_point> points;
  while (in.left() >= 6 && points.size() < kMaxPoints) {
    const double x = in.read<std::int16_t>() * scale, y = in.read<std::int16_t>() * scale;
    points.push_back({x, y, in.read<std::int16_t>() * scale});
  }
  return points;
}

std::vector<gq_point> rawTriples(FuzzInput& in) {
  std::vector<gq_point> points;
  while (in.left() >= sizeof(gq_point) && points.size() < kMaxPoints) {
    const double x = in.read<double>(), y = in.read<double>();
    points.push_back({x, y, in.read<double>()});
  }
  return points;
}

bool allZero(const gq_result& r) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
  for (std::size_t i = 0; i < sizeof r; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

char scratch[] = "/tmp/graniq_fuzz_XXXXXX";

void removeScratch() {
  unlink((std::string(scratch) + "/globalMeshingVariogramDistance0.pcd").c_str());
  rmdir(scratch);
}

}  // namespace

// The variogram path writes its distance file into the working directory: keep
// it out of the directory the fuzzer was started in (paths given to the fuzzer
// must therefore be absolute).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (mkdtemp(scratch) == nullptr || chdir(scratch) != 0) {
    std::perror("graniq fuzz: scratch directory");
    return 0;
  }
  std::atexit(removeScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::uint8_t flags = in.read<std::uint8_t>();
  const gq_options options = readOptions(in, flags);
  std::vector<gq_point> points;
  switch ((flags >> 2) & 3) {
    case 1: points = int16Triples(in); break;
    case 2: points = rawTriples(in); break;
    default: points = lattice(in); break;
  }

  gq_result r;
  std::memset(&r, 0xAB, sizeof r);
  const int32_t rc = gq_analyze_points(points.data(), points.size(), &options, &r);
  if (rc == 0) {
    // A success owns three arrays of the stated sizes; touching every entry
    // lets the address sanitizer check them.
    volatile double sink = r.sa + r.sq;
    for (std::uint64_t k = 0; k < r.lag_count; ++k) sink = sink + r.lag_values[k] + static_cast<double>(r.lag_flags[k]);
    for (std::uint64_t i = 0; i < r.height_count; ++i) sink = sink + r.heights[i];
    (void)sink;
    if (r.height_count != r.point_count || r.input_count != points.size() || r.lag_values == nullptr ||
        r.lag_flags == nullptr || r.heights == nullptr) {
      std::fprintf(stderr, "inconsistent result record\n");
      std::abort();
    }
    for (std::uint64_t i = 0; i < r.height_count; ++i) {
      if (!std::isfinite(r.heights[i])) {
        std::fprintf(stderr, "success with a non-finite height at %llu\n", static_cast<unsigned long long>(i));
        std::abort();
      }
    }
    if (!std::isfinite(r.sa) || !std::isfinite(r.sq)) {
      std::fprintf(stderr, "success with Sa %g, Sq %g\n", r.sa, r.sq);
      std::abort();
    }
  } else if (rc != 1 || gq_last_error()[0] == '\0' || !allZero(r)) {
    std::fprintf(stderr, "failure without a clean record or error text: rc %d, \"%s\"\n", rc, gq_last_error());
    std::abort();
  }
  gq_free_result(&r);
  return 0;
}
