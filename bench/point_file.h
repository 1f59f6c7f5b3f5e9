// The benchmarks' scan files: raw gq_point records, as the scan generator writes them.
#pragma once

#include "graniq_native.h"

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
