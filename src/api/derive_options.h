// Options fitted to a scan: the cut-offs from the ISO preferred series, the
// resolution from the scan's own spacing, lags and surface lengths from those.
#pragma once

#include "graniq_surface.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace graniq {

// Which options a derivation wrote, and what it warns about.
struct OptionDerivation {
  std::uint32_t derived = 0;  // GQS_GIVEN_* bits of the options written
  std::string warnings;       // one line per warning, each ending in '\n'; empty when none
};

// Derives every option whose bit is not in `given` from the scan and writes it
// into `options` (metres); the given ones are kept and checked.
// @param points       count records, millimetres; not null; count at least kMinimumPoints
//                     (requireMinimumPoints, which the caller runs first)
// @param raster_dx_mm, raster_dy_mm pixel spacing of a raster, or both 0 for a scattered cloud
// @param given        GQS_GIVEN_* bits of the options the user set
// @param options      in: the user's values; out: with the derived ones
// @throws std::invalid_argument for bad arguments, a scan without area, or a
//         lowpass cut-off at or above the highpass one (naming both values);
//         `options` is then unchanged
OptionDerivation deriveOptions(const gq_point* points, std::uint64_t count, double raster_dx_mm,
                               double raster_dy_mm, std::uint32_t given, gqs_options& options);

// The same for a height map: a raster's rules, with the bounding box of its
// valid nodes as the measured area.
// @param heights_mm rows * columns heights, millimetres; a NaN or an invalid flag marks a gap
// @param valid      rows * columns flags, or null
// @throws as deriveOptions; also when no two valid nodes span an area
OptionDerivation deriveMapOptions(const double* heights_mm, const std::uint8_t* valid, std::size_t rows,
                                  std::size_t columns, double dx_mm, double dy_mm, std::uint32_t given,
                                  gqs_options& options);

}  // namespace graniq
