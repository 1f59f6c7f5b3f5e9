// Scans, counters and the runner shared by the benchmark programs.
#pragma once

#include "graniq_native.h"
#include "test_common.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <ext/stdio_filebuf.h>
#include <iostream>
#include <map>
#include <vector>

namespace graniq_bench {

// A scan shaped like a real one: a 0.05 mm lattice with 0.01 mm jitter, 5 um
// Gaussian height noise, tilted 5 degrees, 4 wide to 3 high, about `points`
// points. Made once per size.
inline const std::vector<gq_point>& scan(std::int64_t points) {
  static std::map<std::int64_t, std::vector<gq_point>> cache;
  auto& cached = cache[points];
  if (cached.empty()) {
    graniq_test::ScanShape shape;
    const double rows = std::sqrt(0.75 * points);
    shape.width_mm = (rows * 4.0 / 3.0 - 1.0) * shape.spacing_mm;
    shape.height_mm = (rows - 1.0) * shape.spacing_mm;
    shape.noise_sigma_mm = 0.005;
    cached = graniq_test::makeScan(shape);
  }
  return cached;
}

inline void reportPeakRss(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = usage.ru_maxrss / 1024.0;
}

// The two scan sizes every case runs on.
inline void sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t n : {100'000, 1'200'000}) b->Arg(n);
  b->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
}

// Runs the registered cases with the library's trace discarded: its standard
// output goes to /dev/null at the descriptor, its std::cerr lines to no stream,
// while the report keeps the original standard output and diagnostics written
// to the error descriptor (dependency warnings, a crash) still show.
inline int runWithTraceDiscarded(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  __gnu_cxx::stdio_filebuf<char> original(dup(STDOUT_FILENO), std::ios::out);
  std::ostream report(&original);
  const int quiet = open("/dev/null", O_WRONLY);
  if (quiet >= 0) dup2(quiet, STDOUT_FILENO);
  std::ostream errors(std::cerr.rdbuf());
  std::cerr.rdbuf(nullptr);
  benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  reporter.SetOutputStream(&report);
  reporter.SetErrorStream(&errors);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::cerr.rdbuf(errors.rdbuf());
  return 0;
}

}  // namespace graniq_bench
