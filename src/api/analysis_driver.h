#pragma once

#include "graniq_native.h"
#include "surface/surface_settings.h"

#include <cstdint>
#include <vector>

namespace graniq {

// Runs one analysis of `count` points with `options` and fills `result`
// (allocating its three arrays, lag_values first, then lag_flags, then heights).
// @param points  count records, millimetres; not null unless count is 0
// @param result  zeroed by the caller
// @param surface how the grid path builds its surface
// @throws std::exception on every failure; arrays already allocated are left in
//         `result` for the caller to release
void analyzePoints(const gq_point* points, std::uint64_t count, const gq_options& options, gq_result& result,
                   const SurfaceSettings& surface = {});


// Replaces Sa and Sq by the mean absolute and the root mean square of the
// heights when either is exactly 0 (a NaN is not 0) and there are heights.
// @param heights residual heights, metres
// @param sa, sq  micrometres; in and out
void applySaSqFallback(const std::vector<double>& heights, double& sa, double& sq);

}  // namespace graniq
