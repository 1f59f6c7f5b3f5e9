// One scan from its file to its JSON object: read, options derived from the
// scan where the user gave none, analysed, described. The single-scan run, the
// batch and the plot command all go through here.
#pragma once

#include "analysis_options.h"
#include "result_output.h"

#include <string>
#include <vector>

struct ScanAnalysis {
  Json json;                          // the result object, or the error object
  int status = 0;                     // 0, kExitAnalysisFailed or kExitFileError
  std::string error;                  // the error in the user's terms, then the library's text
  std::vector<std::string> warnings;  // options that do not fit the scan
  EvaluationHolder evaluation;        // the analysis as the library returned it (zero on failure)
  std::string calibrationDate;        // the source's calibration date, "" when it gives none
};

// Analyses the scan at `path` with `settings`. Never throws for a bad scan or
// a failed analysis: those end in `status` and `error`. The library's trace
// goes to `settings.options`' trace callback.
void analyseScan(const std::string& path, const AnalysisSettings& settings, ScanAnalysis& out);
