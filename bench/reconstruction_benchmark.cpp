// Wall time of the grid construction, stage by stage: the advancing-front
// reconstruction, the dense mesh (reconstruction, half-edge mesh, removal of
// long triangles), the sampling onto the grid, and the whole construction from
// the conditioned cloud to the gap-free grid.
//
// Two scans: the 1.2 million point noise scan of the grid-path benchmark at the
// default resolution (Noise1200k), and an instrument-like raster of 768 x 576
// points at 1.66 um with heights quantised to 0.1 nm, sampled at its own
// spacing (Raster768x576).
//
//   build/bench/reconstruction_benchmark
//   build/bench/reconstruction_benchmark --benchmark_filter=Raster
//
// Run one case per process for a peak_rss_MB figure of that case alone.
#include "bench_common.h"

#include "surface/advancing_front.h"
#include "common/cloud.h"
#include "conditioning/center_and_adjust_units.h"
#include "conditioning/voxel_grid_downsample.h"
#include "grid/create_dense_grid_point_cloud.h"
#include "grid/dense_mesh.h"
#include "grid/sample_points_from_mesh.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace {

using graniq_bench::reportPeakRss;

struct Case {
  std::vector<gq_point> points;  // millimetres
  double resolution;             // metres
};

// The raster case follows the profilometer raster of the reference benchmarks:
// a 40 um sine of 20 nm amplitude, 3 nm noise, a 0.3 degree tilt.
const Case& scanCase(const std::string& name) {
  static std::map<std::string, Case> cache;
  auto found = cache.find(name);
  if (found != cache.end()) return found->second;
  Case made;
  if (name == "Raster768x576") {
    graniq_test::RasterShape shape;
    shape.columns = 768;
    shape.rows = 576;
    shape.spacing_mm = 1.66e-3;
    shape.amplitude_mm = 2e-5;
    shape.wavelength_mm = 0.04;
    shape.noise_sigma_mm = 3e-6;
    shape.slope_x = 0.0052;
    shape.slope_y = 0.0;
    shape.invalid_every = 500;
    made.points = graniq_test::makeRaster(shape, 1);
    made.resolution = 1.66e-6;
  } else {
    made.points = graniq_bench::scan(1'200'000);
    made.resolution = graniq_test::defaultOptions().resolution;
  }
  return cache.emplace(name, std::move(made)).first->second;
}

// The working cloud as the grid construction receives it: centred, in metres, thinned.
graniq::CloudPtr conditioned(const Case& scan) {
  graniq::CloudPtr cloud(new graniq::Cloud);
  cloud->reserve(scan.points.size());
  for (const auto& p : scan.points) cloud->push_back(graniq::makePoint(float(p.x), float(p.y), float(p.z)));
  pcl::PointXYZRGBA centre;
  graniq::CenterPointCloudAndAdjustUnits(cloud, centre, true, false);
  graniq::VoxelGridDownsample(cloud, scan.resolution);
  return cloud;
}

graniq::CloudPtr rotated(const Case& scan) {
  graniq::CloudPtr cloud = conditioned(scan);
  graniq::formRemoval(cloud);
  return cloud;
}

std::vector<graniq::Point3> positions(const graniq::Cloud& cloud) {
  std::vector<graniq::Point3> points;
  points.reserve(cloud.size());
  for (const auto& p : cloud.points) points.emplace_back(p.x, p.y, p.z);
  return points;
}

void AdvancingFront(benchmark::State& state, const std::string& name) {
  const std::vector<graniq::Point3> points = positions(*rotated(scanCase(name)));
  std::size_t triangles = 0;
  for (auto _ : state) triangles = graniq::advancingFrontTriangles(points, 20.0, 0.52).size();
  state.counters["points"] = double(points.size());
  state.counters["triangles"] = double(triangles);
  reportPeakRss(state);
}

void DenseMesh(benchmark::State& state, const std::string& name) {
  const Case& scan = scanCase(name);
  graniq::CloudPtr cloud = rotated(scan);
  for (auto _ : state) benchmark::DoNotOptimize(graniq::denseMesh(cloud, scan.resolution));
  reportPeakRss(state);
}

void SamplePoints(benchmark::State& state, const std::string& name) {
  const Case& scan = scanCase(name);
  graniq::CloudPtr cloud = rotated(scan);
  const graniq::PolyMesh mesh = graniq::denseMesh(cloud, scan.resolution);
  for (auto _ : state) {
    state.PauseTiming();
    graniq::CloudPtr sampled(new graniq::Cloud(*cloud));
    graniq::PolyMesh copy = mesh;
    state.ResumeTiming();
    std::vector<double> info;
    graniq::samplePointsFromMesh(sampled, std::move(copy), scan.resolution, info);
    state.counters["grid_nodes"] = double(sampled->size());
  }
  reportPeakRss(state);
}

void GridConstruction(benchmark::State& state, const std::string& name) {
  const Case& scan = scanCase(name);
  const graniq::CloudPtr input = conditioned(scan);
  for (auto _ : state) {
    state.PauseTiming();
    graniq::CloudPtr cloud(new graniq::Cloud(*input));
    state.ResumeTiming();
    graniq::createDenseGridPointCloud(cloud, scan.resolution);
    state.counters["grid_nodes"] = double(cloud->size());
  }
  state.counters["points"] = double(input->size());
  reportPeakRss(state);
}

void registerAll() {
  for (const std::string name : {"Noise1200k", "Raster768x576"}) {
    for (auto [stage, run] : {std::pair{"AdvancingFront", &AdvancingFront}, std::pair{"DenseMesh", &DenseMesh},
                              std::pair{"SamplePoints", &SamplePoints},
                              std::pair{"GridConstruction", &GridConstruction}}) {
      benchmark::RegisterBenchmark((std::string(stage) + "/" + name).c_str(), run, name)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(1)
          ->Repetitions(3)
          ->ReportAggregatesOnly(false);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerAll();
  return graniq_bench::runWithTraceDiscarded(argc, argv);
}
