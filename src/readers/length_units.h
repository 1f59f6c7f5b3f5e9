// Names of length units as instrument headers and text exporters write them.
#pragma once

#include <string>
#include <string_view>

namespace graniq::readers {

// Metres per `unit` ("m", "mm", "um", "µm" in UTF-8 or Latin-1, "nm", "A" for
// angstrom; case of the prefix matters, surrounding blanks do not); 0 when the
// name is not a length unit this library knows.
inline double metresPerUnit(std::string_view unit) {
  while (!unit.empty() && (unit.front() == ' ' || unit.front() == '\t')) unit.remove_prefix(1);
  while (!unit.empty() && (unit.back() == ' ' || unit.back() == '\t' || unit.back() == '\0')) unit.remove_suffix(1);
  if (unit == "m") return 1.0;
  if (unit == "cm") return 1e-2;
  if (unit == "mm") return 1e-3;
  if (unit == "um" || unit == "\xC2\xB5m" || unit == "\xB5m" || unit == "\xCE\xBCm" || unit == "micron") return 1e-6;
  if (unit == "nm") return 1e-9;
  if (unit == "A" || unit == "\xC3\x85" || unit == "\xC5") return 1e-10;
  if (unit == "pm") return 1e-12;
  return 0.0;
}

}  // namespace graniq::readers
