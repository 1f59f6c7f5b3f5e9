// Wall time of the grid-path analysis, whole and stage by stage, on synthetic
// scans shaped like real ones: a 0.05 mm lattice with 0.01 mm jitter, 5 um
// Gaussian height noise, tilted 5 degrees, 4:3 aspect.
//
//   build/bench/grid_path_benchmark                          all cases
//   build/bench/grid_path_benchmark --benchmark_filter=Full/1200000
//
// The peak_rss_MB counter is the process's high-water mark so far: run one
// case per process for a figure that belongs to that case alone. The library's
// trace lines are discarded; the report goes to the original standard output.
#include "bench_common.h"
#include "core_test_common.h"
#include "filter/direct_gaussian_filter.h"

#include "common/cloud.h"
#include "conditioning/center_and_adjust_units.h"
#include "conditioning/voxel_grid_downsample.h"
#include "filter/filter_sort_long.h"
#include "filter/gaussian_kernel.h"
#include "grid/create_dense_grid_point_cloud.h"
#include "grid/crop_point_cloud.h"
#include "grid/dense_mesh.h"
#include "grid/fill_holes_in_grid.h"
#include "grid/sample_points_from_mesh.h"
#include "roughness/map_variogram.h"
#include "roughness/roughness_calculation.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <vector>

namespace {

using graniq_bench::reportPeakRss;
using graniq_bench::scan;
using graniq_bench::sizes;

const gq_options kOptions = graniq_test::defaultOptions();

// The working cloud as the driver has it after conditioning.
graniq::CloudPtr conditioned(std::int64_t points) {
  graniq::CloudPtr cloud(new graniq::Cloud);
  cloud->reserve(scan(points).size());
  for (const auto& p : scan(points)) cloud->push_back(graniq::makePoint(float(p.x), float(p.y), float(p.z)));
  pcl::PointXYZRGBA centre;
  graniq::CenterPointCloudAndAdjustUnits(cloud, centre, true, false);
  graniq::VoxelGridDownsample(cloud, kOptions.resolution);
  return cloud;
}

graniq::CloudPtr rotated(std::int64_t points) {
  graniq::CloudPtr cloud = conditioned(points);
  graniq::formRemoval(cloud);
  return cloud;
}

graniq::CloudPtr grid(std::int64_t points) {
  graniq::CloudPtr cloud = conditioned(points);
  graniq::createDenseGridPointCloud(cloud, kOptions.resolution);
  return cloud;
}

graniq::CloudPtr filteredGrid(std::int64_t points) {
  graniq::CloudPtr cloud = grid(points);
  graniq::filterSortLong(cloud, kOptions.resolution, float(kOptions.lowpass_cutoff), float(kOptions.highpass_cutoff));
  return cloud;
}

// A copy of `input` made outside the timed region, for stages that change the cloud.
graniq::CloudPtr untimedCopy(benchmark::State& state, const graniq::CloudPtr& input) {
  state.PauseTiming();
  graniq::CloudPtr cloud(new graniq::Cloud(*input));
  state.ResumeTiming();
  return cloud;
}

void Full(benchmark::State& state) {
  const auto& points = scan(state.range(0));
  for (auto _ : state) {
    gq_result result;
    if (gq_analyze_points(points.data(), points.size(), &kOptions, &result) != 0) {
      state.SkipWithError(gq_last_error());
      return;
    }
    gq_free_result(&result);
  }
  state.counters["points"] = double(points.size());
  reportPeakRss(state);
}

void Conditioning(benchmark::State& state) {
  scan(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(conditioned(state.range(0)));
}

void FormRemoval(benchmark::State& state) {
  const graniq::CloudPtr input = conditioned(state.range(0));
  for (auto _ : state) {
    graniq::CloudPtr cloud = untimedCopy(state, input);
    graniq::formRemoval(cloud);
  }
}

void DenseMesh(benchmark::State& state) {
  graniq::CloudPtr cloud = rotated(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(graniq::denseMesh(cloud, kOptions.resolution));
  state.counters["mesh_points"] = double(cloud->size());
}

void SampleCropFill(benchmark::State& state) {
  graniq::CloudPtr cloud = rotated(state.range(0));
  const graniq::PolyMesh mesh = graniq::denseMesh(cloud, kOptions.resolution);
  for (auto _ : state) {
    graniq::CloudPtr sampled(new graniq::Cloud(*cloud));
    std::vector<double> info;
    graniq::samplePointsFromMesh(sampled, mesh, kOptions.resolution, info);
    graniq::cropPointCloud(sampled, info);
    graniq::fillHolesInGrid(sampled, info);
    state.counters["grid_nodes"] = double(sampled->size());
  }
}

void Filter(benchmark::State& state) {
  const graniq::CloudPtr input = grid(state.range(0));
  for (auto _ : state) {
    graniq::CloudPtr cloud = untimedCopy(state, input);
    graniq::filterSortLong(cloud, kOptions.resolution, float(kOptions.lowpass_cutoff),
                           float(kOptions.highpass_cutoff));
  }
  state.counters["grid_nodes"] = double(input->size());
}

void Roughness(benchmark::State& state) {
  graniq::CloudPtr cloud = filteredGrid(state.range(0));
  for (auto _ : state) {
    std::vector<double> series(kOptions.lag_count), params;
    graniq::roughnessCalculation(cloud, kOptions.resolution, kOptions.lag_count, kOptions.lag_width, series, params,
                                 2, true);
  }
  state.counters["grid_nodes"] = double(cloud->size());
}

// One filter stage with a kernel of side 161 on a grid of 400 x 300 nodes: the
// direct areal window (the tests' reference, one thread) against the library's
// separable passes on one thread. The ratio of the two times is the speed-up of
// the separation; FilterSeparable161/0 uses every worker thread.
constexpr double kCutoff161 = 0.0319;  // 2 * ceil(0.01595 / 0.0002) + 1 = 161 nodes
const graniq::CloudPtr& roughGrid() {
  static const graniq::CloudPtr grid = [] {
    std::mt19937 rng(0);
    std::normal_distribution<double> noise(0.0, 5e-6);
    return graniq_test::makeGrid(400, 300, 0.0002, [&](int, int) { return noise(rng); });
  }();
  return grid;
}

void FilterDirect161(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(graniq_test::directGaussianFilter(*roughGrid(), kCutoff161, 0.0002f, true));
  }
  state.counters["grid_nodes"] = double(roughGrid()->size());
}

void FilterSeparable161(benchmark::State& state) {
  std::optional<tbb::global_control> limit;
  if (state.range(0) > 0) limit.emplace(tbb::global_control::max_allowed_parallelism, state.range(0));
  const int side = graniq::determineKernelSizeFromCutOff(kCutoff161, 0.0002f);
  const std::vector<double> profile = graniq::crateGaussFilterProfile(kCutoff161, (side - 1) / 2, 0.0002f);
  for (auto _ : state) {
    graniq::CloudPtr cloud = untimedCopy(state, roughGrid());
    graniq::applyGaussianFilterToCloud(cloud, profile, side, true);
  }
  state.counters["grid_nodes"] = double(roughGrid()->size());
  state.counters["kernel_side"] = side;
}

// Both filter stages on a 768 x 576 raster grid at 1.66 um, as filterSortLong
// runs them: /0 with cut-offs of 25 and 250 um (kernel sides 17 and 153), /1
// with the default 0.8 and 8 mm, both kernels far wider than the 1.3 mm raster.
void FilterRaster(benchmark::State& state) {
  static const graniq::CloudPtr raster = [] {
    std::mt19937 rng(0);
    std::normal_distribution<double> noise(0.0, 3e-9);
    return graniq_test::makeGrid(768, 576, 1.66e-6, [&](int, int) { return noise(rng); });
  }();
  const float lowpass = state.range(0) ? float(kOptions.lowpass_cutoff) : 2.5e-5f;
  const float highpass = state.range(0) ? float(kOptions.highpass_cutoff) : 2.5e-4f;
  for (auto _ : state) {
    graniq::CloudPtr cloud = untimedCopy(state, raster);
    graniq::filterSortLong(cloud, 1.66e-6, lowpass, highpass);
  }
  state.counters["grid_nodes"] = double(raster->size());
}

// Ordered node pairs of a W x H lattice at spacings dx, dy within the planar
// reach, all of which the grid variogram examines.
double latticePairs(int W, int H, double dx, double dy, double reach) {
  const int ea = int(std::ceil(reach / dx)), eb = int(std::ceil(reach / dy));
  double pairs = 0.0;
  for (int a = -ea; a <= ea; ++a) {
    for (int b = -eb; b <= eb; ++b) {
      if ((a == 0 && b == 0) || std::hypot(a * dx, b * dy) > reach) continue;
      pairs += double(std::max(0, W - std::abs(a))) * std::max(0, H - std::abs(b));
    }
  }
  return pairs;
}

void reportPairRate(benchmark::State& state, double pairs) {
  state.counters["pairs"] = pairs;
  state.counters["pairs_per_s"] = benchmark::Counter(pairs, benchmark::Counter::kIsIterationInvariantRate);
}

void GridVariogram(benchmark::State& state) {
  graniq::CloudPtr cloud = filteredGrid(state.range(0));
  for (auto _ : state) {
    std::vector<double> series(kOptions.lag_count);
    benchmark::DoNotOptimize(graniq::Svr(cloud, kOptions.resolution, kOptions.lag_count, kOptions.lag_width, series));
  }
  reportPairRate(state, latticePairs(int(cloud->width), int(cloud->height), kOptions.resolution, kOptions.resolution,
                                     float(kOptions.lag_count * kOptions.lag_width)));
}

// An instrument raster evaluated at its own spacing: a side x side map of 3 nm
// Gaussian heights, 10 lags of one column spacing (0.128 um). Rows 0.128 um
// apart (/0) or 0.315 um (/1). RasterVariogramOfCloud runs today's Svr on the
// same nodes as an organised cloud (square pixels), for the ratio of the two.
constexpr double kPixel = 0.128e-6, kTallPixel = 0.315e-6;
constexpr int kRasterLags = 10;

const std::vector<double>& rasterHeights(int side) {
  static std::map<int, std::vector<double>> cache;
  std::vector<double>& heights = cache[side];
  if (heights.empty()) {
    std::mt19937 rng(0);
    std::normal_distribution<double> noise(0.0, 3e-9);
    heights.resize(std::size_t(side) * side);
    for (double& z : heights) z = noise(rng);
  }
  return heights;
}

void RasterVariogram(benchmark::State& state) {
  const int side = int(state.range(0));
  const double dy = state.range(1) ? kTallPixel : kPixel;
  const graniq::HeightMapView map{rasterHeights(side).data(), nullptr, std::size_t(side), std::size_t(side), kPixel, dy};
  for (auto _ : state) {
    std::vector<double> series;
    benchmark::DoNotOptimize(graniq::mapSvr(map, kRasterLags, kPixel, series));
  }
  reportPairRate(state, latticePairs(side, side, kPixel, dy, kRasterLags * kPixel));
  reportPeakRss(state);
}

void RasterVariogramOfCloud(benchmark::State& state) {
  const int side = int(state.range(0));
  const std::vector<double>& heights = rasterHeights(side);
  graniq::CloudPtr cloud =
      graniq_test::makeGrid(side, side, kPixel, [&](int c, int r) { return heights[std::size_t(r) * side + c]; });
  for (auto _ : state) {
    std::vector<double> series;
    benchmark::DoNotOptimize(graniq::Svr(cloud, kPixel, kRasterLags, kPixel, series));
  }
  reportPairRate(state, latticePairs(side, side, kPixel, kPixel, float(kRasterLags * kPixel)));
}

BENCHMARK(Full)->Apply(sizes)->Iterations(3);
BENCHMARK(FilterDirect161)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(FilterSeparable161)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(FilterRaster)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(GridVariogram)->Apply(sizes);
BENCHMARK(RasterVariogram)->Args({4096, 0})->Args({4096, 1})->Args({2048, 0})->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(RasterVariogramOfCloud)->Arg(2048)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(Conditioning)->Apply(sizes);
BENCHMARK(FormRemoval)->Apply(sizes);
BENCHMARK(DenseMesh)->Apply(sizes);
BENCHMARK(SampleCropFill)->Apply(sizes);
BENCHMARK(Filter)->Apply(sizes);
BENCHMARK(Roughness)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) { return graniq_bench::runWithTraceDiscarded(argc, argv); }
