// Reading large point files: a binary PLY (float32 x, y, z) and a LAS 1.2
// (record format 0) of POINTS points (default 10 M), written once by this
// program into a scratch folder. Chunked reads keep only a chunk of points,
// the whole read collects them all, and PCL's PLY reader (the scan library's
// reader before its own) is measured beside them on the same file.
//
//   build/bench/point_reader_benchmark [--points N] [--dir DIR] [benchmark flags]
//
// Thinning/N thins N million points of a 500 mm wide lattice at 0.05 mm (1 %
// of them noise up to 0.5 mm off), made in chunks as a file would give them,
// into 0.2 mm voxels as the streamed read does: the voxel table alone.
//
// Counters: points read per second, and the peak resident memory of the case
// alone (the high-water mark is reset before each case, so cases are
// measured apart within one process).
#include "common/cloud.h"
#include "conditioning/voxel_grid_downsample.h"
#include "readers/point_files.h"
#include "readers/point_reader.h"
#include "readers/scan_input.h"
#include "readers/scan_reader.h"

#include <pcl/io/ply_io.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

using graniq::readers::kPointChunk;

// The resident high-water mark from now on (Linux: clear_refs 5 resets it).
void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

double peakMemoryMB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0.0;
}

// A surface of `n` points on a square lattice at 0.05 mm with 5 um waves.
gq_point surfacePoint(uint64_t i, uint64_t side) {
  const double x = 0.05 * double(i % side), y = 0.05 * double(i / side);
  return gq_point{x, y, 0.005 * std::sin(x * 3.1) * std::cos(y * 1.7)};
}

// Writes the file in runs so that the fixture holds no more than a run.
template <typename Append>
void writeInRuns(const std::string& path, const std::string& header, uint64_t n, Append append) {
  std::ofstream out(path, std::ios::binary);
  out << header;
  std::string run;
  for (uint64_t i = 0; i < n; ++i) {
    append(run, i);
    if (run.size() >= (1u << 20)) {
      out << run;
      run.clear();
    }
  }
  out << run;
}

void writePly(const std::string& path, uint64_t n) {
  graniq_test::PlySpec spec;
  spec.format = "binary_little_endian";
  spec.declared = std::to_string(n);
  const uint64_t side = uint64_t(std::sqrt(double(n))) + 1;
  writeInRuns(path, graniq_test::plyFile({}, spec), n, [&](std::string& run, uint64_t i) {
    const gq_point p = surfacePoint(i, side);
    for (const double v : {p.x, p.y, p.z}) graniq_test::appendBytes(run, float(v));
  });
}

void writeLas(const std::string& path, uint64_t n) {
  graniq_test::LasSpec spec;
  spec.scale = {1e-7, 1e-7, 1e-9};  // metres: 0.1 um laterally, 1 nm in height
  const uint64_t side = uint64_t(std::sqrt(double(n))) + 1;
  const std::array<double, 3> min{0, 0, -5e-6}, max{0.05e-3 * double(side), 0.05e-3 * double(side), 5e-6};
  writeInRuns(path, graniq_test::lasHeader(spec, n, min, max), n, [&](std::string& run, uint64_t i) {
    const gq_point p = surfacePoint(i, side);
    graniq_test::appendLasRecord(run, spec,
                                 {int32_t(std::lround(p.x * 1e-3 / 1e-7)), int32_t(std::lround(p.y * 1e-3 / 1e-7)),
                                  int32_t(std::lround(p.z * 1e-3 / 1e-9))});
  });
}

void report(benchmark::State& state, uint64_t points) {
  state.counters["points_per_s"] = benchmark::Counter(double(points) * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["points"] = double(points);
  state.counters["peak_rss_MB"] = peakMemoryMB();
}

// Chunk by chunk, as a streaming consumer reads: only a chunk is held.
void chunked(benchmark::State& state, const std::string* path) {
  resetPeakMemory();
  uint64_t points = 0;
  for (auto _ : state) {
    graniq::readers::ScanInput input(*path);
    const auto reader = graniq::readers::openPointReader(input, {});
    std::vector<gq_point> chunk;
    double sum = 0;
    points = 0;
    while (const std::size_t n = reader->read(chunk, kPointChunk)) {
      points += n;
      sum += chunk[n / 2].z;
    }
    benchmark::DoNotOptimize(sum);
  }
  report(state, points);
}

// The whole scan collected, as readScan and gqscan_read hand it out.
void whole(benchmark::State& state, const std::string* path) {
  resetPeakMemory();
  uint64_t points = 0;
  for (auto _ : state) {
    const graniq::readers::Scan scan = graniq::readers::readScan(*path, {});
    points = scan.points.size();
    benchmark::DoNotOptimize(scan.points.data());
  }
  report(state, points);
}

// PCL's PLY reader into points, as the scan library read PLY before.
void pclPly(benchmark::State& state, const std::string* path) {
  resetPeakMemory();
  uint64_t points = 0;
  for (auto _ : state) {
    pcl::PointCloud<pcl::PointXYZ> cloud;
    if (pcl::io::loadPLYFile(*path, cloud) < 0) {
      state.SkipWithError("PCL cannot read the file");
      return;
    }
    std::vector<gq_point> scan;
    scan.reserve(cloud.size());
    for (const auto& p : cloud.points) scan.push_back(gq_point{p.x, p.y, p.z});
    points = scan.size();
    benchmark::DoNotOptimize(scan.data());
  }
  report(state, points);
}

// Lines of 10 000 points at 0.05 mm, in chunks of kPointChunk points.
void thinning(benchmark::State& state) {
  const uint64_t n = static_cast<uint64_t>(state.range(0)) * 1'000'000, side = 10'000;
  const float lines = static_cast<float>(n / side) * 0.05f;
  const Eigen::Vector4f lo(0.0f, 0.0f, -0.6f, 0.0f), hi(500.0f, lines, 0.6f, 0.0f);
  resetPeakMemory();
  std::size_t voxels = 0;
  for (auto _ : state) {
    graniq::StreamedVoxelGrid grid(lo, hi, 0.2);
    graniq::Cloud part;
    for (uint64_t first = 0; first < n; first += kPointChunk) {
      state.PauseTiming();  // making the points is the file's part, not the table's
      part.clear();
      for (uint64_t i = first; i < std::min(n, first + kPointChunk); ++i) {
        const float x = 0.05f * float(i % side), y = 0.05f * float(i / side);
        const float noise = (i * 2654435761u) % 100 == 0 ? 0.5f * float((i >> 7) % 100) / 100.0f : 0.0f;
        part.push_back(graniq::makePoint(x, y, 0.005f * std::sin(x * 3.1f) + noise));
      }
      state.ResumeTiming();
      grid.add(part);
    }
    voxels = grid.finish()->size();
  }
  state.counters["voxels"] = double(voxels);
  report(state, n);
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t n = 10'000'000;
  std::string dir = "/tmp";
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--points" && i + 1 < argc) n = std::strtoull(argv[++i], nullptr, 10);
    else if (arg == "--dir" && i + 1 < argc) dir = argv[++i];
    else rest.push_back(argv[i]);
  }
  const std::string ply = dir + "/graniq_bench_points.ply";
  const std::string las = dir + "/graniq_bench_points.las";
  writePly(ply, n);
  writeLas(las, n);
  // Cases that hold a chunk come first; each case's peak is its own anyway.
  benchmark::RegisterBenchmark("ChunkedPly", chunked, &ply)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("ChunkedLas", chunked, &las)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("WholePly", whole, &ply)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("WholeLas", whole, &las)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("PclPly", pclPly, &ply)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("Thinning", thinning)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime();
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(ply.c_str());
  std::remove(las.c_str());
  return 0;
}
