// The whole areal parameter set on a 2048 x 2048 map, with every node valid and
// with one node in ten masked out. bench/parameters_numpy.py computes the same
// set on the same map; bench/parameters_side_by_side.py times the two.
#include "parameters/iso_parameters.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr std::size_t kSide = 2048;
constexpr double kSpacing = 1e-6;  // metres
constexpr double kPi = 3.14159265358979323846;

// Two oblique waves and a hash of the node index as noise, in micrometres: the
// same formula as parameters_numpy.py, so both sides see the same heights.
const std::vector<double>& heights() {
  static std::vector<double> z;
  if (z.empty()) {
    z.resize(kSide * kSide);
    for (std::size_t r = 0; r < kSide; ++r) {
      for (std::size_t c = 0; c < kSide; ++c) {
        const std::uint64_t i = r * kSide + c;
        const double noise = static_cast<double>((i * 2654435761u) % 4294967296u) / 4294967296.0 - 0.5;
        z[i] = 1e-6 * (std::sin(2 * kPi * (c / 37.3 + r / 91.7)) +
                       0.5 * std::sin(2 * kPi * c / 11.1) * std::cos(2 * kPi * r / 13.7) + 0.3 * noise);
      }
    }
  }
  return z;
}

const std::vector<std::uint8_t>& mask() {
  static std::vector<std::uint8_t> valid;
  if (valid.empty()) {
    valid.assign(kSide * kSide, 1);
    for (std::size_t i = 0; i < valid.size(); i += 10) valid[i] = 0;
  }
  return valid;
}

void IsoParameterSet(benchmark::State& state) {
  graniq::HeightMapView map{heights().data(), state.range(0) ? mask().data() : nullptr, kSide, kSide, kSpacing,
                            kSpacing};
  graniq::IsoParameters p{};
  for (auto _ : state) {
    p = graniq::computeIsoParameters(map);
    benchmark::DoNotOptimize(p);
  }
  // A few values in the report units, to hold against the numpy side.
  state.counters["Sa_um"] = p.Sa * 1e6;
  state.counters["Sdq"] = p.Sdq;
  state.counters["Sal_um"] = p.Sal * 1e6;
  state.counters["Str"] = p.Str;
  state.counters["Std_deg"] = p.Std;
  state.counters["Sk_um"] = p.Sk * 1e6;
  state.counters["Vmc_um"] = p.Vmc * 1e6;
}

}  // namespace

BENCHMARK(IsoParameterSet)->ArgName("masked")->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()->UseRealTime();

BENCHMARK_MAIN();
