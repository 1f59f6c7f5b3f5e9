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
#include "graniq_native.h"
#include "test_common.h"

#include "common/cloud.h"
#include "conditioning/center_and_adjust_units.h"
#include "conditioning/voxel_grid_downsample.h"
#include "filter/filter_sort_long.h"
#include "grid/create_dense_grid_point_cloud.h"
#include "grid/crop_point_cloud.h"
#include "grid/dense_mesh.h"
#include "grid/fill_holes_in_grid.h"
#include "grid/sample_points_from_mesh.h"
#include "roughness/roughness_calculation.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <ext/stdio_filebuf.h>
#include <iostream>
#include <map>
#include <vector>

namespace {

const gq_options kOptions = graniq_test::defaultOptions();

const std::vector<gq_point>& scan(std::int64_t points) {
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

void reportPeakRss(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = usage.ru_maxrss / 1024.0;
}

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
  for (auto _ : state) benchmark::DoNotOptimize(graniq::denseMesh(cloud));
  state.counters["mesh_points"] = double(cloud->size());
}

void SampleCropFill(benchmark::State& state) {
  graniq::CloudPtr cloud = rotated(state.range(0));
  const graniq::PolyMesh mesh = graniq::denseMesh(cloud);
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

constexpr std::int64_t kSizes[] = {100'000, 1'200'000};

void sizes(benchmark::internal::Benchmark* b) {
  for (auto n : kSizes) b->Arg(n);
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(Full)->Apply(sizes)->Iterations(3);
BENCHMARK(Conditioning)->Apply(sizes);
BENCHMARK(FormRemoval)->Apply(sizes);
BENCHMARK(DenseMesh)->Apply(sizes);
BENCHMARK(SampleCropFill)->Apply(sizes);
BENCHMARK(Filter)->Apply(sizes);
BENCHMARK(Roughness)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The report keeps the original standard output; the trace lines go nowhere.
  __gnu_cxx::stdio_filebuf<char> original(dup(STDOUT_FILENO), std::ios::out);
  std::ostream report(&original);
  const int quiet = open("/dev/null", O_WRONLY);
  if (quiet >= 0) dup2(quiet, STDOUT_FILENO);
  benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
  reporter.SetOutputStream(&report);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
