// A band of the areal material ratio curve kept for evaluation: labs cut the
// highest and the deepest few per mille of a levelled map (residual dust,
// a scratch across a honed bore) by the material they hold rather than by a
// height, so that the cut means the same on any surface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace graniq {

// The band, in percent of the material ratio curve; 0:100 keeps every node.
// Off (0:100) by default: a cut takes real material off every surface, not only
// off those with dust, and moves Sz, Sp, Sv and the functional parameters by
// design, so a lab chooses it for its own parts.
struct HeightThreshold {
  double low_percent = 0.0;     // material ratio whose height is the highest kept
  double high_percent = 100.0;  // material ratio whose height is the lowest kept
};

// Makes invalid every valid node higher than the height of the map's areal
// material ratio curve at low_percent, and every one lower than its height at
// high_percent. The curve is the library's own (parameters/material_ratio.h):
// piecewise linear through the valid heights sorted from the highest down, the
// i-th of N at material ratio (i + 0.5) / N, flat beyond the first and the last.
// So about low_percent of the nodes go from the top and 100 - high_percent from
// the bottom, within a node each (ties at the cut heights stay); 0:100 removes
// nothing. Applied to the levelled map (after the form, before the filters), as
// the curve of the parameters is read there.
// @param heights rows x columns heights, row-major, metres; read only
// @param valid   rows x columns flags, nonzero = valid; the nodes cut are set to 0
// @param rows    nodes along y, > 0
// @param columns nodes along x, > 0
// @param band    0 <= low_percent < high_percent <= 100
// @returns       the nodes made invalid
// @throws, naming the argument and its value (common/error.h): ErrorCode::Input
//         for an empty map, heights or flags not of rows x columns, no valid node,
//         or a valid node whose height is not finite; ErrorCode::Option for a band
//         out of range (all std::invalid_argument); ErrorCode::NoArea
//         (std::runtime_error) when no valid node lies within the band
// Thread-safe for distinct maps. Sorts a copy of the valid heights unless the
// band is 0:100.
std::size_t applyHeightThreshold(const std::vector<double>& heights, std::vector<std::uint8_t>& valid,
                                 std::size_t rows, std::size_t columns, const HeightThreshold& band);

}  // namespace graniq
