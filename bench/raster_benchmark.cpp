// An instrument raster from its file to the full evaluation (the form, both
// Gaussian filters over the valid pixels, the ISO 25178-2 parameter set, Svr
// and the per-lag series), through the public interfaces as a host calls them,
// for side-by-side runs against the raster peers (bench/peers/).
//
//   build/bench/raster_benchmark SCAN.x3p --lowpass M --highpass M [benchmark flags]
//
// Lengths in metres; lags as wide as the pixel spacing, ten of them, as the
// derivation gives them. Cases: ReadAndEvaluate (the file read each time),
// Evaluate (the map read once, no artefact operator), EvaluateWithOperators
// (the same with spikes and islands removed and the rows aligned by the median
// of their differences), EvaluateRobust (the robust L-filter in place of the
// Gaussian one). Counters: pixels, Sa and Sq (um), the nodes the operators
// removed, the peak RSS.
#include "graniq_scan.h"
#include "graniq_surface.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Case {
  std::string path;
  gqs_options options;
};

void reportPeakRss(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = usage.ru_maxrss / 1024.0;
}

bool readScan(const std::string& path, gqscan_scan& scan) {
  scan = gqscan_scan{};
  scan.struct_size = sizeof scan;
  return gqscan_read(path.c_str(), nullptr, &scan) == 0 && scan.heights_mm != nullptr;
}

bool evaluate(benchmark::State& state, const gqscan_scan& scan, gqs_options options, gqs_evaluation& e) {
  options.base.resolution = std::max(scan.dx_mm, scan.dy_mm) * 1e-3;
  options.base.lag_width = options.base.resolution;
  if (gqs_evaluate_map(scan.heights_mm, nullptr, scan.rows, scan.columns, scan.dx_mm, scan.dy_mm, &options, &e) != 0) {
    state.SkipWithError(gqs_last_error());
    return false;
  }
  return true;
}

void counters(benchmark::State& state, const gqscan_scan& scan, const gqs_evaluation& e) {
  state.counters["pixels"] = double(scan.rows * scan.columns);
  state.counters["sa_um"] = e.result.sa;
  state.counters["sq_um"] = e.result.sq;
  state.counters["removed"] = double(e.spike_count + e.island_count);
  state.counters["iterations"] = e.filter_iterations;
  reportPeakRss(state);
}

void ReadAndEvaluate(benchmark::State& state, const Case* c) {
  gqscan_scan scan{};
  gqs_evaluation e{sizeof(gqs_evaluation)};
  for (auto _ : state) {
    gqscan_free(&scan);
    gqs_free_evaluation(&e);
    if (!readScan(c->path, scan)) {
      state.SkipWithError(("not a raster: " + c->path + " " + gqscan_last_error()).c_str());
      return;
    }
    if (!evaluate(state, scan, c->options, e)) break;
  }
  counters(state, scan, e);
  gqs_free_evaluation(&e);
  gqscan_free(&scan);
}

void Evaluate(benchmark::State& state, const Case* c) {
  gqscan_scan scan{};
  if (!readScan(c->path, scan)) {
    state.SkipWithError(("not a raster: " + c->path).c_str());
    return;
  }
  gqs_evaluation e{sizeof(gqs_evaluation)};
  for (auto _ : state) {
    gqs_free_evaluation(&e);
    if (!evaluate(state, scan, c->options, e)) break;
  }
  counters(state, scan, e);
  gqs_free_evaluation(&e);
  gqscan_free(&scan);
}

}  // namespace

int main(int argc, char** argv) {
  static Case c, operators, robust;
  gqs_default_options(&c.options);
  c.options.area = GQS_AREA_MEASURED;
  c.options.base.lag_count = 10;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--lowpass" && i + 1 < argc) {
      c.options.base.lowpass_cutoff = std::atof(argv[++i]);
    } else if (arg == "--highpass" && i + 1 < argc) {
      c.options.base.highpass_cutoff = std::atof(argv[++i]);
    } else if (arg.rfind("--", 0) == 0) {
      rest.push_back(argv[i]);
    } else {
      c.path = arg;
    }
  }
  if (c.path.empty() || c.options.base.lowpass_cutoff <= 0 || c.options.base.highpass_cutoff <= 0) {
    std::cerr << "usage: raster_benchmark SCAN.x3p --lowpass M --highpass M [benchmark flags]\n";
    return 2;
  }
  operators = c;
  operators.options.outliers = GQS_OUTLIERS_AUTO;
  operators.options.align_rows = GQS_ALIGN_MEDIAN_DIFFERENCE;
  robust = c;
  robust.options.highpass_filter = GQS_HIGHPASS_ROBUST;
  // Alternated, so that the machine's drift falls on all three alike.
  for (auto* b : {benchmark::RegisterBenchmark("ReadAndEvaluate", ReadAndEvaluate, &c),
                  benchmark::RegisterBenchmark("Evaluate", Evaluate, &c),
                  benchmark::RegisterBenchmark("EvaluateWithOperators", Evaluate, &operators),
                  benchmark::RegisterBenchmark("EvaluateRobust", Evaluate, &robust)}) {
    b->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(1)->Repetitions(3);
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
