// Names of length units as instrument headers and text exporters write them.
#pragma once

#include <string>
#include <string_view>

namespace graniq::readers {

// The length units this library knows, by the name it reports them under.
struct LengthUnit {
  const char* name;
  double metres;
};
inline constexpr LengthUnit kLengthUnits[] = {
    {"m", 1.0}, {"cm", 1e-2}, {"mm", 1e-3}, {"um", 1e-6}, {"nm", 1e-9}, {"A", 1e-10}, {"pm", 1e-12},
};

// Metres per `unit` ("m", "mm", "um", "µm" in UTF-8 or Latin-1, "nm", "A" for
// angstrom; case of the prefix matters, surrounding blanks do not); 0 when the
// name is not a length unit this library knows.
inline double metresPerUnit(std::string_view unit) {
  while (!unit.empty() && (unit.front() == ' ' || unit.front() == '\t')) unit.remove_prefix(1);
  while (!unit.empty() && (unit.back() == ' ' || unit.back() == '\t' || unit.back() == '\0')) unit.remove_suffix(1);
  if (unit == "\xC2\xB5m" || unit == "\xB5m" || unit == "\xCE\xBCm" || unit == "micron") return 1e-6;
  if (unit == "\xC3\x85" || unit == "\xC5") return 1e-10;
  for (const LengthUnit& known : kLengthUnits) {
    if (unit == known.name) return known.metres;
  }
  return 0.0;
}

// The units metresPerUnit() knows, for messages: "m, cm, mm, um (or \xC2\xB5m), ...".
inline std::string knownLengthUnits() {
  std::string out;
  for (const LengthUnit& known : kLengthUnits) {
    if (!out.empty()) out += ", ";
    out += known.name;
    if (std::string_view(known.name) == "um") out += " (or \xC2\xB5m)";
  }
  return out;
}

// The name of the unit of `metres` metres from kLengthUnits; empty when none.
inline std::string lengthUnitName(double metres) {
  for (const LengthUnit& known : kLengthUnits) {
    if (metres == known.metres) return known.name;
  }
  return {};
}

}  // namespace graniq::readers
