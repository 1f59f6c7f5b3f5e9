#pragma once

#include "graniq_native.h"

#include <cstdint>

namespace graniq {

// Runs one analysis of `count` points with `options` and fills `result`
// (allocating its three arrays, lag_values first, then lag_flags, then heights).
// @param points  count records, millimetres; not null unless count is 0
// @param result  zeroed by the caller
// @throws std::exception on every failure; arrays already allocated are left in
//         `result` for the caller to release
void analyzePoints(const gq_point* points, std::uint64_t count, const gq_options& options, gq_result& result);

}  // namespace graniq
