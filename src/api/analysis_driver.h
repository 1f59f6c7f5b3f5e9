#pragma once

#include "api/grid_evaluation.h"
#include "common/cloud.h"
#include "graniq_native.h"
#include "surface/surface_settings.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace graniq {

// The fewest points an analysis takes.
constexpr std::uint64_t kMinimumPoints = 20;

// Every stage that sizes or loops over the lags (per-point and per-node
// accumulator rows, the fold of those rows) scales with the lag count, so a
// count far beyond any useful series would stall the call or exhaust memory.
constexpr std::int32_t kMaximumLagCount = 100000;

// Throws the analysis's own error when `count` is below kMinimumPoints; hosts
// that work on a scan before analysing it check this first, so that a scan too
// small for any analysis is told so by the same words.
void requireMinimumPoints(std::uint64_t count);

// A new[]-allocated copy of `values`, each multiplied by `scale` (the result
// records' arrays are allocated so, and freed with releaseResultArrays).
double* copyScaled(const std::vector<double>& values, double scale);

// Frees the arrays a result record owns and zeroes the record.
void releaseResultArrays(gq_result& result) noexcept;

// Throws the analysis's own error for an option `field` that is not a finite
// length in metres greater than 0.
void requireLength(const char* field, double value);

// What the companion asks of an analysis beyond the first interface's fixed
// steps: how the grid path builds its surface and which area and form it
// evaluates.
struct EvaluationSettings {
  SurfaceSettings construction;
  bool measuredArea = false;           // every measured node, nothing cropped or filled
  FormKind form = FormKind::Default;   // Default: principal axes for a cloud, a plane for a map
  int formDegree = 2;
  bool measuredOnly = false;           // the filled nodes are not evaluated
  HighpassKind highpass = HighpassKind::Gaussian;
  MapOperators operators;              // height maps only
  double thresholdLowPercent = 0.0, thresholdHighPercent = 100.0;  // material ratios, percent (0 and 100: off)
  // Grid path of a cloud: remove_outliers acts there too (the first interface
  // reads it on the variogram path only).
  bool removeOutliersOnGrid = false;
};

// Whether the companion asks for exactly the first interface's grid path
// (no settings: the first interface itself). A cut-off of none (+infinity)
// is the companion's alone.
inline bool isLegacyGrid(const EvaluationSettings* settings, const gq_options& options) {
  if (settings == nullptr) return true;
  const EvaluationSettings& s = *settings;
  return !s.measuredArea && !s.measuredOnly && (s.form == FormKind::Default || s.form == FormKind::PrincipalAxes) &&
         s.highpass == HighpassKind::Gaussian && s.thresholdLowPercent == 0.0 && s.thresholdHighPercent == 100.0 &&
         std::isfinite(options.lowpass_cutoff) && std::isfinite(options.highpass_cutoff);
}

// The evaluated surface behind a result record, for hosts that look further than
// Sa, Sq and Svr. Filled only when asked for; the record is the same either way.
struct EvaluatedSurface {
  // Grid path: the evaluated grid; its heights are the residual heights, NaN at
  // nodes that were not evaluated (the state tells which).
  HeightGrid grid;
  bool measuredArea = false;
  FormKind form = FormKind::Default;   // the form removed (never Default)
  std::size_t measured = 0, filled = 0, invalid = 0;
  double evaluatedFraction = 0.0;      // of the scan's own measured area
  std::size_t spikes = 0, islands = 0, thresholded = 0;  // nodes the operators made invalid
  std::size_t outliers = 0;            // points remove_outliers took out before the grid
  RowAlignment aligned = RowAlignment::none;
  ScanAxis alignedAlong = ScanAxis::x;  // when aligned
  int filterIterations = 0;
  // Both paths: the residual heights (evaluated nodes or kept points), metres.
  std::vector<double> heights;
  // Variogram path: x, y, z of each kept point's projection onto the reference
  // surface, metres, centred frame; one triple per residual height.
  std::vector<double> projections;
};

// Runs one analysis of `count` points with `options` and fills `result`
// (allocating its three arrays, lag_values first, then lag_flags, then heights).
// Its trace lines, progress and distance file go where the calling thread's
// call scope says (common/call_context.h); its progress fills the stage it is
// called in, the whole call when there is none.
// @param points   count records, millimetres; not null unless count is 0
// @param result   zeroed by the caller
// @param surface  out when not null: the evaluated surface behind `result`
// @param settings null: the first interface's analysis; else the companion's
// @throws std::exception on every failure (CallCancelled when the progress sink
//         says stop); arrays already allocated are left in `result` for the
//         caller to release
void analyzePoints(const gq_point* points, std::uint64_t count, const gq_options& options, gq_result& result,
                   EvaluatedSurface* surface = nullptr, const EvaluationSettings* settings = nullptr);

// The analysis of a cloud that analyzePoints' first steps already made: the
// working cloud centred, in metres and thinned at options.resolution, and the
// centroid those steps report. Fills `result` as analyzePoints does.
// @param count the points the cloud was made of (result.input_count)
// @throws as analyzePoints
void analyzeConditioned(CloudPtr& cloud, pcl::PointXYZRGBA& centre, std::uint64_t count, const gq_options& options,
                        gq_result& result, EvaluatedSurface* surface = nullptr,
                        const EvaluationSettings* settings = nullptr);

// Every range problem of the options, before any work is done.
// @param cutoffsMayBeNone the companion's: a cut-off of +infinity leaves its filter out
void validateOptions(const gq_options& options, bool cutoffsMayBeNone = false);

// Appends the host's points to the working cloud in single precision.
// @param first the index of points[0] in the whole input, for messages
// @throws Input naming the point when a coordinate is not finite in single precision
void appendWorkingPoints(const gq_point* points, std::size_t count, std::uint64_t first, Cloud& cloud);

// The centroid is summed in single precision: coordinates near the top of its
// range overflow it, and the thinning must never see the resulting NaNs.
// @throws Input when a centred point is not finite
void requireFiniteAfterCentring(const Cloud& cloud);

// Runs one analysis of a height map at its own spacing and fills `result` as
// analyzePoints does (input_count: the valid nodes; heights: the evaluated ones).
// @param heights_m rows * columns heights, metres, row-major; NaN at invalid nodes
// @param valid     rows * columns flags, or null: every finite height is valid
// @param dx, dy    metres, > 0
// @param options   lag_count, lag_width and the two cut-offs are read; the grid path only
void analyzeMap(const double* heights_m, const std::uint8_t* valid, std::size_t rows, std::size_t columns,
                double dx, double dy, const gq_options& options, const EvaluationSettings& settings,
                gq_result& result, EvaluatedSurface* surface = nullptr);

// Replaces Sa and Sq by the mean absolute and the root mean square of the
// heights when either is exactly 0 (a NaN is not 0) and there are heights.
// @param heights residual heights, metres
// @param sa, sq  micrometres; in and out
void applySaSqFallback(const std::vector<double>& heights, double& sa, double& sq);

}  // namespace graniq
