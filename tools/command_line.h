// The analysis options of the command line, shared by `graniq` and `graniq plot`.
#pragma once

#include "analysis_options.h"

#include <CLI/CLI.hpp>

#include <string>

struct CommonSettings {
  AnalysisSettings analysis;
  std::string tracePath;
  bool variogramPath = false;
  double spacingM = 0.0;  // --spacing, metres
  std::string tiles = switchName(kTileNames, analysis.options.tiles);  // the library's defaults
  std::string surface = switchName(kSurfaceNames, analysis.options.surface);
};

// Adds the analysis options (--resolution, the cut-offs, the lags, the path,
// --spacing, --trace, ...) to `app`, writing into `s`.
void defineAnalysisOptions(CLI::App& app, CommonSettings& s);

// After parsing: records which options were given (the others are derived from
// each scan) and completes the options record.
void finishAnalysisOptions(const CLI::App& app, CommonSettings& s);

// "X3P (.x3p), Digital Surf SUR (.sur), ...": the formats the readers know.
std::string supportedFormatsText();

// How the options that are left out follow from the scan, for --help.
std::string optionRulesText();
