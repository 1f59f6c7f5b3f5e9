// The height-map stages at an instrument's own resolution: the masked Gaussian
// filter (its two convolutions against each other, where they cross over, how
// far the FFT strays from the direct sums, and both stages on 2048^2 and 4096^2
// maps), the robust Gaussian L-filter against the Gaussian one (time and
// accuracy) and the form removal (plane and polynomials, 2048^2 and 4096^2).
#include "conditioning/map_form_removal.h"
#include "filter/map_gaussian_filter.h"
#include "filter/map_robust_filter.h"

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace {

constexpr double kPixel = 1e-6;  // metres
constexpr double kPi = 3.14159265358979323846;

// A map of rows x columns pixels: a tilt, a long wave and a hash of the node
// index as roughness (micrometres); with `gaps`, a band of a fiftieth of the
// rows and every 50th pixel invalid (4 % in all), with `scattered` gaps every
// 50th pixel only (2 %). Made once per shape.
struct Raster {
  std::vector<double> z;
  std::vector<std::uint8_t> valid, scattered;
  std::size_t rows = 0, columns = 0;

  graniq::HeightMapView view(bool gaps) const {
    return graniq::HeightMapView{z.data(), gaps ? valid.data() : nullptr, rows, columns, kPixel, kPixel};
  }
  graniq::HeightMapView scatteredView(bool gaps) const {
    return graniq::HeightMapView{z.data(), gaps ? scattered.data() : nullptr, rows, columns, kPixel, kPixel};
  }
};

void scatterGaps(Raster& m) {
  m.scattered.assign(m.rows * m.columns, 1);
  for (std::size_t i = 7; i < m.scattered.size(); i += 50) m.scattered[i] = 0;
}

const Raster& raster(std::size_t rows, std::size_t columns) {
  static std::map<std::pair<std::size_t, std::size_t>, Raster> cache;
  Raster& m = cache[{rows, columns}];
  if (m.z.empty()) {
    m.rows = rows;
    m.columns = columns;
    m.z.resize(rows * columns);
    m.valid.assign(rows * columns, 1);
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t c = 0; c < columns; ++c) {
        const std::uint64_t i = r * columns + c;
        const double noise = static_cast<double>((i * 2654435761u) % 4294967296u) / 4294967296.0 - 0.5;
        m.z[i] = 1e-6 * (2e-3 * c - 1e-3 * r + 3 * std::sin(2 * kPi * c / 700.0) * std::cos(2 * kPi * r / 900.0) +
                         0.2 * std::sin(2 * kPi * (c / 17.3 + r / 29.1)) + 0.1 * noise);
        if (i % 50 == 7 || (r >= rows / 3 && r < rows / 3 + rows / 50)) m.valid[i] = 0;
      }
    }
    scatterGaps(m);
  }
  return m;
}

// A honed plateau of side x side pixels: 0.1 um of Gaussian roughness on a
// weak wave (0.3 um over about 1300 pixels), cut by 24 straight scratches 3
// pixels wide and 4 um deep at random angles (about 3 % of a 2048^2 map's
// area), and `scattered` gaps. Made once per side.
const Raster& scratchedPlateau(std::size_t side) {
  static std::map<std::size_t, Raster> cache;
  Raster& m = cache[side];
  if (m.z.empty()) {
    m.rows = m.columns = side;
    m.z.resize(side * side);
    std::mt19937 rng(5);
    std::normal_distribution<double> roughness(0.0, 0.1);
    for (std::size_t r = 0; r < side; ++r) {
      for (std::size_t c = 0; c < side; ++c) {
        m.z[r * side + c] = 1e-6 * (0.3 * std::sin(2 * kPi * (c + 0.6 * r) / 1500.0) + roughness(rng));
      }
    }
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (int k = 0; k < 24; ++k) {
      const double x0 = uniform(rng) * side, y0 = uniform(rng) * side, angle = uniform(rng) * kPi;
      const double nx = -std::sin(angle), ny = std::cos(angle);
      for (std::size_t r = 0; r < side; ++r) {
        for (std::size_t c = 0; c < side; ++c) {
          if (std::fabs((c - x0) * nx + (r - y0) * ny) < 1.5) m.z[r * side + c] = -4e-6 + 0.1e-6 * roughness(rng);
        }
      }
    }
    scatterGaps(m);
  }
  return m;
}

void reportPeakRss(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = usage.ru_maxrss / 1024.0;
}

graniq::ConvolutionMethod method(std::int64_t arg) {
  return arg == 0 ? graniq::ConvolutionMethod::direct : graniq::ConvolutionMethod::fft;
}

// One smoothing stage on a 2048 x 2048 map with gaps, both axes by the method
// (0 direct, 1 FFT), the cut-off chosen for a reach of range(1) nodes a side:
// where the two curves cross is where `automatic` changes method. On one
// thread, so that the time is the work whatever else the machine runs.
void Crossover(benchmark::State& state) {
  const tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
  const Raster& m = raster(2048, 2048);
  const double cutoff = 2.0 * kPixel * static_cast<double>(state.range(1));
  std::vector<double> out(m.z.size());
  for (auto _ : state) {
    graniq::mapGaussianFilter(m.view(true), cutoff, graniq::GaussianStage::smoothing, out, method(state.range(0)));
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["reach"] = static_cast<double>(state.range(1));
}

// Both stages as a raster evaluation runs them, the method chosen
// automatically: range(0) x range(0) pixels, S-filter 2.5 um and L-filter
// range(1) um, with or without gaps (range(2)).
void BothStages(benchmark::State& state) {
  const std::size_t side = static_cast<std::size_t>(state.range(0));
  const Raster& m = raster(side, side);
  const double long_cutoff = 1e-6 * static_cast<double>(state.range(1));
  std::vector<double> smooth(side * side), rough(side * side);  // the caller's outputs, allocated once
  for (auto _ : state) {
    graniq::mapGaussianFilter(m.view(state.range(2) != 0), 2.5e-6, graniq::GaussianStage::smoothing, smooth);
    graniq::HeightMapView s = m.view(state.range(2) != 0);
    s.heights = smooth.data();
    graniq::mapGaussianFilter(s, long_cutoff, graniq::GaussianStage::waviness_removal, rough);
    benchmark::DoNotOptimize(rough.data());
  }
  reportPeakRss(state);
}

// The FFT's deviation from the direct sums, largest over the valid nodes,
// relative to the RMS of the stage's output: the waviness-removing stage of a
// map with gaps, range(0) rows x range(1) columns, cut-off range(2) um at
// range(3) nm pixels.
void FftAccuracy(benchmark::State& state) {
  const Raster& m = raster(static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  graniq::HeightMapView v = m.view(true);
  v.dx = v.dy = 1e-9 * static_cast<double>(state.range(3));
  const double cutoff = 1e-6 * static_cast<double>(state.range(2));
  std::vector<double> direct, fft;
  for (auto _ : state) {
    graniq::mapGaussianFilter(v, cutoff, graniq::GaussianStage::waviness_removal, direct, method(0));
    graniq::mapGaussianFilter(v, cutoff, graniq::GaussianStage::waviness_removal, fft, method(1));
  }
  double worst = 0.0, square = 0.0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < direct.size(); ++i) {
    if (m.valid[i] == 0) continue;
    worst = std::max(worst, std::fabs(fft[i] - direct[i]));
    square += direct[i] * direct[i];
    ++n;
  }
  state.counters["reach_x"] = std::min(std::ceil(cutoff / 2 / v.dx), static_cast<double>(v.columns - 1));
  state.counters["max_dev_over_rms"] = worst / std::sqrt(square / static_cast<double>(n));
}

double processSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

const Raster& surface(std::int64_t kind, std::size_t side) {
  return kind == 0 ? raster(side, side) : scratchedPlateau(side);
}

// The robust Gaussian L-filter against the Gaussian one on the same map, one
// after the other in every iteration: range(0)-square maps, cut-off range(1)
// um, without gaps or with every 50th pixel invalid (range(2) = 2, per cent),
// the waved raster (range(3) = 0) or the scratched plateau (1); the default
// settings (range(4) = 0) or range(4) mean surfaces whatever the change, the
// most time a cap of range(4) allows. The time is the robust filter's; ratio
// is robust over Gaussian in real time, cpu_ratio in process CPU time.
void RobustAgainstGaussian(benchmark::State& state) {
  const std::size_t side = static_cast<std::size_t>(state.range(0));
  const graniq::HeightMapView v = surface(state.range(3), side).scatteredView(state.range(2) != 0);
  const double cutoff = 1e-6 * static_cast<double>(state.range(1));
  std::vector<double> gaussian(side * side), robust(side * side);  // the caller's outputs, allocated once
  graniq::RobustFilterReport report;
  graniq::RobustFilterSettings settings;
  if (state.range(4) > 0) {
    settings.max_iterations = static_cast<int>(state.range(4));
    settings.settled_fraction = 0.0;
  }
  double gaussian_s = 0, robust_s = 0, gaussian_cpu = 0, robust_cpu = 0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const double c0 = processSeconds();
    graniq::mapGaussianFilter(v, cutoff, graniq::GaussianStage::waviness_removal, gaussian);
    const auto t1 = Clock::now();
    const double c1 = processSeconds();
    graniq::mapRobustGaussianFilter(v, cutoff, robust, &report, settings);
    const auto t2 = Clock::now();
    const double c2 = processSeconds();
    benchmark::DoNotOptimize(gaussian.data());
    benchmark::DoNotOptimize(robust.data());
    const double robust_wall = std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(robust_wall);
    gaussian_s += std::chrono::duration<double>(t1 - t0).count();
    robust_s += robust_wall;
    gaussian_cpu += c1 - c0;
    robust_cpu += c2 - c1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["gaussian_ms"] = 1e3 * gaussian_s / n;
  state.counters["ratio"] = robust_s / gaussian_s;
  state.counters["cpu_ratio"] = robust_cpu / gaussian_cpu;
  state.counters["iterations"] = report.iterations;
  state.counters["converged"] = report.converged ? 1 : 0;
  reportPeakRss(state);
}

// What the blocks and the cap cost the robust filter, largest over the valid
// nodes in units of its threshold c: blocks_err against every mean surface
// node by node under the same cap, cap_err against the exact iteration run to
// a change of 1e-7 c. range(0)-square maps with 2 % gaps, cut-off range(1) um,
// surface as above.
void RobustAccuracy(benchmark::State& state) {
  const std::size_t side = static_cast<std::size_t>(state.range(0));
  const Raster& m = surface(state.range(2), side);
  const graniq::HeightMapView v = m.scatteredView(true);
  const double cutoff = 1e-6 * static_cast<double>(state.range(1));
  std::vector<double> blocks, exact, settled;
  graniq::RobustFilterReport blocks_report, exact_report, settled_report;
  graniq::RobustFilterSettings exact_settings;
  exact_settings.exact_iterations = true;
  graniq::RobustFilterSettings settled_settings = exact_settings;
  settled_settings.max_iterations = 400;
  settled_settings.settled_fraction = 1e-7;
  for (auto _ : state) {
    graniq::mapRobustGaussianFilter(v, cutoff, blocks, &blocks_report);
    graniq::mapRobustGaussianFilter(v, cutoff, exact, &exact_report, exact_settings);
    graniq::mapRobustGaussianFilter(v, cutoff, settled, &settled_report, settled_settings);
  }
  double blocks_err = 0.0, cap_err = 0.0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (m.scattered[i] == 0) continue;
    blocks_err = std::max(blocks_err, std::fabs(blocks[i] - exact[i]));
    cap_err = std::max(cap_err, std::fabs(blocks[i] - settled[i]));
  }
  state.counters["c_um"] = settled_report.threshold * 1e6;
  state.counters["blocks_err"] = blocks_err / settled_report.threshold;
  state.counters["cap_err"] = cap_err / settled_report.threshold;
  state.counters["iterations"] = blocks_report.iterations;
  state.counters["exact_iterations"] = exact_report.iterations;
  state.counters["settled_iterations"] = settled_report.iterations;
  state.counters["settled_converged"] = settled_report.converged ? 1 : 0;
}

// The form removal of a range(0)-square map with gaps: a plane (range(1) = 1)
// or a polynomial of degree range(1).
void FormRemoval(benchmark::State& state) {
  const std::size_t side = static_cast<std::size_t>(state.range(0));
  const Raster& m = raster(side, side);
  const int degree = static_cast<int>(state.range(1));
  const graniq::MapForm form = degree == 1 ? graniq::MapForm::plane : graniq::MapForm::polynomial;
  std::vector<double> residual(side * side);  // the caller's output, allocated once
  graniq::RemovedForm removed;
  for (auto _ : state) {
    graniq::mapFormRemoval(m.view(true), form, degree, residual, removed);
    benchmark::DoNotOptimize(residual.data());
  }
  state.counters["form_rms_um"] = removed.rms * 1e6;
}

}  // namespace

BENCHMARK(Crossover)
    ->ArgNames({"fft", "reach"})
    ->ArgsProduct({{0, 1}, {2, 4, 8, 12, 16, 20, 24, 32, 48, 64, 125}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

BENCHMARK(BothStages)
    ->ArgNames({"side", "long_um", "gaps"})
    ->ArgsProduct({{2048, 4096}, {80, 250, 800}, {0, 1}})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

BENCHMARK(FftAccuracy)
    ->ArgNames({"rows", "columns", "cutoff_um", "pixel_nm"})
    ->Args({512, 512, 250, 1000})
    ->Args({1024, 1024, 80, 1000})
    ->Args({64, 8192, 800, 200})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(RobustAgainstGaussian)
    ->ArgNames({"side", "long_um", "gaps_pc", "plateau", "cap"})
    ->ArgsProduct({{2048}, {250}, {0, 2}, {0, 1}, {0}})
    ->ArgsProduct({{2048}, {250}, {0, 2}, {0}, {10, 12}})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

BENCHMARK(RobustAccuracy)
    ->ArgNames({"side", "long_um", "plateau"})
    ->ArgsProduct({{1024, 2048}, {250}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(FormRemoval)
    ->ArgNames({"side", "degree"})
    ->ArgsProduct({{2048, 4096}, {1, 2, 6}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

BENCHMARK_MAIN();
