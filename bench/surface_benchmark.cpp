// One whole grid-path analysis of a scan file with a chosen surface and tiling,
// for side-by-side runs of the surface settings (whole process: run it under
// /usr/bin/time -v or bench/side_by_side.py for the peak RSS). The file holds
// little-endian float64 x, y, z triples in millimetres, no header.
//
//   build/bench/surface_benchmark SCAN.xyzb [--tiles off|auto|on] [--surface advancing-front|height-field]
//                                 [--points-per-tile N] [--resolution M] [--lowpass M] [--highpass M]
//                                 [--lag-width M] [--heights FILE] [--trace]
//
// Prints one JSON object: the points read, the grid nodes, Sa, Sq and Svr in
// micrometres, the wall time of the call and the process's peak RSS so far.
// --heights writes the residual heights (mm) as float64, for node-by-node
// comparisons of two settings. --trace leaves the library's trace lines on
// standard output, before the JSON line, for a look at the stages.
#include "api/analysis_driver.h"
#include "graniq_native.h"
#include "point_file.h"
#include "test_common.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

graniq::TileMode tileMode(const std::string& value) {
  if (value == "off") return graniq::TileMode::Off;
  if (value == "auto") return graniq::TileMode::Automatic;
  if (value == "on") return graniq::TileMode::On;
  throw std::runtime_error("--tiles: expected off, auto or on, got \"" + value + "\"");
}

graniq::SurfaceKind surfaceKind(const std::string& value) {
  if (value == "advancing-front") return graniq::SurfaceKind::AdvancingFront;
  if (value == "height-field") return graniq::SurfaceKind::HeightField;
  throw std::runtime_error("--surface: expected advancing-front or height-field, got \"" + value + "\"");
}

}  // namespace

int main(int argc, char** argv) try {
  gq_options options = graniq_test::defaultOptions();
  graniq::SurfaceSettings surface;
  std::string scan, heightsFile;
  bool keepTrace = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool valued = i + 1 < argc;
    if (arg == "--tiles" && valued) {
      surface.tiles = tileMode(argv[++i]);
    } else if (arg == "--surface" && valued) {
      surface.surface = surfaceKind(argv[++i]);
    } else if (arg == "--points-per-tile" && valued) {
      surface.pointsPerTile = std::strtoull(argv[++i], nullptr, 10);
    } else if (takeLengthOption(argc, argv, i, options)) {
    } else if (arg == "--trace") {
      keepTrace = true;
    } else if (arg == "--heights" && valued) {
      heightsFile = argv[++i];
    } else if (arg.rfind("--", 0) == 0) {
      throw std::runtime_error("unknown or incomplete option " + arg);
    } else {
      scan = arg;
    }
  }
  const std::vector<gq_point> points = readPointFile(scan);
  if (points.empty()) throw std::runtime_error("no points read from \"" + scan + "\"");

  std::fflush(stdout);
  const int saved = dup(1);  // the library's trace lines go nowhere
  if (!keepTrace) std::freopen("/dev/null", "w", stdout);
  gq_result result{};
  const auto start = std::chrono::steady_clock::now();
  graniq::EvaluationSettings settings;
  settings.construction = surface;
  graniq::analyzePoints(points.data(), points.size(), options, result, nullptr, &settings);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fflush(stdout);
  dup2(saved, 1);

  if (!heightsFile.empty()) {
    std::ofstream out(heightsFile, std::ios::binary);
    out.write(reinterpret_cast<const char*>(result.heights), static_cast<std::streamsize>(result.height_count * 8));
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("{\"points\": %zu, \"nodes\": %llu, \"sa_um\": %.17g, \"sq_um\": %.17g, \"svr_um\": %.17g, "
              "\"call_s\": %.3f, \"peak_rss_MB\": %.1f}\n",
              points.size(), static_cast<unsigned long long>(result.point_count), result.sa, result.sq, result.svr,
              wall, usage.ru_maxrss / 1024.0);
  gq_free_result(&result);
  return 0;
} catch (const std::exception& e) {
  std::fprintf(stderr, "surface_benchmark: %s\n", e.what());
  return 1;
}
