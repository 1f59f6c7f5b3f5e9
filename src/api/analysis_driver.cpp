#include "api/analysis_driver.h"

#include "common/call_context.h"
#include "common/checks.h"
#include "common/error.h"
#include "common/large_buffer.h"
#include "common/sa_sq.h"
#include "common/units.h"
#include "conditioning/center_and_adjust_units.h"
#include "conditioning/statistical_outlier_removal.h"
#include "conditioning/voxel_grid_downsample.h"
#include "filter/filter_sort_long.h"
#include "grid/create_dense_grid_point_cloud.h"
#include "grid/sample_points_from_mesh.h"
#include "roughness/roughness_calculation.h"
#include "variogram/variogram_preparation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace graniq {
namespace {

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

}  // namespace

// Every range problem of the options is reported before any work is done.
void validateOptions(const gq_options& options, bool cutoffsMayBeNone) {
  requireLength("resolution", options.resolution);
  requireLength("lag_width", options.lag_width);
  // The text is the one a negative size gives the series' allocation.
  if (options.lag_count < 0) throw CodedError<std::length_error>(ErrorCode::Option, "vector too long");
  if (options.lag_count > kMaximumLagCount) {
    std::ostringstream msg;
    msg << "Invalid option lag_count: " << options.lag_count << " (must be at most " << kMaximumLagCount << ")";
    fail(ErrorCode::Option, msg.str());
  }
  if (options.use_grid_path != 0) {
    const auto none = [&](double cutoff) { return cutoffsMayBeNone && cutoff == std::numeric_limits<double>::infinity(); };
    if (!none(options.lowpass_cutoff)) requireLength("lowpass_cutoff", options.lowpass_cutoff);
    if (!none(options.highpass_cutoff)) requireLength("highpass_cutoff", options.highpass_cutoff);
  } else {
    requireLength("mesh_leaf_size", options.mesh_leaf_size);
    requireLength("remesh_edge_length", options.remesh_edge_length);
  }
}

void appendWorkingPoints(const gq_point* points, std::size_t count, std::uint64_t first, Cloud& cloud) {
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint64_t i = first + k;
    const gq_point& p = points[k];
    const pcl::PointXYZRGBA point = makePoint(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z));
    // Checked after narrowing: a finite double beyond the single-precision range becomes infinite.
    if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z)) {
      std::ostringstream msg;
      msg << "Invalid input point " << i << ": coordinates must be finite and within single-precision range (x "
          << p.x << ", y " << p.y << ", z " << p.z << ")";
      fail(ErrorCode::Input, msg.str());
    }
    cloud.push_back(point);
  }
}

void requireFiniteAfterCentring(const Cloud& cloud) {
  for (const auto& p : cloud.points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
      fail(ErrorCode::Input, "Invalid input points: coordinates are too large to be centred in single precision");
    }
  }
}

namespace {

CloudPtr toWorkingCloud(const gq_point* points, std::uint64_t count) {
  // Checked before the first point is read: a count that cannot be held is refused
  // without touching the host's array or asking the allocator.
  requireMemory("conditioning of " + std::to_string(count) + " input points", static_cast<double>(count),
                kConditioningBytesPerPoint);
  CloudPtr cloud(new Cloud);
  cloud->reserve(count);
  appendWorkingPoints(points, static_cast<std::size_t>(count), 0, *cloud);
  return cloud;
}

// The organised working cloud as a height grid: nodes still carrying the
// missing marker are invalid, nodes the hole filling set are filled.
HeightGrid gridOfCloud(const Cloud& cloud, double resolution, const GridNodes& nodes) {
  HeightGrid grid;
  grid.rows = cloud.height;
  grid.columns = cloud.width;
  grid.dx = grid.dy = resolution;
  grid.x0 = cloud.empty() ? 0.0 : cloud[0].x;
  grid.y0 = cloud.empty() ? 0.0 : cloud[0].y;
  grid.heights.resize(cloud.size());
  grid.state.resize(cloud.size());
  for (std::size_t i = 0; i < cloud.size(); ++i) {
    const float z = cloud[i].z;
    grid.heights[i] = z;
    grid.state[i] = z == kMissingHeight ? NodeState::Invalid
                    : (i < nodes.filled.size() && nodes.filled[i] != 0) ? NodeState::Filled
                                                                          : NodeState::Measured;
  }
  return grid;
}

GridSettings gridSettingsOf(const gq_options& options, const EvaluationSettings& settings, FormKind form) {
  GridSettings g;
  g.measuredArea = settings.measuredArea;
  g.form = form;
  g.formDegree = settings.formDegree;
  g.measuredOnly = settings.measuredOnly;
  g.lowpassCutoff = options.lowpass_cutoff;
  g.highpassCutoff = options.highpass_cutoff;
  g.highpass = settings.highpass;
  g.operators = settings.operators;
  g.thresholdLowPercent = settings.thresholdLowPercent;
  g.thresholdHighPercent = settings.thresholdHighPercent;
  g.lagCount = options.lag_count;
  g.lagWidth = options.lag_width;
  return g;
}

// The evaluated grid's facts for the surface record.
void describeGrid(HeightGrid&& grid, const GridResult& evaluated, std::size_t scanMeasured, EvaluatedSurface& surface) {
  surface.grid = std::move(grid);
  surface.measured = evaluated.measured;
  surface.filled = evaluated.filled;
  surface.invalid = evaluated.invalid;
  surface.evaluatedFraction =
      scanMeasured == 0 ? 0.0 : std::min(1.0, static_cast<double>(evaluated.measured) / static_cast<double>(scanMeasured));
  surface.spikes = evaluated.spikes;
  surface.islands = evaluated.islands;
  surface.thresholded = evaluated.thresholded;
  surface.aligned = evaluated.aligned;
  surface.alignedAlong = evaluated.alignedAlong;
  surface.filterIterations = evaluated.filterIterations;
}

// Grid path, as the first interface runs it: the working cloud becomes the
// filtered height grid.
void runLegacyGridPath(CloudPtr& cloud, const gq_options& options, const SurfaceSettings& construction,
                       std::vector<double>& lagSeries, std::vector<double>& SaSqSvr, std::vector<double>& heights,
                       EvaluatedSurface* surface) {
  GridNodes nodes;
  {
    const ProgressStage stage("surface", kGridShares.surface);
    createDenseGridPointCloud(cloud, options.resolution, construction, surface != nullptr ? &nodes : nullptr);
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
  if (nodes.filled.size() != cloud->size() || cloud->empty()) {
    throw std::logic_error("Graniq grid path: the node mask no longer matches the grid");
  }
  HeightGrid grid = gridOfCloud(*cloud, options.resolution, nodes);
  GridResult evaluated;
  for (NodeState state : grid.state) (state == NodeState::Filled ? evaluated.filled : evaluated.measured) += 1;
  surface->form = FormKind::PrincipalAxes;
  describeGrid(std::move(grid), evaluated, nodes.sampled, *surface);
}

// Grid path as the companion runs it for an area or form of its own: the
// sampled grid is evaluated as a height grid.
void runGridEvaluation(CloudPtr& cloud, const gq_options& options, const EvaluationSettings& settings,
                       std::vector<double>& lagSeries, std::vector<double>& SaSqSvr, std::vector<double>& heights,
                       EvaluatedSurface* surface) {
  const FormKind form = settings.form == FormKind::Default ? FormKind::PrincipalAxes : settings.form;
  SurfaceSettings construction = settings.construction;
  construction.principalAxes = form == FormKind::PrincipalAxes;
  construction.completeRectangle = !settings.measuredArea;
  GridNodes nodes;
  {
    const ProgressStage stage("surface", kGridShares.surface);
    createDenseGridPointCloud(cloud, options.resolution, construction, &nodes);
  }
  HeightGrid grid = gridOfCloud(*cloud, options.resolution, nodes);
  GridResult evaluated;
  {
    const ProgressStage stage(kGridShares.filtering + kGridShares.variogram);
    evaluateHeightGrid(grid, gridSettingsOf(options, settings, form), evaluated);
    stage.report(1.0);
  }
  SaSqSvr = {evaluated.sa, evaluated.sq, evaluated.svr};
  lagSeries = evaluated.lagSeries;
  heights = evaluated.heights;
  if (surface == nullptr) return;
  surface->form = form;
  surface->measuredArea = settings.measuredArea;
  describeGrid(std::move(grid), evaluated, nodes.sampled, *surface);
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
  adviseHugePages(out, values.size() * sizeof(double));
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
    fail(ErrorCode::TooFewPoints, "Graniq native core requires at least " + std::to_string(kMinimumPoints) + " points");
  }
}

void requireLength(const char* field, double value) {
  if (std::isfinite(value) && value > 0.0) return;
  std::ostringstream msg;
  msg << "Invalid option " << field << ": " << value << " (must be a finite length in metres greater than 0)";
  fail(ErrorCode::Option, msg.str());
}

// The record from what a path delivered.
void fillResult(std::uint64_t input_count, std::size_t point_count, const std::vector<double>& SaSqSvr,
                const std::vector<double>& lagSeries, std::vector<double>& heights, gq_result& result,
                EvaluatedSurface* surface) {
  // Sa and Sq from the heights when the path reported exactly 0 for either.
  double sa = SaSqSvr[0], sq = SaSqSvr[1];
  applySaSqFallback(heights, sa, sq);
  result.sa = sa;
  result.sq = sq;
  result.svr = SaSqSvr[2];
  result.input_count = input_count;
  result.point_count = point_count;
  result.lag_count = lagSeries.size();
  result.lag_values = copyScaled(lagSeries, kMicrometresPerMillimetre);
  result.lag_flags = new std::int64_t[lagSeries.size()];
  std::fill_n(result.lag_flags, lagSeries.size(), std::int64_t{1});
  result.height_count = heights.size();
  result.heights = copyScaled(heights, kMillimetresPerMetre);
  if (surface != nullptr) surface->heights = std::move(heights);
}

void analyzePoints(const gq_point* points, std::uint64_t count, const gq_options& options, gq_result& result,
                   EvaluatedSurface* surface, const EvaluationSettings* settings) {
  // 1. Checks that need no work.
  requireMinimumPoints(count);
  validateOptions(options, settings != nullptr);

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

  // 3. and 4.
  analyzeConditioned(cloud, centre, count, options, result, surface, settings);
}

void analyzeConditioned(CloudPtr& cloud, pcl::PointXYZRGBA& centre, std::uint64_t count, const gq_options& options,
                        gq_result& result, EvaluatedSurface* surface, const EvaluationSettings* settings) {
  const bool grid = options.use_grid_path != 0;
  // 3. The analysis path.
  std::vector<double> lagSeries(static_cast<std::size_t>(options.lag_count), 0.0);
  std::vector<double> SaSqSvr;
  std::vector<double> heights;
  auto start = std::chrono::steady_clock::now();
  std::size_t outliers = 0;
  if (grid && settings != nullptr && settings->removeOutliersOnGrid) {
    const std::size_t before = cloud->size();
    StatOutlierRemoval(cloud);
    outliers = before - cloud->size();
  }
  if (!grid) {
    const ProgressStage rest(1.0 - kVariogramConditioningShare);
    runVariogramPath(cloud, centre, options, lagSeries, SaSqSvr, heights, start, surface);
    rest.report(1.0);
  } else if (isLegacyGrid(settings, options)) {
    runLegacyGridPath(cloud, options, settings != nullptr ? settings->construction : SurfaceSettings{}, lagSeries,
                      SaSqSvr, heights, surface);
  } else {
    runGridEvaluation(cloud, options, *settings, lagSeries, SaSqSvr, heights, surface);
  }
  const std::size_t point_count =
      options.use_grid_path != 0 && !isLegacyGrid(settings, options) ? heights.size() : cloud->size();
  if (surface != nullptr) surface->outliers = outliers;

  // 4. The record.
  fillResult(count, point_count, SaSqSvr, lagSeries, heights, result, surface);
}

void analyzeMap(const double* heights_m, const std::uint8_t* valid, std::size_t rows, std::size_t columns, double dx,
                double dy, const gq_options& options, const EvaluationSettings& settings, gq_result& result,
                EvaluatedSurface* surface) {
  // 1. Checks that need no work.
  validateOptions(options, true);
  if (options.use_grid_path == 0) {
    fail(ErrorCode::Option, "Invalid option path: variogram (a height map is evaluated on the grid path)");
  }
  if (settings.form == FormKind::PrincipalAxes) {
    fail(ErrorCode::Option, "Invalid option form: principal-axes (a height map is levelled by a plane, a "
                            "polynomial or not at all)");
  }

  // 2. The grid: the map itself, its invalid nodes NaN.
  HeightGrid grid;
  grid.rows = rows;
  grid.columns = columns;
  grid.dx = dx;
  grid.dy = dy;
  reserveLarge(grid.heights, rows * columns);
  grid.heights.assign(heights_m, heights_m + rows * columns);
  reserveLarge(grid.state, rows * columns);
  grid.state.resize(rows * columns);
  std::size_t measured = 0;
  for (std::size_t i = 0; i < grid.heights.size(); ++i) {
    const double z = grid.heights[i];
    const bool ok = (valid == nullptr || valid[i] != 0) && !std::isnan(z);
    if (ok && !std::isfinite(z)) {
      std::ostringstream msg;
      msg << "Invalid height at row " << i / columns << ", column " << i % columns << ": " << z
          << " (a valid height must be finite)";
      fail(ErrorCode::Input, msg.str());
    }
    grid.state[i] = ok ? NodeState::Measured : NodeState::Invalid;
    measured += ok ? 1 : 0;
  }
  requireMinimumPoints(measured);

  // 3. The evaluation.
  const FormKind form = settings.form == FormKind::Default ? FormKind::Plane : settings.form;
  GridResult evaluated;
  evaluateHeightGrid(grid, gridSettingsOf(options, settings, form), evaluated);
  const std::vector<double> SaSqSvr = {evaluated.sa, evaluated.sq, evaluated.svr};
  const std::size_t point_count = evaluated.heights.size();
  if (surface != nullptr) {
    surface->form = form;
    surface->measuredArea = settings.measuredArea;
    describeGrid(std::move(grid), evaluated, measured, *surface);
  }

  // 4. The record.
  fillResult(measured, point_count, SaSqSvr, evaluated.lagSeries, evaluated.heights, result, surface);
}

}  // namespace graniq
