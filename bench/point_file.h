// The benchmarks' scan files (raw gq_point records, as the scan generator
// writes them) and the analysis options their command lines share.
#pragma once

#include "graniq_native.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

// Every whole record of the file at `path`; empty when it cannot be opened.
inline std::vector<gq_point> readPointFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<gq_point> points(static_cast<std::size_t>(in.tellg()) / sizeof(gq_point));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(points.data()), static_cast<std::streamsize>(points.size() * sizeof(gq_point)));
  return points;
}

// Takes argv[i] when it is one of the length options --resolution, --lowpass,
// --highpass or --lag-width (metres) with a value after it, sets it in
// `options` and moves i past the value.
inline bool takeLengthOption(int argc, char** argv, int& i, gq_options& options) {
  if (i + 1 >= argc) return false;
  const std::string arg = argv[i];
  double* field = arg == "--resolution"  ? &options.resolution
                  : arg == "--lowpass"   ? &options.lowpass_cutoff
                  : arg == "--highpass"  ? &options.highpass_cutoff
                  : arg == "--lag-width" ? &options.lag_width
                                         : nullptr;
  if (field == nullptr) return false;
  *field = std::atof(argv[++i]);
  return true;
}
