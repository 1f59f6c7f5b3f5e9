// The parameter families that computeIsoParameters puts together. Each takes a
// map already checked by computeIsoParameters (heights present, spacing positive
// and finite, at least one valid node, every valid height finite).
#pragma once

#include "parameters/iso_parameters.h"

#include <cstddef>

namespace graniq {

// The power of two nearest above the largest |height| of the valid nodes (1 for
// a flat map). Dividing by it is exact and keeps squares and fourth powers of
// heights of any magnitude within range.
double heightScale(const HeightMapView& map);

// Sa, Sq, Sp, Sv, Sz, Ssk, Sku of the valid nodes.
void heightParameters(const HeightMapView& map, IsoParameters& out);

// Sdq and Sdr over the cells whose four corners are valid.
void hybridParameters(const HeightMapView& map, IsoParameters& out);

// Sal and Str from the autocorrelation at threshold s, Std from the angular
// amplitude spectrum.
void spatialParameters(const HeightMapView& map, double autocorrelation_threshold, IsoParameters& out,
                       SpatialNotes& notes);

// Smr, Smc, Sxp, the volumes and the Sk family from the material ratio curve.
void functionalParameters(const HeightMapView& map, const ParameterSettings& settings, IsoParameters& out);

}  // namespace graniq
