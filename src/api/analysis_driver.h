#pragma once

#include "graniq_native.h"
#include "surface/surface_settings.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace graniq {

// The fewest points an analysis takes.
constexpr std::uint64_t kMinimumPoints = 20;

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

// The evaluated surface behind a result record, for hosts that look further than
// Sa, Sq and Svr. Filled only when asked for; the record is the same either way.
struct EvaluatedSurface {
  // Grid path: the filtered grid, node (c, r) at r * columns + c.
  std::size_t rows = 0, columns = 0;
  double spacing = 0.0;             // metres, along both axes
  double x0 = 0.0, y0 = 0.0;        // node (0, 0), metres, centred principal-axis frame
  std::vector<std::uint8_t> filled; // per node: 1 set by the hole filling, 0 sampled from the surface
  // Both paths: the residual heights (grid nodes or kept points), metres.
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
// @param points  count records, millimetres; not null unless count is 0
// @param result  zeroed by the caller
// @param surface out when not null: the evaluated surface behind `result`
// @param construction how the grid path builds its surface
// @throws std::exception on every failure (CallCancelled when the progress sink
//         says stop); arrays already allocated are left in `result` for the
//         caller to release
void analyzePoints(const gq_point* points, std::uint64_t count, const gq_options& options, gq_result& result,
                   EvaluatedSurface* surface = nullptr, const SurfaceSettings& construction = {});


// Replaces Sa and Sq by the mean absolute and the root mean square of the
// heights when either is exactly 0 (a NaN is not 0) and there are heights.
// @param heights residual heights, metres
// @param sa, sq  micrometres; in and out
void applySaSqFallback(const std::vector<double>& heights, double& sa, double& sq);

}  // namespace graniq
