// The analysis options of the command line, shared by `graniq` and `graniq plot`.
// Every option comes from the library's option table: its flag, help, unit,
// bounds, value names and derivation are the library's.
#pragma once

#include "analysis_options.h"

#include <CLI/CLI.hpp>

#include <map>
#include <string>

struct CommonSettings {
  AnalysisSettings analysis;
  std::string tracePath;
  double spacingM = 0.0;  // --spacing, metres
  // The text of every table option the user gave, by the option's name; the
  // options record keeps pointers into it (a path), so it lives as long.
  std::map<std::string, std::string> given;
};

// Adds the analysis options (every option of the library's table, --spacing,
// --trace, and --grid/--variogram for --path) to `app`, writing into `s`.
void defineAnalysisOptions(CLI::App& app, CommonSettings& s);

// After parsing: sets the given options in the record through the library,
// which checks them; records which options were given (the others are derived
// from each scan). Throws CLI::ValidationError naming the flag for a value the
// library refuses.
void finishAnalysisOptions(const CLI::App& app, CommonSettings& s);

// "X3P (.x3p), Digital Surf SUR (.sur), ...": the formats the readers know.
std::string supportedFormatsText();

// How the options that are left out follow from the scan, for --help.
std::string optionRulesText();

// The option table as the README shows it (Markdown), or as plain text.
std::string optionTableText(bool markdown);
