// The areal field parameters of a height map: height, hybrid, spatial and
// functional (material ratio, volume and the Sk family), as pure functions of
// the map. No PCL and no CGAL: hosts link this room on its own.
#pragma once

#include "common/height_map.h"

#include <cstddef>

namespace graniq {

// Every default is free of units, so that a map expressed in other units gives
// the same parameters (smr_c is a height and scales with the map).
struct ParameterSettings {
  double smr_c = 0.0;    // height c for Smr(c), metres from the reference plane
  double smc_mr = 0.1;   // material ratio for Smc(mr), fraction in [0, 1]
  double sxp_p = 0.025, sxp_q = 0.5;  // Sxp(p, q), fractions, p <= q
  double vm_mr = 0.1, vv_mr = 0.1;    // Vm(mr), Vv(mr), fractions
  double vmp_p = 0.1, vmc_p = 0.1, vmc_q = 0.8, vvc_p = 0.1, vvc_q = 0.8, vvv_q = 0.8;  // fractions, p <= q
  double autocorrelation_threshold = 0.2;  // s for Sal and Str, in [0, 1)
};

// SI values: lengths and heights in metres, volumes in m^3/m^2, ratios as
// fractions, Std in degrees.
//
// Conventions where the standards leave a choice:
// - Sa, Sq, Ssk, Sku are moments of the heights about z = 0, over the valid nodes.
//   Sv is the depth of the deepest valid node below z = 0 (positive for a pit);
//   Sz = Sp + Sv.
// - Sdq, Sdr use the gradient of each grid cell whose four corner nodes are all
//   valid: the mean of the two x differences and of the two y differences across
//   the cell. This is exact for a plane at any tilt. Sdr is the mean over those
//   cells of sqrt(1 + |grad|^2) - 1.
// - The material ratio curve is piecewise linear through the valid heights sorted
//   from the highest down, the i-th (0-based) at material ratio (i + 0.5) / N,
//   flat to 0 and to 1 beyond the first and last. Smc, Sxp, the volumes and the Sk
//   family read this one curve; Smr(c) is its inverse, taking the largest ratio
//   where the curve is flat at height c (a plane at c gives 100 %).
// - Sk family: the least-gradient 40 % secant of that curve, found exactly (the
//   secant's drop is piecewise linear in its start, so the curve's own nodes are
//   the candidates; ties go to the smallest start). Smr1 takes the smallest ratio
//   at the top of the core, Smr2 the largest at its bottom; Spk (Svk) is 0 when
//   no material lies above (below) the core.
// - Sal, Str: the autocorrelation is estimated on the valid nodes only and used at
//   a shift only where at least a quarter of the valid nodes have a valid partner;
//   it is followed along 360 directions, 0.5 degrees apart, to its first fall to
//   s. Sal is the shortest such length; Str the shortest over the longest, 0 when
//   some direction does not fall to s within the usable shifts (a lay longer than
//   the map). Sal = Str = 0 when no direction falls to s or the map is flat.
// - Std: the direction of the lay (the grooves), perpendicular to the maximum of
//   the angular amplitude spectrum; degrees in [0, 180), counterclockwise from
//   the x axis towards the y axis (increasing rows), angles in metres whatever dx
//   and dy. Grooves along y give 90, grooves along x give 0. The spectrum is that
//   of the heights about their mean (invalid nodes 0) less the jumps between
//   opposite borders (the map's periodic component). The angular spectrum sums it
//   along rays from the origin to the lower Nyquist frequency, every 0.5 degrees,
//   at steps of half the coarser frequency step, each sample the mean of the
//   amplitudes around it weighted by a Gaussian of one such step; its maximum is
//   refined by a parabola. 0 for a flat map (all valid heights equal).
// - Ssk, Sku are 0 for a flat map (Sq = 0); Sdq, Sdr are 0 when no cell has four
//   valid corners.
struct IsoParameters {
  double Sa, Sq, Sp, Sv, Sz, Ssk, Sku, Sdq, Sdr, Sal, Str, Std,
         Smr, Smc, Sxp, Vm, Vv, Vmp, Vmc, Vvc, Vvv, Sk, Spk, Svk, Smr1, Smr2;
};

// Why a spatial parameter of a map is not defined, beside the 0 it is
// reported as.
struct SpatialNotes {
  bool sal_undefined = false;  // the autocorrelation falls to s in no direction within the map (Sal = Str = 0)
  bool str_undefined = false;  // it falls to s in some directions but not in all (Str = 0)
};

// Str above this marks an isotropic texture (ISO 25178-2 reads Str > 0.5 as
// strongly isotropic), whose Std names no lay.
constexpr double kIsotropicStr = 0.5;

// The whole parameter set of a height map.
// @param map      heights, mask and spacing; read only
// @param settings material ratios, heights and the autocorrelation threshold
// @throws std::invalid_argument naming the argument for an empty map, null heights,
//         non-positive or non-finite spacing, no valid node, a non-finite height at a
//         valid node, settings out of range, or values whose parameters overflow
// Thread-safe: calls on different threads may run at the same time.
// @param notes    out when not null: why Sal or Str is not defined
IsoParameters computeIsoParameters(const HeightMapView& map, const ParameterSettings& settings = {},
                                   SpatialNotes* notes = nullptr);

// One row per parameter, in the order of IsoParameters: the name as the standard
// writes it ("Sa", "Smr", "Vmp", "Smr1"), its family ("height", "hybrid",
// "spatial", "functional"), the unit it is reported in ("um", "mm", "%", "deg",
// "ml/m2", "1"), the factor from the SI value to that unit, and the member.
struct ParameterInfo {
  const char* name;
  const char* family;
  const char* unit;
  double scale;
  double IsoParameters::*member;
};

// The table above; `count` (may be nullptr) receives its number of rows.
const ParameterInfo* isoParameterTable(std::size_t* count);

}  // namespace graniq
