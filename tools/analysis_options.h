// The analysis settings of the command line: what the user gave, and the
// options record that the library derives the rest into for each scan.
#pragma once

#include "graniq_native.h"
#include "graniq_surface.h"

#include <cstdint>
#include <map>
#include <string>

struct AnalysisSettings {
  gqs_options options;       // the library's defaults, overwritten by what the user gave
  std::uint32_t given = 0;   // GQS_GIVEN_* bits of the options the user gave
  // A raster goes through the point-cloud path only when the user chose a surface for it.
  bool surfaceGiven = false;
  // The scan file's fast axis goes to the options unless the user gave one.
  bool fastAxisGiven = false;
  double matrixSpacingMm = 0.0;  // node spacing of text height matrices; 0: not given
  std::string channel;           // --channel: a channel's name or 0-based index; "" the topography

  AnalysisSettings() { gqs_default_options(&options); }
};

// Owns an evaluation record; the library allows freeing a zeroed record, so
// this is safe whether or not the call succeeded.
struct EvaluationHolder {
  gqs_evaluation e{sizeof(gqs_evaluation)};
  EvaluationHolder() = default;
  EvaluationHolder(const EvaluationHolder&) = delete;
  EvaluationHolder& operator=(const EvaluationHolder&) = delete;
  ~EvaluationHolder() { gqs_free_evaluation(&e); }
};
