// Many scans in one run: one JSON line per scan on stdout (JSON Lines), in the
// order the scans were given, whatever order they finish in.
#pragma once

#include "analysis_options.h"
#include "table_output.h"

#include <string>
#include <vector>

// The scans named by `arguments`: files as given, folders replaced by the scan
// files directly inside them (by extension, hidden files skipped), sorted by
// name. FileError when a folder cannot be listed.
std::vector<std::string> expandScanArguments(const std::vector<std::string>& arguments);

// Analyses every scan with up to `jobs` at once (the trace goes wherever
// `settings.options` sends it). A failed scan gets an error line and
// never stops the others. Returns the exit status: 0 when every scan
// succeeded, 2 when a scan could not be read, else 1 when an analysis failed.
// Each scan's result is printed as `output` says (CSV after its header row).
// A progress line goes to stderr when it is a terminal and the run is long.
int runBatch(const std::vector<std::string>& scans, const AnalysisSettings& settings, int jobs,
             const OutputChoice& output);
