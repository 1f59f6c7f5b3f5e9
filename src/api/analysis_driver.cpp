#include "api/analysis_driver.h"

#include "common/call_context.h"
#include "common/checks.h"
#include "common/sa_sq.h"
#include "conditioning/center_and_adjust_units.h"
#include "conditioning/voxel_grid_downsample.h"
#include "filter/filter_sort_long.h"
#include "grid/create_dense_grid_point_cloud.h"
#include "roughness/roughness_calculation.h"
#include "variogram/variogram_preparation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace graniq {
namespace {

// Every stage that sizes or loops over the lags (per-point and per-node
// accumulator rows, the fold of those rows) scales with the lag count, so a
// count far beyond any useful series would stall the call or exhaust memory.
constexpr std::int32_t kMaximumLagCount = 100000;

// Bytes held per input point while the points are conditioned: the host's
// record (24), the single-precision working cloud (32), and in the thinning the
// filter's index list (4), each point's voxel index (8), the voxel bounds (at
// most 8) and the thinned copy (at most 32).
constexpr std::size_t kConditioningBytesPerPoint = sizeof(gq_point) + 2 * sizeof(pcl::PointXYZRGBA) + 4 + 8 + 8;

// Shares of a call's time, as the stages took it on scans of 0.1 to 1 million
// points with the thinning keeping most of them and ten lags.
struct GridShares {
  double conditioning, surface, filtering, variogram;
};
constexpr GridShares kGridShares{0.02, 0.93, 0.02, 0.03};
constexpr double kVariogramConditioningShare = 0.07;

// Every range problem of the options is reported before any work is done.
void validateOptions(const gq_options& options) {
  requireLength("resolution", options.resolution);
  requireLength("lag_width", options.lag_width);
  if (options.lag_count < 0) throw std::length_error("vector too long");
  if (options.lag_count > kMaximumLagCount) {
    std::ostringstream msg;
    msg << "Invalid option lag_count: " << options.lag_count << " (must be at most " << kMaximumLagCount << ")";
    throw std::invalid_argument(msg.str());
  }
  if (options.use_grid_path != 0) {
    requireLength("lowpass_cutoff", options.lowpass_cutoff);
    requireLength("highpass_cutoff", options.highpass_cutoff);
  } else {
    requireLength("mesh_leaf_size", options.mesh_leaf_size);
    requireLength("remesh_edge_length", options.remesh_edge_length);
  }
}

CloudPtr toWorkingCloud(const gq_point* points, std::uint64_t count) {
  // Checked before the first point is read: a count that cannot be held is refused
  // without touching the host's array or asking the allocator.
  requireMemory("conditioning of " + std::to_string(count) + " input points", static_cast<double>(count),
                kConditioningBytesPerPoint);
  CloudPtr cloud(new Cloud);
  cloud->reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const gq_point& p = points[i];
    const pcl::PointXYZRGBA point = makePoint(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z));
    // Checked after narrowing: a finite double beyond the single-precision range becomes infinite.
    if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z)) {
      std::ostringstream msg;
      msg << "Invalid input point " << i << ": coordinates must be finite and within single-precision range (x "
          << p.x << ", y " << p.y << ", z " << p.z << ")";
      throw std::invalid_argument(msg.str());
    }
    cloud->push_back(point);
  }
  return cloud;
}

// The centroid is summed in single precision: coordinates near the top of its
// range overflow it, and the thinning must never see the resulting NaNs.
void requireFiniteAfterCentring(const Cloud& cloud) {
  for (const auto& p : cloud.points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
      throw std::invalid_argument(
          "Invalid input points: coordinates are too large to be centred in single precision");
    }
  }
}

// Grid path: the working cloud becomes the filtered height grid.
void runGridPath(CloudPtr& cloud, const gq_options& options, const SurfaceSettings& construction,
                 std::vector<double>& lagSeries, std::vector<double>& SaSqSvr, std::vector<double>& heights,
                 EvaluatedSurface* surface) {
  {
    const ProgressStage stage("surface", kGridShares.surface);
    createDenseGridPointCloud(cloud, options.resolution, construction,
                              surface != nullptr ? &surface->filled : nullptr);
  }
  {
    const ProgressStage stage("filtering", kGridShares.filtering);
    filterSortLong(cloud, options.resolution, static_cast<float>(options.lowpass_cutoff),
                   static_cast<float>(options.highpass_cutoff));
  }
  {
    const ProgressStage stage("variogram", kGridShares.variogram);
    roughnessCalculation(cloud, options.resolution, options.lag_count, options.lag_width, lagSeries, SaSqSvr, 2,
                         true);
    stage.report(1.0);
  }
  if (SaSqSvr.size() < 3) throw std::runtime_error("Graniq grid roughness calculation failed");
  heights.resize(cloud->size());
  for (std::size_t i = 0; i < cloud->size(); ++i) heights[i] = (*cloud)[i].z;
  if (surface == nullptr) return;
  if (surface->filled.size() != cloud->size() || cloud->empty()) {
    throw std::logic_error("Graniq grid path: the node mask no longer matches the grid");
  }
  surface->rows = cloud->height;
  surface->columns = cloud->width;
  surface->spacing = options.resolution;
  surface->x0 = (*cloud)[0].x;
  surface->y0 = (*cloud)[0].y;
}

// Variogram path: the working cloud becomes the measured points that were kept.
void runVariogramPath(CloudPtr& cloud, pcl::PointXYZRGBA& centre, const gq_options& options,
                      std::vector<double>& lagSeries, std::vector<double>& SaSqSvr, std::vector<double>& heights,
                      std::chrono::steady_clock::time_point& start, EvaluatedSurface* surface) {
  CloudPtr merged(new Cloud);
  std::string firstPrefix, secondPrefix;
  std::vector<std::vector<double>> seriesCollection;
  std::vector<double> secondSeries;
  bool failed = false;
  Cloud projections;
  const int status = prepareVariogramCalculation(
      cloud, merged, firstPrefix, secondPrefix, options.remove_outliers != 0, false, false, options.resolution,
      options.mesh_leaf_size, &centre, true, options.remesh_edge_length, &start, lagSeries, options.lag_count,
      options.lag_width, seriesCollection, secondSeries, heights, &failed, SaSqSvr, 2, true,
      surface != nullptr ? &projections : nullptr);
  if (status != 0 || failed || SaSqSvr.size() < 3) throw std::runtime_error("Graniq roughness calculation failed");
  if (surface == nullptr) return;
  if (projections.size() != heights.size()) {
    throw std::logic_error("Graniq variogram path: the projections no longer match the distances");
  }
  surface->projections.resize(3 * projections.size());
  for (std::size_t i = 0; i < projections.size(); ++i) {
    surface->projections[3 * i] = projections[i].x;
    surface->projections[3 * i + 1] = projections[i].y;
    surface->projections[3 * i + 2] = projections[i].z;
  }
}

}  // namespace

void applySaSqFallback(const std::vector<double>& heights, double& sa, double& sq) {
  if (!(sa == 0.0 || sq == 0.0) || heights.empty()) return;
  const SaSq fromHeights = saSqOf(heights);
  sa = fromHeights.sa;
  sq = fromHeights.sq;
}

double* copyScaled(const std::vector<double>& values, double scale) {
  double* out = new double[values.size()];
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = values[i] * scale;
  return out;
}

void releaseResultArrays(gq_result& result) noexcept {
  delete[] result.lag_values;
  delete[] result.lag_flags;
  delete[] result.heights;
  std::memset(&result, 0, sizeof(result));
}

void requireMinimumPoints(std::uint64_t count) {
  if (count < kMinimumPoints) {
    throw std::runtime_error("Graniq native core requires at least " + std::to_string(kMinimumPoints) + " points");
  }
}

void requireLength(const char* field, double value) {
  if (std::isfinite(value) && value > 0.0) return;
  std::ostringstream msg;
  msg << "Invalid option " << field << ": " << value << " (must be a finite length in metres greater than 0)";
  throw std::invalid_argument(msg.str());
}

void analyzePoints(const gq_point* points, std::uint64_t count, const gq_options& options, gq_result& result,
                   EvaluatedSurface* surface, const SurfaceSettings& construction) {
  // 1. Checks that need no work.
  requireMinimumPoints(count);
  validateOptions(options);

  // 2. Working cloud: centred, in metres, thinned.
  const bool grid = options.use_grid_path != 0;
  CloudPtr cloud;
  pcl::PointXYZRGBA centre;
  {
    const ProgressStage stage("conditioning", grid ? kGridShares.conditioning : kVariogramConditioningShare);
    cloud = toWorkingCloud(points, count);
    CenterPointCloudAndAdjustUnits(cloud, centre, true, false);
    requireFiniteAfterCentring(*cloud);
    VoxelGridDownsample(cloud, options.resolution);
  }

  // 3. The analysis path.
  std::vector<double> lagSeries(static_cast<std::size_t>(options.lag_count), 0.0);
  std::vector<double> SaSqSvr;
  std::vector<double> heights;
  auto start = std::chrono::steady_clock::now();
  if (grid) {
    runGridPath(cloud, options, construction, lagSeries, SaSqSvr, heights, surface);
  } else {
    const ProgressStage rest(1.0 - kVariogramConditioningShare);
    runVariogramPath(cloud, centre, options, lagSeries, SaSqSvr, heights, start, surface);
    rest.report(1.0);
  }

  // 4. Sa and Sq from the heights when the path reported exactly 0 for either.
  double sa = SaSqSvr[0], sq = SaSqSvr[1];
  applySaSqFallback(heights, sa, sq);

  // 5. The record.
  result.sa = sa;
  result.sq = sq;
  result.svr = SaSqSvr[2];
  result.input_count = count;
  result.point_count = cloud->size();
  result.lag_count = lagSeries.size();
  result.lag_values = copyScaled(lagSeries, kMicrometresPerMillimetre);
  result.lag_flags = new std::int64_t[lagSeries.size()];
  std::fill_n(result.lag_flags, lagSeries.size(), std::int64_t{1});
  result.height_count = heights.size();
  result.heights = copyScaled(heights, kMillimetresPerMetre);
  if (surface != nullptr) surface->heights = std::move(heights);
}

}  // namespace graniq
