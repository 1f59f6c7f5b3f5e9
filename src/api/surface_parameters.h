// The companion interface's parameter set: a height map in the host's units
// through computeIsoParameters into gqs_parameters in the reported units.
#pragma once

#include "graniq_surface.h"

#include "parameters/iso_parameters.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace graniq {

// The parameter set of a height map, each value in the unit the parameter
// table reports it in (micrometres, millimetres, percent, degrees, ml/m2).
// @param heights_m rows * columns heights, metres from the reference plane, row-major
// @param valid     rows * columns flags (nonzero = valid), or null for every node
// @param dx_m, dy_m node spacing along a row and down a column, metres
// @param options   the parameter settings (percentages, micrometres), already checked
// @param warnings  out when not null: a line (ending in '\n') for each spatial
//                  parameter that is not defined or names no lay, else ""
// @throws std::invalid_argument as computeIsoParameters
gqs_parameters mapParameters(const double* heights_m, const std::uint8_t* valid, std::size_t rows,
                             std::size_t columns, double dx_m, double dy_m, const gqs_options& options,
                             std::string* warnings = nullptr);

// The number of parameters the set holds.
std::int32_t parameterCount();

// The table row of field `index` of gqs_parameters, or null outside 0 to
// GQS_PARAMETER_COUNT - 1.
const ParameterInfo* parameterInfo(std::int32_t index);

}  // namespace graniq
