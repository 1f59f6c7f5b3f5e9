// libFuzzer target for the companion library's functions that need no
// analysis: bytes become a height map for gqs_map_parameters or a scan for
// gqs_derive_options, with an options record of any size. Any crash,
// sanitizer report, hang, or an outcome that is neither a finite success nor a
// failure with a text is a finding.
//
// Layout of an input (missing bytes read as zero):
//   byte 0          bit 0: derivation (else the map); bits 1-2: struct_size
//                   (200, 88, 216 with the extra byte 1 set, or a raw uint16)
//   the options     one selector per parameter setting, below 0xF8 a value
//                   from a small table, from 0xF8 a raw double
//   map:            rows, columns (bytes, % 48), dx and dy selectors, a valid
//                   mask flag byte, then one int16 height per node (repeated)
//   derivation:     given byte, raster flag byte, dx and dy selectors, then int16
//                   triples at a power-of-ten scale byte (at most 2048 points)
#include "graniq_surface.h"

#include "fuzz_input.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A length in millimetres: `typical` times 2^((s - 128) / 16), or a raw double.
double length(FuzzInput& in, double typical) {
  const std::uint8_t s = in.read<std::uint8_t>();
  if (s >= 0xF8) return in.read<double>();
  return typical * std::exp2((static_cast<int>(s) - 128) / 16.0);
}

double setting(FuzzInput& in) {
  static const double kValues[] = {0.0, 2.5, 10.0, 50.0, 80.0, 100.0, 0.2, -1.0, 101.0, 0.5};
  const std::uint8_t s = in.read<std::uint8_t>();
  if (s >= 0xF8) return in.read<double>();
  return kValues[s % (sizeof kValues / sizeof kValues[0])];
}

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "finding: %s (error text \"%s\")\n", what, gqs_last_error());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const std::uint8_t mode = in.read<std::uint8_t>();

  // The options record, in a buffer as large as any struct_size the library accepts.
  std::vector<unsigned char> buffer(65536, 0);  // the largest struct_size the library reads
  gqs_options options;
  gqs_default_options(&options);
  double gqs_options::*const settings[] = {
      &gqs_options::smr_c_um,      &gqs_options::smc_mr_percent, &gqs_options::sxp_p_percent,
      &gqs_options::sxp_q_percent, &gqs_options::vm_mr_percent,  &gqs_options::vv_mr_percent,
      &gqs_options::vmp_p_percent, &gqs_options::vmc_p_percent,  &gqs_options::vmc_q_percent,
      &gqs_options::vvc_p_percent, &gqs_options::vvc_q_percent,  &gqs_options::vvv_q_percent,
      &gqs_options::autocorrelation_threshold};
  for (double gqs_options::*field : settings) options.*field = setting(in);
  switch ((mode >> 1) & 3) {
    case 0: break;
    case 1: options.struct_size = 88; break;
    case 2: options.struct_size = sizeof(gqs_options) + 16; buffer[sizeof(gqs_options) + 1] = 1; break;
    default: options.struct_size = in.read<std::uint16_t>(); break;
  }
  std::memcpy(buffer.data(), &options, sizeof options);
  gqs_options* record = reinterpret_cast<gqs_options*>(buffer.data());

  if ((mode & 1) == 0) {
    const std::size_t rows = in.read<std::uint8_t>() % 48, columns = in.read<std::uint8_t>() % 48;
    const double dx = length(in, 0.001), dy = length(in, 0.001);
    const bool masked = in.read<std::uint8_t>() & 1;
    std::vector<double> heights(rows * columns);
    std::vector<std::uint8_t> valid(rows * columns);
    for (std::size_t i = 0; i < heights.size(); ++i) {
      const std::int16_t h = in.read<std::int16_t>();
      heights[i] = h * 1e-6;
      valid[i] = (h & 7) != 0;
    }
    gqs_parameters p;
    const int32_t rc = gqs_map_parameters(heights.data(), masked ? valid.data() : nullptr, rows, columns, dx, dy,
                                          record, &p);
    if (rc == 0) {
      double values[sizeof p / sizeof(double)];
      std::memcpy(values, &p, sizeof p);
      for (const double v : values) {
        if (!std::isfinite(v)) finding("a parameter is not finite");
      }
    } else if (rc != 1 || gqs_last_error()[0] == '\0') {
      finding("map failure without a text");
    }
    return 0;
  }

  const std::uint32_t given = in.read<std::uint8_t>();
  const bool raster = in.read<std::uint8_t>() & 1;
  const double dx = length(in, 0.1), dy = length(in, 0.1);
  const double scale = std::pow(10.0, static_cast<int>(in.read<std::uint8_t>() % 16) - 8);
  std::vector<gq_point> points;
  while (!in.empty() && points.size() < 2048) {
    const double x = in.read<std::int16_t>(), y = in.read<std::int16_t>(), z = in.read<std::int16_t>();
    points.push_back({x * scale, y * scale, z * scale});
  }
  std::uint32_t derived = 0;
  const int32_t rc = gqs_derive_options(points.data(), points.size(), raster ? dx : 0.0, raster ? dy : 0.0, given,
                                        record, &derived);
  if (rc == 0) {
    const gq_options& o = record->base;
    for (const double v : {o.resolution, o.lowpass_cutoff, o.highpass_cutoff, o.lag_width, o.mesh_leaf_size,
                           o.remesh_edge_length}) {
      if (!(std::isfinite(v) && v > 0.0)) finding("a derived length is not positive");
    }
    if (!(o.lowpass_cutoff < o.highpass_cutoff)) finding("lowpass cut-off not below highpass");
    if ((derived & given) != 0) finding("a given option reported as derived");
    const char* w = gqs_last_warnings();
    if (w[0] != '\0' && w[std::strlen(w) - 1] != '\n') finding("warnings without a final newline");
  } else if (rc != 1 || gqs_last_error()[0] == '\0') {
    finding("derivation failure without a text");
  }
  return 0;
}
