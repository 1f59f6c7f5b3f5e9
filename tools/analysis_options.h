// The analysis settings of the command line: what the user gave, and the
// options record that the library derives the rest into for each scan.
#pragma once

#include "graniq_native.h"
#include "graniq_surface.h"

#include <cstddef>
#include <cstdint>

struct AnalysisSettings {
  gqs_options options;       // the library's defaults, overwritten by what the user gave
  std::uint32_t given = 0;   // GQS_GIVEN_* bits of the options the user gave
  double matrixSpacingMm = 0.0;  // node spacing of text height matrices; 0: not given

  AnalysisSettings() { gqs_default_options(&options); }
};

// The names the command line and its JSON give the values of the grid path's
// surface switches.
struct SwitchName {
  const char* name;
  std::int32_t value;
};
inline constexpr SwitchName kTileNames[] = {{"off", GQS_TILES_OFF}, {"auto", GQS_TILES_AUTOMATIC}, {"on", GQS_TILES_ON}};
inline constexpr SwitchName kSurfaceNames[] = {{"advancing-front", GQS_SURFACE_ADVANCING_FRONT},
                                               {"height-field", GQS_SURFACE_HEIGHT_FIELD}};

// The name of `value` in `names`; "" for a value the table does not list.
template <std::size_t N>
const char* switchName(const SwitchName (&names)[N], std::int32_t value) {
  for (const SwitchName& n : names) {
    if (n.value == value) return n.name;
  }
  return "";
}

// Owns an evaluation record; the library allows freeing a zeroed record, so
// this is safe whether or not the call succeeded.
struct EvaluationHolder {
  gqs_evaluation e{};
  EvaluationHolder() = default;
  EvaluationHolder(const EvaluationHolder&) = delete;
  EvaluationHolder& operator=(const EvaluationHolder&) = delete;
  ~EvaluationHolder() { gqs_free_evaluation(&e); }
};
