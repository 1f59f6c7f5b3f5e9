// graniq: command-line host for the native roughness library.
//
// One scan: reads it (text, PCD, PLY or X3P), runs one analysis and prints a
// single JSON object on stdout. Several scans or a folder: one JSON line per
// scan. The library's trace lines never reach stdout (see std_stream_redirect.h).
// `graniq plot SCAN --out DIR` writes PNG plots through the Python package.

#include "analysis_options.h"
#include "batch.h"
#include "file_error.h"
#include "plot_command.h"
#include "result_output.h"
#include "scan_reader.h"
#include "std_stream_redirect.h"

#include "graniq_native.h"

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
  std::string tracePath;
  std::string heightsPath;
  bool jsonLines = false;
  int jobs = 1;
  AnalysisSettings analysis;
};

int runSingle(const std::string& scanPath, const Settings& s) {
  const Scan scan = readScan(scanPath);
  const gq_options options = makeOptions(s.analysis);

  ResultHolder result;
  int32_t rc = 1;
  {
    RedirectedStdStreams quiet(s.tracePath.empty() ? "/dev/null" : s.tracePath);
    rc = gq_analyze_points(scan.points.data(), scan.points.size(), &options, &result.r);
  }
  if (rc != 0) {
    std::cerr << "graniq: " << gq_last_error() << '\n';
    return kExitAnalysisFailed;
  }

  if (!s.heightsPath.empty()) writeHeights(s.heightsPath, result.r);

  std::cout << dumpJson(resultJson(scanPath, scan.invalidCount, options, result.r), 2) << std::endl;
  return 0;
}

bool isFolder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

bool isBatch(const Settings& s) {
  return s.jsonLines || s.scanPaths.size() > 1 || isFolder(s.scanPaths.front());
}

int run(const Settings& s) {
  if (!isBatch(s)) return runSingle(s.scanPaths.front(), s);
  const int jobs = s.jobs > 0 ? s.jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return runBatch(expandScanArguments(s.scanPaths), s.analysis, jobs, s.tracePath);
}

void defineCommandLine(CLI::App& app, Settings& s) {
  app.set_version_flag("--version", std::to_string(GRANIQ_NATIVE_VERSION_MAJOR) + "." +
                                        std::to_string(GRANIQ_NATIVE_VERSION_MINOR) + "." +
                                        std::to_string(GRANIQ_NATIVE_VERSION_PATCH));

  app.add_option("scan", s.scanPaths,
                 "Scan files in millimetres, or folders of them: .pcd, .ply, .x3p, or text "
                 "'x y z' per line (blank/tab/comma/semicolon separated, '#' comments, one "
                 "optional header line of column names). Several scans or a folder give one "
                 "JSON line per scan")
      ->required()
      ->type_name("FILE|DIR");

  AnalysisSettings& a = s.analysis;
  app.add_option("--resolution", a.resolution,
                 "Lateral sampling distance, METRES: thinning voxel size, and the grid spacing "
                 "on the grid path")
      ->capture_default_str();
  app.add_option("--mesh-leaf-size", a.meshLeafSize,
                 "Variogram path: voxel size of the reference surface points, METRES")
      ->capture_default_str();
  app.add_option("--remesh-edge-length", a.remeshEdgeLength,
                 "Variogram path: target edge length of the remeshed reference surface, METRES")
      ->capture_default_str();
  app.add_option("--lag-count", a.lagCount, "Number of lags of the per-lag series")
      ->capture_default_str();
  app.add_option("--lag-width", a.lagWidth, "Width of one lag, METRES")->capture_default_str();
  app.add_option("--highpass-cutoff", a.highpassCutoff,
                 "Grid path: long cut-off wavelength removing waviness, METRES")
      ->capture_default_str();
  app.add_option("--lowpass-cutoff", a.lowpassCutoff,
                 "Grid path: short cut-off wavelength removing the shortest waves, METRES")
      ->capture_default_str();
  app.add_flag("--remove-outliers", a.removeOutliers,
               "Variogram path: remove statistical outliers first");

  auto* grid = app.add_flag("--grid", "Use the grid path (default)");
  auto* variogram = app.add_flag("--variogram", a.variogramPath, "Use the variogram path");
  grid->excludes(variogram);

  app.add_option("--trace", s.tracePath,
                 "Write the library's trace lines to FILE (default: discarded)")
      ->type_name("FILE");
  app.add_option("--heights", s.heightsPath,
                 "Write the residual heights (millimetres) to FILE, one per line (single scan)")
      ->type_name("FILE");
  app.add_flag("--jsonl", s.jsonLines, "One JSON line per scan, even for a single scan");
  app.add_option("-j,--jobs", s.jobs, "Analyse N scans at once (0: one per core)")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber)
      ->type_name("N");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "plot") return runPlotCommand(argc, argv);

  CLI::App app{"Areal roughness of scanned surfaces; prints one JSON object (or one JSON line per "
               "scan) on stdout."};
  app.footer("graniq plot SCAN --out DIR [OPTIONS]: writes PNG plots of one analysis (height map, "
             "per-lag series, height histogram) through the Python package; see graniq plot --help.");
  Settings settings;
  defineCommandLine(app, settings);
  CLI11_PARSE(app, argc, argv);
  if (!settings.heightsPath.empty() && isBatch(settings)) {
    return app.exit(CLI::ValidationError("--heights", "needs a single scan"));
  }

  try {
    return run(settings);
  } catch (const FileError& e) {
    std::cerr << "graniq: " << e.what() << '\n';
    return kExitFileError;
  } catch (const std::exception& e) {
    std::cerr << "graniq: " << e.what() << '\n';
    return kExitAnalysisFailed;
  }
}
