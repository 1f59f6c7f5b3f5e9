// Saving a height map as an ISO 25178-72 X3P file.
#pragma once

#include "readers/raster.h"

#include <cstdint>
#include <string>

namespace graniq::readers {

// Writes `heights_mm` (rows x columns, row-major, millimetres, NaN = invalid
// node) with lateral spacing dx_mm, dy_mm to `path`, replacing it atomically.
// ReadError names the argument or the step that failed.
void writeX3p(const std::string& path, const double* heights_mm, uint64_t rows, uint64_t columns, double dx_mm,
              double dy_mm);

}  // namespace graniq::readers
