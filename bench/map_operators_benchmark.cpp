// The artefact operators of an instrument height map on a 2048 x 2048 map with
// 2 % invalid pixels (dropouts, stray pixels, spikes and scan-line offsets),
// each on its own and all three of the evaluation's defaults in a row, beside
// the L-filter stage of the same map as the yardstick. Compare them in one run,
// interleaved:
//   map_operators_benchmark --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include "conditioning/height_threshold.h"
#include "conditioning/map_islands.h"
#include "conditioning/map_outliers.h"
#include "conditioning/row_alignment.h"
#include "filter/map_gaussian_filter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr std::size_t kSide = 2048;
constexpr double kPixel = 1e-6;       // metres
constexpr double kLongCutoff = 2.5e-4;  // metres: the L-filter derived for 1 um pixels (S = 5 um)

// A rough surface with a waviness and a tilt, an offset per row, 2 % of the
// pixels invalid (dropouts at random and a band), stray pixels in the band and
// a spike every 20 000 pixels. Made once.
struct Raster {
  std::vector<double> z;
  std::vector<std::uint8_t> valid;
};

const Raster& raster() {
  static const Raster m = [] {
    Raster r;
    r.z.resize(kSide * kSide);
    r.valid.assign(kSide * kSide, 1);
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 1e-8);
    std::uniform_real_distribution<double> offset(-5e-8, 5e-8), share(0.0, 1.0);
    for (std::size_t row = 0; row < kSide; ++row) {
      const double line = offset(rng);
      for (std::size_t c = 0; c < kSide; ++c) {
        const std::size_t i = row * kSide + c;
        r.z[i] = 1e-6 * (2e-3 * c - 1e-3 * row + 0.3 * std::sin(c / 90.0) * std::cos(row / 120.0)) + line + noise(rng);
        if (i % 20011 == 7) r.z[i] += 3e-6;
        if (share(rng) < 0.015 || (row >= 1000 && row < 1010) || (row >= 2000 && c < 10)) r.valid[i] = 0;
        if (row == 1005 && c % 97 == 0) r.valid[i] = 1;  // stray pixels in the band
      }
    }
    return r;
  }();
  return m;
}

void AlignRows(benchmark::State& state) {
  const Raster& m = raster();
  const auto mode = static_cast<graniq::RowAlignment>(state.range(0));
  std::vector<double> z;
  for (auto _ : state) {
    state.PauseTiming();
    z = m.z;
    state.ResumeTiming();
    graniq::alignRows(z, m.valid.data(), kSide, kSide, mode, graniq::ScanAxis::x, 2);
    benchmark::DoNotOptimize(z.data());
  }
}

void AlignColumns(benchmark::State& state) {
  const Raster& m = raster();
  std::vector<double> z;
  for (auto _ : state) {
    state.PauseTiming();
    z = m.z;
    state.ResumeTiming();
    graniq::alignRows(z, m.valid.data(), kSide, kSide, graniq::RowAlignment::median_difference, graniq::ScanAxis::y, 0);
    benchmark::DoNotOptimize(z.data());
  }
}

void RemoveSpikes(benchmark::State& state) {
  const Raster& m = raster();
  std::vector<std::uint8_t> valid;
  std::size_t removed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    valid = m.valid;
    state.ResumeTiming();
    removed = graniq::removeSpikes(m.z, valid, kSide, kSide, graniq::kDefaultSpikeThreshold);
  }
  state.counters["removed"] = static_cast<double>(removed);
}

void RemoveIslands(benchmark::State& state) {
  const Raster& m = raster();
  std::vector<std::uint8_t> valid;
  std::size_t removed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    valid = m.valid;
    state.ResumeTiming();
    removed = graniq::removeIslands(valid, kSide, kSide, graniq::kDefaultIslandShare).nodes;
  }
  state.counters["removed"] = static_cast<double>(removed);
}

void HeightThreshold(benchmark::State& state) {
  const Raster& m = raster();
  std::vector<std::uint8_t> valid;
  for (auto _ : state) {
    state.PauseTiming();
    valid = m.valid;
    state.ResumeTiming();
    graniq::applyHeightThreshold(m.z, valid, kSide, kSide, {0.5, 99.5});
  }
}

// Row alignment (median_difference), spikes and islands as the evaluation runs them on an AFM file.
void AllDefaults(benchmark::State& state) {
  const Raster& m = raster();
  std::vector<double> z;
  std::vector<std::uint8_t> valid;
  for (auto _ : state) {
    state.PauseTiming();
    z = m.z;
    valid = m.valid;
    state.ResumeTiming();
    graniq::alignRows(z, valid.data(), kSide, kSide, graniq::kAfmRowAlignment, graniq::ScanAxis::x, 0);
    graniq::removeOutliers(z, valid, kSide, kSide, {});
    benchmark::DoNotOptimize(z.data());
  }
}

// The yardstick: the L-filter stage of the same map.
void LongFilter(benchmark::State& state) {
  const Raster& m = raster();
  const graniq::HeightMapView view{m.z.data(), m.valid.data(), kSide, kSide, kPixel, kPixel};
  std::vector<double> out(kSide * kSide);
  for (auto _ : state) {
    graniq::mapGaussianFilter(view, kLongCutoff, graniq::GaussianStage::waviness_removal, out);
    benchmark::DoNotOptimize(out.data());
  }
}

}  // namespace

BENCHMARK(AlignRows)
    ->ArgName("mode")
    ->Arg(static_cast<int>(graniq::RowAlignment::median))
    ->Arg(static_cast<int>(graniq::RowAlignment::median_difference))
    ->Arg(static_cast<int>(graniq::RowAlignment::polynomial))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(AlignColumns)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RemoveSpikes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RemoveIslands)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(HeightThreshold)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AllDefaults)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LongFilter)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
