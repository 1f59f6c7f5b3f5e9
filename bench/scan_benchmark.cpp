// Wall time of whole analyses of one scan file, for side-by-side runs against
// other pipelines on the same file (bench/side_by_side.py). The file holds
// little-endian float64 x, y, z triples in millimetres, no header.
//
//   build/bench/scan_benchmark SCAN.xyzb [--variogram] [--resolution M] [--lowpass M] [--highpass M]
//                              [--lag-width M] [--repeat N] [benchmark flags]
//
// Options not given keep the library's defaults (grid path). Counters: the
// points read, Sa, Sq and Svr in micrometres, and the process's peak RSS. The
// variogram path writes its distance file into the working directory.
#include "bench_common.h"
#include "point_file.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

// The points by pointer: registering a benchmark copies its arguments, and a
// copy of the scan would add its size to the peak RSS reported.
void analyze(benchmark::State& state, const std::vector<gq_point>* scan, const gq_options& options) {
  const std::vector<gq_point>& points = *scan;
  gq_result result{};
  for (auto _ : state) {
    gq_free_result(&result);
    if (gq_analyze_points(points.data(), points.size(), &options, &result) != 0) {
      state.SkipWithError(gq_last_error());
      return;
    }
  }
  state.counters["points"] = double(points.size());
  state.counters["sa_um"] = result.sa;
  state.counters["sq_um"] = result.sq;
  state.counters["svr_um"] = result.svr;
  gq_free_result(&result);
  graniq_bench::reportPeakRss(state);
}

}  // namespace

int main(int argc, char** argv) {
  gq_options options = graniq_test::defaultOptions();
  std::string scan;
  int repeat = 1;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool valued = i + 1 < argc;
    if (arg == "--variogram") {
      options.use_grid_path = 0;
    } else if (takeLengthOption(argc, argv, i, options)) {
    } else if (arg == "--repeat" && valued) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (arg.rfind("--", 0) == 0) {
      rest.push_back(argv[i]);
    } else {
      scan = arg;
    }
  }
  const std::vector<gq_point> points = readPointFile(scan);
  if (points.empty()) {
    std::cerr << "scan_benchmark: no points read from \"" << scan << "\"\n";
    return 2;
  }
  benchmark::RegisterBenchmark("Analyze", analyze, &points, options)
      ->Iterations(repeat)
      ->Unit(benchmark::kMillisecond)
      ->MeasureProcessCPUTime()
      ->UseRealTime();
  int count = static_cast<int>(rest.size());
  return graniq_bench::runWithTraceDiscarded(count, rest.data());
}
