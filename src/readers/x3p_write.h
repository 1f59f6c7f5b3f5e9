// Saving a height map as an ISO 25178-72 X3P file.
#pragma once

#include "readers/raster.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace graniq::readers {

// What main.xml's Record2 says about the heights' origin (gqscan_x3p_metadata);
// empty texts are left out.
struct X3pMetadata {
  std::string source_file;
  std::string calibration_date;  // isX3pDateTime, or empty: no CalibrationDate element
  std::string comment;
};

// The longest date isX3pDateTime accepts; the scan record's text field holds
// it with its NUL.
constexpr std::size_t kMaxX3pDateTimeChars = 39;

// An ISO 8601 date and time as X3P dates are written: YYYY-MM-DDThh:mm:ss,
// optional decimals of the second, optional Z or +hh:mm / -hh:mm, at most
// kMaxX3pDateTimeChars characters.
bool isX3pDateTime(std::string_view text);

// Writes `heights_mm` (rows x columns, row-major, millimetres, NaN = invalid
// node) with lateral spacing dx_mm, dy_mm to `path`, replacing it atomically.
// ReadError names the argument or the step that failed.
void writeX3p(const std::string& path, const double* heights_mm, uint64_t rows, uint64_t columns, double dx_mm,
              double dy_mm, const X3pMetadata& metadata = {});

}  // namespace graniq::readers
