// graniq: command-line host for the native roughness library.
//
// One scan: reads it (an instrument raster, a point cloud or text), derives the
// options the user left out from the scan, runs one analysis and prints a
// single JSON object on stdout. Several scans or a folder: one JSON line per
// scan. The library's trace lines never reach stdout: they go to --trace's file or nowhere.
// `graniq plot SCAN --out DIR` writes PNG plots through the Python package.

#include "analysis_options.h"
#include "batch.h"
#include "channels_command.h"
#include "command_line.h"
#include "file_error.h"
#include "plot_command.h"
#include "progress_line.h"
#include "result_output.h"
#include "scan_analysis.h"
#include "table_output.h"
#include "trace_file.h"

#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

struct Settings {
  std::vector<std::string> scanPaths;
  std::string heightsPath;
  std::string surfacePath;
  bool jsonLines = false;
  std::string parameterList;  // --parameters as given
  CLI::Option* parametersOption = nullptr;
  OutputChoice output;
  int jobs = 1;
  CommonSettings common;
};

void printWarnings(const std::vector<std::string>& warnings) {
  for (const std::string& w : warnings) std::cerr << "graniq: warning: " << w << '\n';
}

int runSingle(const std::string& scanPath, const Settings& s) {
  ScanAnalysis a;
  {
    ProgressLine progress(STDERR_FILENO);
    ProgressLine::Scan scan(progress, "");
    AnalysisSettings own = s.common.analysis;
    scan.attach(own.options);
    analyseScan(scanPath, own, a);
    progress.finish();
  }
  printWarnings(a.warnings);
  if (s.output.csv) std::cout << csvHeader(s.output.parameters);
  if (a.status != 0) {
    // As in a batch, --jsonl and --csv report a failure as its line alone.
    if (s.jsonLines || s.output.csv) {
      std::cout << formatResult(a.json, s.output, -1) << std::flush;
    } else {
      std::cerr << "graniq: " << a.error << '\n';
    }
    return a.status;
  }
  if (!s.heightsPath.empty()) writeHeights(s.heightsPath, a.evaluation.e.result);
  if (!s.surfacePath.empty()) {
    writeSurface(s.surfacePath, a.evaluation.e, s.common.analysis.options.measured_only != 0, a.json,
                 a.calibrationDate);
  }
  std::cout << formatResult(a.json, s.output, s.jsonLines ? -1 : 2) << std::flush;
  return 0;
}

bool isFolder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

bool isSingleScan(const Settings& s) { return s.scanPaths.size() == 1 && !isFolder(s.scanPaths.front()); }

int run(const Settings& s) {
  if (isSingleScan(s)) return runSingle(s.scanPaths.front(), s);
  const int jobs = s.jobs > 0 ? s.jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return runBatch(expandScanArguments(s.scanPaths), s.common.analysis, jobs, s.output);
}

void defineCommandLine(CLI::App& app, Settings& s) {
  app.add_option("scan", s.scanPaths,
                 "Scan files or folders of them: instrument rasters (" + supportedFormatsText() +
                     "), or text 'x y z' in millimetres per line. Several scans or a folder give one "
                     "JSON line per scan")
      ->required()
      ->type_name("FILE|DIR");
  defineAnalysisOptions(app, s.common);
  app.add_option("--heights", s.heightsPath,
                 "Write the residual heights (millimetres) to FILE, one per line (single scan)")
      ->type_name("FILE");
  app.add_option("--surface-out", s.surfacePath,
                 "Grid path: write the evaluated surface to FILE as ISO 25178-72 X3P (single scan); with "
                 "--measured-only the nodes set by the hole filling are marked invalid")
      ->type_name("FILE.x3p");
  auto* jsonl = app.add_flag("--jsonl", s.jsonLines, "One JSON line per scan, even for a single scan");
  s.parametersOption = app.add_option("--parameters", s.parameterList,
                 "The areal parameters to print, comma-separated, case ignored (default: all): " +
                     parameterNamesText())
      ->type_name("Sa,Sq,...");
  app.add_flag("--csv", s.output.csv,
               "CSV instead of JSON: a header row (file, status, the parameters with their units, error), then "
               "one row per scan in input order")
      ->excludes(jsonl);
  app.add_option("-j,--jobs", s.jobs, "Analyse N scans at once (0: one per core)")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber)
      ->type_name("N");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "plot") return runPlotCommand(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "report") return runReportCommand(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "channels") return runChannelsCommand(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "options") {
    // The library's option table: plain text, or Markdown as the README shows it.
    std::cout << optionTableText(argc > 2 && std::string(argv[2]) == "--markdown");
    return 0;
  }

  CLI::App app{"Areal roughness of scanned surfaces; prints one JSON object (or one JSON line per "
               "scan) on stdout."};
  app.footer(optionRulesText() +
             "\n\ngraniq plot SCAN --out DIR [OPTIONS]: writes PNG plots of one analysis (height map, "
             "per-lag series, height histogram, a page of curves) through the Python package; see graniq plot --help."
             "\ngraniq report SCAN -o FILE.html [OPTIONS]: writes one self-contained HTML report of one analysis."
             "\ngraniq options [--markdown]: lists every option with its unit, default and derivation."
             "\ngraniq channels FILE [--json]: lists the channels of a scan file, the default marked.");
  app.set_version_flag("--version", std::string("graniq ") + gqs_version_string());
  Settings settings;
  defineCommandLine(app, settings);
  CLI11_PARSE(app, argc, argv);
  try {
    finishAnalysisOptions(app, settings.common);
    if (settings.parametersOption->count() > 0) settings.output.parameters = parseParameterList(settings.parameterList);
  } catch (const CLI::Error& e) {
    return app.exit(e);
  } catch (const std::invalid_argument& e) {
    return app.exit(CLI::ValidationError("--parameters", e.what()));
  }
  if (!settings.heightsPath.empty() && !isSingleScan(settings)) {
    return app.exit(CLI::ValidationError("--heights", "needs a single scan"));
  }
  if (!settings.surfacePath.empty() && !isSingleScan(settings)) {
    return app.exit(CLI::ValidationError("--surface-out", "needs a single scan"));
  }
  if (!settings.surfacePath.empty() && settings.common.analysis.options.base.use_grid_path == 0) {
    return app.exit(CLI::ValidationError("--surface-out", "needs the grid path: the variogram path has no height map"));
  }

  try {
    TraceFile trace(settings.common.tracePath);
    trace.attach(settings.common.analysis.options);
    return run(settings);
  } catch (const FileError& e) {
    std::cerr << "graniq: " << e.what() << '\n';
    return kExitFileError;
  } catch (const std::exception& e) {
    std::cerr << "graniq: " << e.what() << '\n';
    return kExitAnalysisFailed;
  }
}
