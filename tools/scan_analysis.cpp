#include "scan_analysis.h"

#include "file_error.h"

#include "graniq_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

namespace {

// Frees a scan record on every path out.
struct ScanHolder {
  gqscan_scan s{};
  ScanHolder() { s.struct_size = sizeof s; }
  ScanHolder(const ScanHolder&) = delete;
  ScanHolder& operator=(const ScanHolder&) = delete;
  ~ScanHolder() { gqscan_free(&s); }
};

// The library's text, after a sentence in the user's terms for its code.
std::string explained() {
  const std::string text = gqs_last_error();
  const std::string sentence = gqs_explain_error(gqs_last_error_code());
  return sentence.empty() ? text : sentence + " " + text;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// Frees a point file handle on every path out.
struct PointFileHolder {
  gqs_point_file* f = nullptr;
  PointFileHolder() = default;
  PointFileHolder(const PointFileHolder&) = delete;
  PointFileHolder& operator=(const PointFileHolder&) = delete;
  ~PointFileHolder() { gqs_close_point_file(f); }
};

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return path != "-" && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void failed(ScanAnalysis& out, const std::string& path, const char* kind, int status, const std::string& error,
            const char* code) {
  out.status = status;
  out.error = error;
  out.json = errorJson(path, kind, error, code);
}

}  // namespace

namespace {

// A point file read in parts: only the thinned cloud is held. False, with
// nothing written to `out`, when the file is a height map, which is read whole.
bool analysePointFile(const std::string& path, const gqscan_read_options& readOptions,
                      const AnalysisSettings& settings, ScanAnalysis& out) {
  PointFileHolder file;
  if (gqs_open_point_file(path.c_str(), &readOptions, &file.f) != 0) {
    if (gqs_last_error_code() == GQS_ERROR_ARGUMENT) return false;
    failed(out, path, "file", kExitFileError, gqs_last_error(), "");
    return true;
  }
  gqs_options options = settings.options;
  std::uint32_t derived = 0;
  const auto analysisFailed = [&] {
    if (gqs_last_error_code() == GQS_ERROR_READ) {
      failed(out, path, "file", kExitFileError, gqs_last_error(), "");
    } else {
      failed(out, path, "analysis", kExitAnalysisFailed, explained(), gqs_error_name(gqs_last_error_code()));
    }
  };
  if (gqs_derive_file_options(file.f, settings.given, &options, &derived) != 0) {
    analysisFailed();
    return true;
  }
  gqs_point_file_info info{};
  info.struct_size = sizeof info;
  gqs_get_point_file_info(file.f, &info);
  // A text height matrix is evaluated as the raster it is, unless a surface was asked for.
  if (info.columns != 0 && !settings.surfaceGiven) return false;
  out.warnings = lines(gqs_last_warnings());
  if (gqs_evaluate_file(file.f, &options, &out.evaluation.e) != 0) {
    analysisFailed();
    return true;
  }
  for (const std::string& w : lines(gqs_last_warnings())) out.warnings.push_back(w);
  ScanFacts facts{info.invalid_count, info.format, "", info.columns, info.rows, false, nullptr, 0, 0, info.source_unit};
  out.json = resultJson(path, facts, options, derived, out.warnings, out.evaluation.e);
  return true;
}

}  // namespace

void analyseScan(const std::string& path, const AnalysisSettings& settings, ScanAnalysis& out) {
  // 1. The scan.
  gqscan_read_options readOptions;
  gqscan_default_read_options(&readOptions);
  readOptions.matrix_spacing_mm = settings.matrixSpacingMm;
  readOptions.channel = settings.channel.c_str();
  // Point files on disk are read in parts; other inputs are read once, whole.
  if (isRegularFile(path) && analysePointFile(path, readOptions, settings, out)) return;
  ScanHolder scan;
  if (gqscan_read(path.c_str(), &readOptions, &scan.s) != 0) {
    return failed(out, path, "file", kExitFileError, gqscan_last_error(), "");
  }
  // A raster is evaluated as the raster it is, unless a surface was asked for.
  const bool asRaster = scan.s.heights_mm != nullptr && !settings.surfaceGiven;

  // 2. The options the user left out, from the scan; warnings for those that do not fit it.
  gqs_options options = settings.options;
  std::uint32_t derived = 0;
  const double* map = scan.s.heights_mm;
  if (asRaster && !settings.fastAxisGiven) options.fast_axis = scan.s.fast_axis;
  if (asRaster) {
    if (gqs_derive_map_options(map, nullptr, scan.s.rows, scan.s.columns, scan.s.dx_mm, scan.s.dy_mm,
                               settings.given, &options, &derived) != 0) {
      return failed(out, path, "analysis", kExitAnalysisFailed, explained(), gqs_error_name(gqs_last_error_code()));
    }
  } else if (gqs_derive_options(scan.s.points, scan.s.count, scan.s.dx_mm, scan.s.dy_mm, settings.given, &options,
                                &derived) != 0) {
    return failed(out, path, "analysis", kExitAnalysisFailed, explained(), gqs_error_name(gqs_last_error_code()));
  }
  out.warnings = lines(gqs_last_warnings());

  // 3. The analysis.
  const int32_t rc = asRaster ? gqs_evaluate_map(map, nullptr, scan.s.rows, scan.s.columns, scan.s.dx_mm,
                                                 scan.s.dy_mm, &options, &out.evaluation.e)
                              : gqs_evaluate(scan.s.points, scan.s.count, &options, &out.evaluation.e);
  if (rc != 0) {
    return failed(out, path, "analysis", kExitAnalysisFailed, explained(), gqs_error_name(gqs_last_error_code()));
  }
  for (const std::string& w : lines(gqs_last_warnings())) out.warnings.push_back(w);
  ScanFacts facts{scan.s.invalid_count, scan.s.format,   scan.s.channel,       scan.s.columns,
                  scan.s.rows,          asRaster,        scan.s.channels,      scan.s.channel_count,
                  scan.s.channel_index, scan.s.source_unit};
  out.json = resultJson(path, facts, options, derived, out.warnings, out.evaluation.e);
  out.calibrationDate = scan.s.calibration_date;
  if (out.calibrationDate.empty()) {
    out.json["scan"]["calibration_date"] = nullptr;
  } else {
    out.json["scan"]["calibration_date"] = out.calibrationDate;
  }
}
