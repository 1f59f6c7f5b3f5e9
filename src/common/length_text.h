// Lengths as a person reads them: in the unit that puts the number between 1
// and 1000, so that an AFM cut-off reads "8 um" rather than "0.008 mm".
#pragma once

#include <cmath>
#include <sstream>
#include <string>

namespace graniq {

// "8 mm", "2.5 um", "390 nm"; six significant digits. 0 and values that are not
// finite are written in metres.
inline std::string formatLength(double metres) {
  struct Unit {
    const char* name;
    double metres;
  };
  static constexpr Unit kUnits[] = {{"m", 1.0}, {"mm", 1e-3}, {"um", 1e-6}, {"nm", 1e-9}, {"pm", 1e-12}};
  const double magnitude = std::fabs(metres);
  const Unit* unit = &kUnits[0];
  if (std::isfinite(magnitude) && magnitude > 0.0) {
    for (const Unit& u : kUnits) {
      unit = &u;
      // A little slack keeps 0.001 m (rounded) in millimetres rather than 1000 um.
      if (magnitude >= u.metres * (1.0 - 1e-9)) break;
    }
  }
  std::ostringstream text;
  text << metres / unit->metres << ' ' << unit->name;
  return text.str();
}

}  // namespace graniq
