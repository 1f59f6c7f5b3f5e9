// The library's unit factors: lengths are metres inside, millimetres at the
// interfaces, heights and roughness parameters micrometres in the results.
#pragma once

namespace graniq {

constexpr double kMillimetresPerMetre = 1e3;
constexpr double kMicrometresPerMetre = 1e6;
constexpr double kMicrometresPerMillimetre = 1e3;
constexpr double kMetresPerMillimetre = 1e-3;
constexpr double kMetresPerInch = 0.0254;
constexpr double kPercentsPerFraction = 100.0;
// Volumes per area (ml/m2) from cubic metres per square metre.
constexpr double kMillilitresPerCubicMetre = 1e6;

}  // namespace graniq
