// Options fitted to a scan: the cut-offs from the ISO preferred series, the
// resolution from the scan's own spacing, lags and surface lengths from those.
#pragma once

#include "graniq_surface.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace graniq {

// Which options a derivation wrote, and what it warns about.
struct OptionDerivation {
  std::uint32_t derived = 0;  // GQS_GIVEN_* bits of the options written
  std::string warnings;       // one line per warning, each ending in '\n'; empty when none
};

// Derives every option whose bit is not in `given` from the scan and writes it
// into `options` (metres); the given ones are kept and checked. A scattered
// cloud is measured in its principal-axis frame (derivesInPrincipalFrame).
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

// A scan's bounds in the plane, millimetres.
struct PlaneBounds {
  double xmin = 0.0, xmax = 0.0, ymin = 0.0, ymax = 0.0;
};

// The plane a scattered cloud is measured in: its principal-axis frame, so
// that a tilted cloud derives what the flat one does. `u` and `v` are the
// axes of the largest and second-largest spread, unit vectors; a point's
// coordinates in the plane are (p - origin) . u and (p - origin) . v.
struct PlaneFrame {
  double origin[3] = {0.0, 0.0, 0.0};  // millimetres
  double u[3] = {1.0, 0.0, 0.0};
  double v[3] = {0.0, 1.0, 0.0};

  // The point's coordinates in the plane, millimetres (z 0).
  gq_point project(const gq_point& p) const;
};

// The first and second moments of a cloud, summed in double precision about
// its first point in the order the points arrive, so that a cloud read in
// parts gives the frame of the cloud read whole, bit for bit.
class PointMoments {
 public:
  void add(const gq_point& p);
  // The principal-axis frame of the points added so far (at least one).
  PlaneFrame frame() const;

 private:
  std::uint64_t count_ = 0;
  double first_[3] = {0.0, 0.0, 0.0};
  double sum_[3] = {0.0, 0.0, 0.0};
  double products_[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};  // xx, xy, xz, yy, yz, zz
};

// Whether a derivation measures a scattered cloud in its principal-axis frame:
// when the form removed rotates the cloud into it (the default).
bool derivesInPrincipalFrame(const gqs_options& options);

// deriveOptions for a scan known by its bounds rather than its points (one
// read from a file in parts): the same rules and results. The raster spacing
// must have been checked as deriveOptions checks it.
// @param bounds the scan's bounds in the plane it is measured in (a scattered
//        cloud's principal-axis frame when derivesInPrincipalFrame)
// @param neighbourSpacing_mm the median nearest-neighbour spacing in that
//        plane, as medianNeighbourSpacing gives it; called at most once, only
//        when a scattered cloud's resolution is derived
OptionDerivation deriveOptionsFromBounds(const PlaneBounds& bounds, double raster_dx_mm, double raster_dy_mm,
                                         const std::function<double()>& neighbourSpacing_mm, std::uint32_t given,
                                         gqs_options& options);

// Median distance from a point to its nearest other point in the x-y plane,
// over a deterministic subsample of at most about `max_queries` points (every
// ceil(count / max_queries)-th, from the first) searched against the whole
// cloud; 0 when every point coincides with another.
// @param points millimetres, finite
// @return millimetres
double medianNeighbourSpacing(const gq_point* points, std::uint64_t count, std::size_t max_queries = 20000);

// The same for a height map: a raster's rules, with the bounding box of its
// valid nodes as the measured area.
// @param heights_mm rows * columns heights, millimetres; a NaN or an invalid flag marks a gap
// @param valid      rows * columns flags, or null
// @throws as deriveOptions; also when no two valid nodes span an area
OptionDerivation deriveMapOptions(const double* heights_mm, const std::uint8_t* valid, std::size_t rows,
                                  std::size_t columns, double dx_mm, double dy_mm, std::uint32_t given,
                                  gqs_options& options);

}  // namespace graniq
