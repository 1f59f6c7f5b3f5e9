// Wall time of the variogram-path analysis, whole and stage by stage, on the
// synthetic scans of the grid-path benchmark: a 0.05 mm lattice with 0.01 mm
// jitter, 5 um Gaussian height noise, tilted 5 degrees, 4:3 aspect.
//
//   build/bench/variogram_path_benchmark                          all cases
//   build/bench/variogram_path_benchmark --benchmark_filter=Full/1200000
//   build/bench/variogram_path_benchmark --benchmark_filter=DistancesFullDensity/1200000
//
// Every stage gets the inputs the analysis would hand it, prepared once per
// size outside the timed region. The FullDensity cases condition with a voxel
// far below the lattice spacing, so every point of the scan is used; for the
// largest scan, preparing DistancesFullDensity (normals of every point) takes
// a few seconds and a few hundred MB, and NormalsFullDensity times exactly that.
//
// The peak_rss_MB counter is the process's high-water mark, reset (where Linux
// allows) just before the timed loop: it covers the case and whatever earlier
// cases left prepared, so run one case per process for a figure that belongs
// to that case alone. The library's trace lines are discarded; the report goes
// to the original standard output. The distance file the analysis writes lands
// in a scratch directory that is removed at exit.
#include "bench_common.h"

#include "common/cloud.h"
#include "support/mesh_tree.h"
#include "common/poly_mesh.h"
#include "conditioning/center_and_adjust_units.h"
#include "conditioning/voxel_grid_downsample.h"
#include "roughness/global_variogram.h"
#include "variogram/global_meshing_variogram.h"
#include "variogram/normals.h"
#include "variogram/point_with_normal.h"
#include "variogram/reconstruction.h"
#include "variogram/variogram_preparation.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using graniq_bench::reportPeakRss;
using graniq_bench::scan;
using graniq_bench::sizes;

const gq_options kOptions = [] {
  gq_options options = graniq_test::defaultOptions();
  options.use_grid_path = 0;
  return options;
}();

// Jittered lattice points lie at least 30 um apart, so no voxel this small
// holds two of them (and on the largest scan the voxel filter refuses to
// count its voxels and keeps the cloud as it is).
constexpr double kFullDensity = 0.00001;

// Without the reset the mark would also cover the preparation, which for the
// later stages means every stage before them. The mark restarts from the
// resident size, so the heap the preparation freed is handed back first.
void resetPeakRss() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

// The runner calls a case again for every iteration count it tries, and some
// inputs take seconds to prepare: each is made once per size and resolution.
using Key = std::pair<std::int64_t, double>;

template <typename T, typename Fill>
const T& once(std::map<Key, T>& cache, const Key& key, Fill fill) {
  auto [entry, added] = cache.try_emplace(key);
  if (added) fill(entry->second);
  return entry->second;
}

struct Conditioned {
  graniq::CloudPtr cloud;
  pcl::PointXYZRGBA centre;
};

// The working cloud as the driver hands it to the variogram path.
const Conditioned& conditioned(std::int64_t points, double resolution) {
  static std::map<Key, Conditioned> cache;
  return once(cache, {points, resolution}, [&](Conditioned& c) {
    c.cloud.reset(new graniq::Cloud);
    c.cloud->reserve(scan(points).size());
    for (const auto& p : scan(points)) c.cloud->push_back(graniq::makePoint(float(p.x), float(p.y), float(p.z)));
    graniq::CenterPointCloudAndAdjustUnits(c.cloud, c.centre, true, false);
    graniq::VoxelGridDownsample(c.cloud, resolution);
  });
}

graniq::PointWithNormalList withoutNormals(const graniq::Cloud& cloud) {
  graniq::PointWithNormalList list;
  list.reserve(cloud.size());
  for (const auto& p : cloud) list.emplace_back(CGAL::Epick::Point_3(p.x, p.y, p.z), CGAL::NULL_VECTOR);
  return list;
}

// One point per point of the working cloud, normals oriented.
const graniq::PointWithNormalList& distancePoints(std::int64_t points, double resolution) {
  static std::map<Key, graniq::PointWithNormalList> cache;
  return once(cache, {points, resolution}, [&](graniq::PointWithNormalList& list) {
    const Conditioned& input = conditioned(points, resolution);
    list = withoutNormals(*input.cloud);
    graniq::estimateNormalsCGAL(list);
    graniq::checkNormalOrientation(list, input.centre);
  });
}

// The working cloud thinned twice at mesh_leaf_size, with normals.
const graniq::PointWithNormalList& meshPoints(std::int64_t points, double resolution) {
  static std::map<Key, graniq::PointWithNormalList> cache;
  return once(cache, {points, resolution}, [&](graniq::PointWithNormalList& list) {
    graniq::CloudPtr thinned(new graniq::Cloud(*conditioned(points, resolution).cloud));
    graniq::thinForMesh(thinned, kOptions.mesh_leaf_size);
    list = withoutNormals(*thinned);
    graniq::estimateNormalsCGAL(list);
  });
}

const graniq::PolyMesh& reconstructed(std::int64_t points, double resolution) {
  static std::map<Key, graniq::PolyMesh> cache;
  return once(cache, {points, resolution}, [&](graniq::PolyMesh& mesh) {
    mesh = graniq::createDenseMesh(graniq::PolyMesh(), meshPoints(points, resolution));
  });
}

// The remeshed reference surface with its distance tree ready for queries.
struct Surface {
  graniq::PolyMesh mesh;
  std::optional<graniq::DistanceTree> tree;
  graniq::MeshTree cgalTree;  // the search tree the distance tree replaced, for comparison
};

const Surface& surface(std::int64_t points, double resolution) {
  static std::map<Key, Surface> cache;
  return once(cache, {points, resolution}, [&](Surface& s) {
    s.mesh = reconstructed(points, resolution);
    graniq::remesh(s.mesh, kOptions.remesh_edge_length);
    s.tree.emplace(s.mesh);
    s.cgalTree.rebuild(faces(s.mesh).first, faces(s.mesh).second, s.mesh);
    s.cgalTree.accelerate_distance_queries();
  });
}

// A copy of `input` made outside the timed region, for stages that change their input.
template <typename T>
T untimedCopy(benchmark::State& state, const T& input) {
  state.PauseTiming();
  T copy(input);
  state.ResumeTiming();
  return copy;
}

// Created by the first InScratchDirectory; removed at exit.
std::string g_scratch;

// The analysis writes its distance file into the working directory; while
// inside this scope that is a scratch directory, so the caller's stays clean.
// Only the analysis moves there: the runner opens its --benchmark_out file
// relative to the directory the program started in.
class InScratchDirectory {
 public:
  InScratchDirectory() : home_(open(".", O_RDONLY | O_DIRECTORY)) {
    if (g_scratch.empty()) {
      char name[] = "/tmp/variogram_path_benchmark.XXXXXX";
      if (mkdtemp(name) != nullptr) g_scratch = name;
    }
    entered_ = home_ >= 0 && !g_scratch.empty() && chdir(g_scratch.c_str()) == 0;
  }
  ~InScratchDirectory() {
    if (entered_ && fchdir(home_) != 0) std::abort();
    if (home_ >= 0) close(home_);
  }
  InScratchDirectory(const InScratchDirectory&) = delete;
  InScratchDirectory& operator=(const InScratchDirectory&) = delete;

  bool entered() const { return entered_; }

 private:
  int home_;
  bool entered_ = false;
};

void Full(benchmark::State& state) {
  const auto& points = scan(state.range(0));
  const InScratchDirectory scratch;
  if (!scratch.entered()) {
    state.SkipWithError("cannot enter a scratch directory for the distance file");
    return;
  }
  resetPeakRss();
  for (auto _ : state) {
    gq_result result;
    if (gq_analyze_points(points.data(), points.size(), &kOptions, &result) != 0) {
      state.SkipWithError(gq_last_error());
      return;
    }
    state.counters["kept_points"] = double(result.point_count);
    gq_free_result(&result);
  }
  state.counters["points"] = double(points.size());
  reportPeakRss(state);
}

void normals(benchmark::State& state, double resolution) {
  const Conditioned& input = conditioned(state.range(0), resolution);
  const graniq::PointWithNormalList unoriented = withoutNormals(*input.cloud);
  resetPeakRss();
  for (auto _ : state) {
    graniq::PointWithNormalList points = untimedCopy(state, unoriented);
    graniq::estimateNormalsCGAL(points);
    graniq::checkNormalOrientation(points, input.centre);
  }
  state.counters["points"] = double(unoriented.size());
  reportPeakRss(state);
}

void Normals(benchmark::State& state) { normals(state, kOptions.resolution); }
void NormalsFullDensity(benchmark::State& state) { normals(state, kFullDensity); }

void Reconstruction(benchmark::State& state) {
  const graniq::PointWithNormalList& points = meshPoints(state.range(0), kOptions.resolution);
  resetPeakRss();
  for (auto _ : state) benchmark::DoNotOptimize(graniq::createDenseMesh(graniq::PolyMesh(), points));
  state.counters["points"] = double(points.size());
  reportPeakRss(state);
}

void Remeshing(benchmark::State& state) {
  const graniq::PolyMesh& input = reconstructed(state.range(0), kOptions.resolution);
  resetPeakRss();
  std::size_t remeshedFaces = 0;
  for (auto _ : state) {
    graniq::PolyMesh mesh = untimedCopy(state, input);
    graniq::remesh(mesh, kOptions.remesh_edge_length);
    remeshedFaces = mesh.size_of_facets();
  }
  state.counters["input_faces"] = double(input.size_of_facets());
  state.counters["faces"] = double(remeshedFaces);
  reportPeakRss(state);
}

void distances(benchmark::State& state, double resolution) {
  const graniq::PointWithNormalList& points = distancePoints(state.range(0), resolution);
  const Surface& reference = surface(state.range(0), resolution);
  graniq::CloudPtr projected(new graniq::Cloud);
  projected->resize(points.size());
  std::vector<double> dist(points.size(), 1.0);
  resetPeakRss();
  for (auto _ : state) graniq::ParallelDistance(dist, points, projected, &*reference.tree, points.size());
  state.counters["points"] = double(points.size());
  state.counters["faces"] = double(reference.mesh.size_of_facets());
  state.counters["queries_per_s"] =
      benchmark::Counter(double(points.size()), benchmark::Counter::kIsIterationInvariantRate);
  reportPeakRss(state);
}

void Distances(benchmark::State& state) { distances(state, kOptions.resolution); }
void DistancesFullDensity(benchmark::State& state) { distances(state, kFullDensity); }

// The tree's bare closest-point queries over the same points in the same
// order and partitioning: what ParallelDistance adds around them (sign, rim
// test, the copy of its point list) is the difference to DistancesFullDensity.
// Normals play no part, so none are estimated. The Cgal case runs the same
// queries through CGAL's AABB tree with its k-d tree hint.
template <typename Query>
void closestPoints(benchmark::State& state, Query query) {
  const graniq::PointWithNormalList points = withoutNormals(*conditioned(state.range(0), kFullDensity).cloud);
  const Surface& reference = surface(state.range(0), kFullDensity);
  resetPeakRss();
  for (auto _ : state) {
    tbb::parallel_for(
        std::size_t{0}, points.size(), std::size_t{1},
        [&](std::size_t i) { benchmark::DoNotOptimize(query(reference, points[i].first)); }, tbb::auto_partitioner());
  }
  state.counters["points"] = double(points.size());
  state.counters["faces"] = double(reference.mesh.size_of_facets());
  state.counters["queries_per_s"] =
      benchmark::Counter(double(points.size()), benchmark::Counter::kIsIterationInvariantRate);
  reportPeakRss(state);
}

void ClosestPointsFullDensity(benchmark::State& state) {
  closestPoints(state, [](const Surface& s, const graniq::Point3& q) { return s.tree->closest(q); });
}

void ClosestPointsCgalFullDensity(benchmark::State& state) {
  closestPoints(state, [](const Surface& s, const graniq::Point3& q) { return s.cgalTree.closest_point_and_primitive(q); });
}

void GlobalVariogram(benchmark::State& state) {
  const graniq::CloudPtr& cloud = conditioned(state.range(0), kOptions.resolution).cloud;
  // The pair search costs the same whatever the values; these are shaped like
  // the signed distances of the scan's 5 um noise.
  std::vector<double> heights(cloud->size());
  std::mt19937 rng(0);
  std::normal_distribution<double> noise(0.0, 5e-6);
  for (double& h : heights) h = noise(rng);
  const std::size_t lags = std::size_t(kOptions.lag_count);
  resetPeakRss();
  double pairs = 0.0;
  for (auto _ : state) {
    std::vector<double> perPoint, series(lags), sums(lags), counts(lags);
    benchmark::DoNotOptimize(graniq::calcVariogramFromPCParallel(perPoint, cloud, heights, series, sums, counts,
                                                                 kOptions.lag_count, kOptions.lag_width));
    pairs = std::accumulate(counts.begin(), counts.end(), 0.0);
  }
  state.counters["points"] = double(cloud->size());
  state.counters["pairs"] = pairs;
  state.counters["pairs_per_s"] = benchmark::Counter(pairs, benchmark::Counter::kIsIterationInvariantRate);
  reportPeakRss(state);
}

BENCHMARK(Full)->Apply(sizes)->Iterations(3);
BENCHMARK(Normals)->Apply(sizes);
BENCHMARK(NormalsFullDensity)->Apply(sizes)->Iterations(1);
BENCHMARK(Reconstruction)->Apply(sizes);
BENCHMARK(Remeshing)->Apply(sizes);
BENCHMARK(Distances)->Apply(sizes);
BENCHMARK(DistancesFullDensity)->Apply(sizes);
BENCHMARK(ClosestPointsFullDensity)->Apply(sizes);
BENCHMARK(ClosestPointsCgalFullDensity)->Apply(sizes);
BENCHMARK(GlobalVariogram)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
  const int status = graniq_bench::runWithTraceDiscarded(argc, argv);
  if (!g_scratch.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(g_scratch, ignored);
  }
  return status;
}
