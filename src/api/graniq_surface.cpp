// The exported companion functions: argument checks, the catch-all frame around
// each call and the per-thread error texts, codes and warnings. Nothing may
// cross extern "C" as an exception.
#include "graniq_surface.h"

#include "api/analysis_driver.h"
#include "api/derive_options.h"
#include "api/explain_error.h"
#include "api/option_table.h"
#include "api/point_file.h"
#include "api/surface_options.h"
#include "api/surface_parameters.h"
#include "common/call_context.h"
#include "common/checks.h"
#include "common/error.h"
#include "common/error_text.h"
#include "common/fixed_text.h"
#include "common/large_buffer.h"
#include "common/units.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using graniq::ErrorCode;
using graniq::fail;
using graniq::kMetresPerMillimetre;
using graniq::kMillimetresPerMetre;
using graniq::copyText;

thread_local std::string last_error;
thread_local std::int32_t last_code = GQS_OK;
thread_local std::string last_warnings;

// Evaluated nodes below this share of the scan's measured area earn a warning.
constexpr double kSmallestUnwarnedFraction = 0.5;

int32_t failWith(std::int32_t code, const char* message) noexcept {
  graniq::setErrorText(last_error, message);
  last_code = code;
  return 1;
}

// Runs `body`, turning every exception into the thread's error text and code, and 1.
template <typename Body>
int32_t guarded(Body&& body) noexcept {
  try {
    body();
    return 0;
  } catch (const std::bad_alloc&) {
    return failWith(GQS_ERROR_TOO_LARGE, "Out of memory");
  } catch (const std::exception& e) {
    return failWith(static_cast<std::int32_t>(graniq::errorCodeOf(e)), e.what());
  } catch (...) {
    return failWith(GQS_ERROR_INTERNAL, "Unknown Graniq surface error");
  }
}

std::string nullArgument(const char* function, const char* argument) {
  return std::string("Invalid ") + function + " arguments: " + argument + " is NULL";
}

// A host record that grows: the host's struct_size must reach at least
// `minimum`, the size of the record's first version.
void requireRecordSize(const char* function, const char* record, std::uint64_t size, std::uint64_t minimum) {
  if (size >= minimum && size <= (1u << 16)) return;
  std::ostringstream msg;
  msg << "Invalid " << function << " arguments: " << record << "->struct_size " << size << " (must be at least "
      << minimum << " and at most 65536; set it to sizeof(" << record << "))";
  fail(ErrorCode::Argument, msg.str());
}

// A map's arguments, checked alike by every function that takes one.
void requireMap(const char* function, const double* heights_mm, std::uint64_t rows, std::uint64_t columns,
                double dx_mm, double dy_mm) {
  if (heights_mm == nullptr) fail(ErrorCode::Argument, nullArgument(function, "heights_mm"));
  if (rows < 2 || columns < 2) {
    std::ostringstream msg;
    msg << "Invalid " << function << " arguments: a map of " << rows << " rows and " << columns
        << " columns (at least 2 of each are needed)";
    fail(ErrorCode::Argument, msg.str());
  }
  // In metres the spacing must stay a normal number: the spatial parameters
  // take its reciprocal, which a subnormal spacing sends to infinity.
  if (!(std::isfinite(dx_mm) && dx_mm > 0.0) || !(std::isfinite(dy_mm) && dy_mm > 0.0) ||
      !std::isnormal(dx_mm * kMetresPerMillimetre) || !std::isnormal(dy_mm * kMetresPerMillimetre)) {
    std::ostringstream msg;
    msg << "Invalid " << function << " arguments: spacing dx_mm " << dx_mm << ", dy_mm " << dy_mm
        << " (both must be finite and greater than 0, and not so small that they underflow in metres)";
    fail(ErrorCode::Argument, msg.str());
  }
  if (columns > std::numeric_limits<std::size_t>::max() / rows) {
    std::ostringstream msg;
    msg << "Invalid " << function << " arguments: a map of " << rows << " x " << columns
        << " nodes cannot be addressed";
    fail(ErrorCode::Argument, msg.str());
  }
}

// The map in metres; `what` names it for a refusal on memory.
std::vector<double> mapInMetres(const char* function, const double* heights_mm, std::uint64_t rows,
                                std::uint64_t columns, std::size_t working_copies) {
  const std::size_t nodes = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
  std::ostringstream what;
  what << function << ": a height map of " << rows << " x " << columns << " nodes";
  graniq::requireMemory(what.str(), static_cast<double>(nodes), working_copies * sizeof(double));
  std::vector<double> heights_m;
  graniq::reserveLarge(heights_m, nodes);
  heights_m.resize(nodes);
  for (std::size_t i = 0; i < nodes; ++i) heights_m[i] = heights_mm[i] * kMetresPerMillimetre;
  return heights_m;
}

// Where one evaluation's trace lines, progress and distance file go: the host's
// callbacks and file, and nothing of them when it gives none.
graniq::CallSinks sinksOf(const gqs_options& o) {
  graniq::CallSinks sinks;
  if (o.trace != nullptr) {
    sinks.trace = [f = o.trace, c = o.trace_context](int stream, const std::string& line) {
      f(c, stream, line.c_str());
    };
  }
  if (o.progress != nullptr) {
    sinks.progress = [f = o.progress, c = o.progress_context](const char* stage, double done) {
      return f(c, stage, done) == 0;
    };
  }
  if (o.distance_file != nullptr) sinks.distanceFile = std::string(o.distance_file);
  return sinks;
}

graniq::EvaluationSettings evaluationSettingsOf(const gqs_options& o) {
  graniq::EvaluationSettings s;
  s.construction = graniq::surfaceSettingsOf(o);
  s.measuredArea = o.area == GQS_AREA_MEASURED;
  s.form = static_cast<graniq::FormKind>(o.form);
  s.formDegree = o.form_degree;
  s.measuredOnly = o.measured_only != 0;
  s.highpass = static_cast<graniq::HighpassKind>(o.highpass_filter);
  s.operators.align = graniq::rowAlignmentOf(o.align_rows);
  s.operators.axis = o.fast_axis == GQS_FAST_AXIS_Y ? graniq::ScanAxis::y : graniq::ScanAxis::x;
  s.operators.alignDegree = o.align_degree;
  s.operators.outliers = o.outliers == GQS_OUTLIERS_AUTO;
  s.operators.spikeThreshold = o.spike_threshold;
  s.operators.islandFraction = o.island_percent / graniq::kPercentsPerFraction;
  s.thresholdLowPercent = o.threshold_low_percent;
  s.thresholdHighPercent = o.threshold_high_percent;
  s.removeOutliersOnGrid = o.base.use_grid_path != 0 && o.base.remove_outliers != 0;
  return s;
}

// ---- The evaluation record ----

void releaseEvaluation(gqs_evaluation* evaluation) noexcept {
  graniq::releaseResultArrays(evaluation->result);
  delete[] evaluation->heights_mm;
  delete[] evaluation->node_state;
  delete[] evaluation->distances_mm;
  delete[] evaluation->positions_mm;
  delete evaluation->parameters;
  const std::uint64_t size = evaluation->struct_size;
  std::memset(reinterpret_cast<unsigned char*>(evaluation) + sizeof(std::uint64_t), 0,
              static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof(gqs_evaluation))) - sizeof(std::uint64_t));
}

// Zeroes what the host's record holds after struct_size.
void clearEvaluation(gqs_evaluation* evaluation) {
  const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(evaluation->struct_size, sizeof(gqs_evaluation)));
  std::memset(reinterpret_cast<unsigned char*>(evaluation) + sizeof(std::uint64_t), 0, size - sizeof(std::uint64_t));
}

// The evaluated grid into the record; `warnings` gains the parameter set's.
void fillGrid(const gqs_options& options, const graniq::EvaluatedSurface& surface, bool legacy, gqs_evaluation& ev,
              std::string& warnings) {
  const graniq::HeightGrid& grid = surface.grid;
  const std::size_t nodes = grid.rows * grid.columns;
  if (grid.heights.size() != nodes || grid.state.size() != nodes) {
    throw std::logic_error("gqs_evaluate: the evaluated grid does not match its node states");
  }
  ev.rows = grid.rows;
  ev.columns = grid.columns;
  ev.dx_mm = grid.dx * kMillimetresPerMetre;
  ev.dy_mm = grid.dy * kMillimetresPerMetre;
  ev.x0_mm = grid.x0 * kMillimetresPerMetre;
  ev.y0_mm = grid.y0 * kMillimetresPerMetre;
  ev.area = surface.measuredArea ? GQS_AREA_MEASURED : GQS_AREA_RECTANGLE;
  ev.form = static_cast<std::int32_t>(surface.form);
  ev.measured_count = surface.measured;
  ev.filled_count = surface.filled;
  ev.invalid_count = surface.invalid;
  ev.evaluated_fraction = surface.evaluatedFraction;
  ev.spike_count = surface.spikes;
  ev.island_count = surface.islands;
  ev.threshold_count = surface.thresholded;
  ev.outlier_count = surface.outliers;
  ev.align_rows = graniq::alignRowsOf(surface.aligned);
  if (surface.aligned != graniq::RowAlignment::none) {
    ev.fast_axis = surface.alignedAlong == graniq::ScanAxis::y ? GQS_FAST_AXIS_Y : GQS_FAST_AXIS_X;
  }
  ev.evaluated_surface = std::isfinite(options.base.highpass_cutoff) ? GQS_EVALUATED_SL : GQS_EVALUATED_SF;
  ev.highpass_filter = options.highpass_filter;
  ev.filter_iterations = surface.filterIterations;
  ev.heights_mm = new double[nodes];
  for (std::size_t i = 0; i < nodes; ++i) ev.heights_mm[i] = grid.heights[i] * kMillimetresPerMetre;
  ev.node_state = new std::uint8_t[nodes];
  for (std::size_t i = 0; i < nodes; ++i) ev.node_state[i] = static_cast<std::uint8_t>(grid.state[i]);

  // The parameters of the evaluated nodes: every valid node, or the measured
  // ones when the filled ones are left out.
  std::vector<std::uint8_t> evaluated(nodes);
  graniq::GridSettings settings;
  settings.measuredOnly = options.measured_only != 0;
  for (std::size_t i = 0; i < nodes; ++i) evaluated[i] = graniq::isEvaluated(grid.state[i], settings) ? 1 : 0;
  std::string spatial;
  auto parameters = std::make_unique<gqs_parameters>(graniq::mapParameters(
      grid.heights.data(), evaluated.data(), grid.rows, grid.columns, grid.dx, grid.dy, options, &spatial));
  warnings += spatial;
  // One Sa and one Sq per result: the first interface's steps keep their own
  // (single-precision) values, which the set then reports too; elsewhere the
  // set's are the record's.
  if (legacy) {
    parameters->sa = ev.result.sa;
    parameters->sq = ev.result.sq;
  } else {
    ev.result.sa = parameters->sa;
    ev.result.sq = parameters->sq;
  }
  ev.parameters = parameters.release();
}

void fillVariogram(const graniq::EvaluatedSurface& surface, gqs_evaluation& ev) {
  ev.outlier_count = surface.outliers;
  ev.distance_count = ev.result.height_count;
  ev.distances_mm = new double[ev.result.height_count];
  std::copy_n(ev.result.heights, ev.result.height_count, ev.distances_mm);
  ev.positions_mm = graniq::copyScaled(surface.projections, kMillimetresPerMetre);
}

std::string areaWarnings(const gqs_evaluation& ev) {
  if (ev.rows == 0 || !(ev.evaluated_fraction < kSmallestUnwarnedFraction)) return "";
  std::ostringstream w;
  w << "only " << ev.evaluated_fraction * 100.0 << " % of the scan's measured area was evaluated ("
    << (ev.area == GQS_AREA_MEASURED ? "measured" : "rectangle") << " area: " << ev.rows << " x " << ev.columns
    << " nodes)\n";
  return w.str();
}

// Runs `analysis` into a full record of this version, then hands the host the
// part its struct_size holds.
template <typename Analysis>
int32_t evaluateInto(const char* function, gqs_evaluation* evaluation, Analysis&& analysis) {
  if (evaluation == nullptr) return failWith(GQS_ERROR_ARGUMENT, nullArgument(function, "evaluation").c_str());
  const int32_t sized = guarded([&] {
    requireRecordSize(function, "evaluation", evaluation->struct_size, GQS_EVALUATION_MINIMUM_SIZE);
  });
  if (sized != 0) return sized;
  clearEvaluation(evaluation);
  gqs_evaluation ev{};
  ev.struct_size = sizeof(gqs_evaluation);
  std::string warnings;
  const int32_t rc = guarded([&] {
    analysis(ev, warnings);
    warnings = areaWarnings(ev) + warnings;
  });
  if (rc != 0) {
    releaseEvaluation(&ev);
    return rc;
  }
  // The fields the host's record holds; those beyond it own nothing, so an
  // older host loses only counts it cannot read.
  static_assert(offsetof(gqs_evaluation, parameters) + sizeof(ev.parameters) <= GQS_EVALUATION_MINIMUM_SIZE,
                "every array an evaluation owns lies within the smallest record a host may pass");
  ev.struct_size = evaluation->struct_size;
  std::memcpy(evaluation, &ev, std::min<std::size_t>(static_cast<std::size_t>(evaluation->struct_size), sizeof ev));
  last_warnings.swap(warnings);
  return 0;
}

// gqs_evaluate's grid or variogram fields after an analysis.
void fillEvaluation(const gqs_options& o, const graniq::EvaluationSettings& settings,
                    const graniq::EvaluatedSurface& surface, gqs_evaluation& ev, std::string& warnings) {
  if (o.base.use_grid_path != 0) {
    fillGrid(o, surface, graniq::isLegacyGrid(&settings, o.base), ev, warnings);
  } else {
    fillVariogram(surface, ev);
  }
}

// Hands a derivation's options, derived bits and warnings to the host; the
// warnings' copy comes first, as the one step that may throw.
void publishDerivation(const graniq::OptionDerivation& d, const gqs_options& o, gqs_options* options,
                       uint32_t* derived) {
  std::string warnings = d.warnings;
  graniq::writeSurfaceOptions(o, options);
  if (derived != nullptr) *derived = d.derived;
  last_warnings.swap(warnings);
}

graniq::PointFile& pointFileOf(gqs_point_file* file, const char* function) {
  if (file == nullptr) fail(ErrorCode::Argument, nullArgument(function, "file"));
  return *reinterpret_cast<graniq::PointFile*>(file);
}

}  // namespace

extern "C" {

GQS_API uint32_t gqs_version_number(void) { return GRANIQ_SURFACE_VERSION_NUMBER; }

#define GQS_TEXT(x) #x
#define GQS_VERSION_TEXT(major, minor, patch) GQS_TEXT(major) "." GQS_TEXT(minor) "." GQS_TEXT(patch)
GQS_API const char* gqs_version_string(void) {
  return GQS_VERSION_TEXT(GRANIQ_SURFACE_VERSION_MAJOR, GRANIQ_SURFACE_VERSION_MINOR, GRANIQ_SURFACE_VERSION_PATCH);
}
#undef GQS_VERSION_TEXT
#undef GQS_TEXT

GQS_API const char* gqs_last_error(void) { return last_error.c_str(); }

GQS_API int32_t gqs_last_error_code(void) { return last_code; }

GQS_API const char* gqs_error_name(int32_t code) { return graniq::errorName(code); }

GQS_API const char* gqs_explain_error(int32_t code) { return graniq::explainError(code); }

// The name in parentheses is the exported function, not the header's macro.
GQS_API void(gqs_default_options)(gqs_options* options) {
  // A host built with the 0.2 header: its record ends at distance_file.
  gqs_default_options_sized(options, offsetof(gqs_options, distance_file) + sizeof(options->distance_file));
}

GQS_API void gqs_default_options_sized(gqs_options* options, uint64_t size) {
  if (options == nullptr || size < graniq::kMinimumOptionsSize || size > graniq::kMaximumOptionsSize) return;
  const gqs_options defaults = graniq::defaultSurfaceOptions();
  const std::size_t known = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof defaults));
  std::memcpy(options, &defaults, known);
  std::memset(reinterpret_cast<unsigned char*>(options) + known, 0, static_cast<std::size_t>(size) - known);
  options->struct_size = size;
}

GQS_API int32_t gqs_option_count(void) {
  std::size_t count = 0;
  graniq::optionRows(&count);
  return static_cast<int32_t>(count);
}

GQS_API const gqs_option_info* gqs_option_info_at(int32_t index) {
  std::size_t count = 0;
  const graniq::OptionRow* rows = graniq::optionRows(&count);
  if (index < 0 || static_cast<std::size_t>(index) >= count) return nullptr;
  return &rows[index].info;
}

GQS_API int32_t gqs_set_option(gqs_options* options, const char* name, const char* value) {
  return guarded([&] {
    if (options == nullptr) fail(ErrorCode::Argument, nullArgument("gqs_set_option", "options"));
    if (name == nullptr) fail(ErrorCode::Argument, nullArgument("gqs_set_option", "name"));
    if (value == nullptr) fail(ErrorCode::Argument, nullArgument("gqs_set_option", "value"));
    const graniq::OptionRow* row = graniq::findOption(name);
    if (row == nullptr) fail(ErrorCode::Argument, std::string("Invalid gqs_set_option arguments: no option '") + name + "'");
    gqs_options o = graniq::readSurfaceOptions(options);
    graniq::setOptionText(o, *row, value);
    graniq::writeSurfaceOptions(o, options);
  });
}

GQS_API int32_t gqs_get_option(const gqs_options* options, const char* name, double* value, const char** value_name) {
  return guarded([&] {
    if (options == nullptr) fail(ErrorCode::Argument, nullArgument("gqs_get_option", "options"));
    if (name == nullptr) fail(ErrorCode::Argument, nullArgument("gqs_get_option", "name"));
    const graniq::OptionRow* row = graniq::findOption(name);
    if (row == nullptr) fail(ErrorCode::Argument, std::string("Invalid gqs_get_option arguments: no option '") + name + "'");
    const gqs_options o = graniq::readSurfaceOptions(options);
    const double v = graniq::optionValue(o, *row);
    if (value != nullptr) *value = v;
    if (value_name != nullptr) *value_name = graniq::switchValueName(*row, v);
  });
}

GQS_API int32_t gqs_get_option_range(const gqs_options* options, const char* name, double* low, double* high) {
  return guarded([&] {
    if (options == nullptr) fail(ErrorCode::Argument, nullArgument("gqs_get_option_range", "options"));
    if (name == nullptr) fail(ErrorCode::Argument, nullArgument("gqs_get_option_range", "name"));
    const graniq::OptionRow* row = graniq::findOption(name);
    if (row == nullptr || row->storage != graniq::OptionStorage::Range) {
      fail(ErrorCode::Argument, std::string("Invalid gqs_get_option_range arguments: no range option '") + name + "'");
    }
    const graniq::OptionRange range = graniq::optionRange(graniq::readSurfaceOptions(options), *row);
    if (low != nullptr) *low = range.low;
    if (high != nullptr) *high = range.high;
  });
}

GQS_API int32_t gqs_evaluate(const gq_point* points, uint64_t count, const gqs_options* options,
                             gqs_evaluation* evaluation) {
  return evaluateInto("gqs_evaluate", evaluation, [&](gqs_evaluation& ev, std::string& warnings) {
    if (points == nullptr && count != 0) {
      fail(ErrorCode::Argument, "Invalid gqs_evaluate arguments: points is NULL with count " + std::to_string(count));
    }
    const gqs_options o = graniq::readSurfaceOptions(options);
    graniq::validateSurfaceOptions(o);
    graniq::requireMapOperatorsOff(o);
    const graniq::EvaluationSettings settings = evaluationSettingsOf(o);
    const graniq::CallScope scope(sinksOf(o));
    graniq::EvaluatedSurface surface;
    graniq::analyzePoints(points, count, o.base, ev.result, &surface, &settings);
    fillEvaluation(o, settings, surface, ev, warnings);
  });
}

GQS_API int32_t gqs_open_point_file(const char* path, const gqscan_read_options* read_options,
                                    gqs_point_file** file) {
  if (file == nullptr) return failWith(GQS_ERROR_ARGUMENT, nullArgument("gqs_open_point_file", "file").c_str());
  *file = nullptr;
  return guarded([&] {
    if (path == nullptr) fail(ErrorCode::Argument, nullArgument("gqs_open_point_file", "path"));
    graniq::readers::ReadOptions options;
    try {
      options = graniq::readers::readOptionsOf(read_options);
    } catch (const std::invalid_argument& e) {
      fail(ErrorCode::Argument, e.what());
    }
    *file = reinterpret_cast<gqs_point_file*>(new graniq::PointFile(path, options));
  });
}

GQS_API int32_t gqs_get_point_file_info(const gqs_point_file* file, gqs_point_file_info* info) {
  return guarded([&] {
    if (info == nullptr) fail(ErrorCode::Argument, nullArgument("gqs_get_point_file_info", "info"));
    requireRecordSize("gqs_get_point_file_info", "info", info->struct_size, sizeof(std::uint64_t));
    if (file == nullptr) fail(ErrorCode::Argument, nullArgument("gqs_get_point_file_info", "file"));
    const auto& f = *reinterpret_cast<const graniq::PointFile*>(file);
    gqs_point_file_info out{};
    out.struct_size = info->struct_size;
    out.scanned = f.scanned() ? 1 : 0;
    out.file_bytes = f.bytes();
    const graniq::readers::PointFileInfo& facts = f.info();
    if (f.scanned()) {
      out.count = f.count();
      out.invalid_count = facts.invalid_count;
      out.xmin_mm = f.bounds().xmin;
      out.xmax_mm = f.bounds().xmax;
      out.ymin_mm = f.bounds().ymin;
      out.ymax_mm = f.bounds().ymax;
      out.zmin_mm = f.zmin();
      out.zmax_mm = f.zmax();
      out.columns = facts.columns;
      out.rows = facts.rows;
      out.dx_mm = facts.dx_mm;
      out.dy_mm = facts.dy_mm;
    }
    copyText(out.format, facts.format);
    copyText(out.source_unit, facts.source_unit);
    const std::size_t size = static_cast<std::size_t>(info->struct_size);
    std::memcpy(info, &out, std::min(size, sizeof out));
    if (size > sizeof out) std::memset(reinterpret_cast<unsigned char*>(info) + sizeof out, 0, size - sizeof out);
  });
}

GQS_API int32_t gqs_derive_file_options(gqs_point_file* file, uint32_t given, gqs_options* options,
                                        uint32_t* derived) {
  return guarded([&] {
    graniq::PointFile& f = pointFileOf(file, "gqs_derive_file_options");
    if (options == nullptr) fail(ErrorCode::Argument, nullArgument("gqs_derive_file_options", "options"));
    gqs_options o = graniq::readSurfaceOptions(options);
    const graniq::CallScope scope(sinksOf(o));
    const graniq::OptionDerivation d = f.derive(given, o);
    publishDerivation(d, o, options, derived);
  });
}

GQS_API int32_t gqs_evaluate_file(gqs_point_file* file, const gqs_options* options, gqs_evaluation* evaluation) {
  return evaluateInto("gqs_evaluate_file", evaluation, [&](gqs_evaluation& ev, std::string& warnings) {
    graniq::PointFile& f = pointFileOf(file, "gqs_evaluate_file");
    const gqs_options o = graniq::readSurfaceOptions(options);
    graniq::validateSurfaceOptions(o);
    graniq::requireMapOperatorsOff(o);
    const graniq::EvaluationSettings settings = evaluationSettingsOf(o);
    const graniq::CallScope scope(sinksOf(o));
    graniq::EvaluatedSurface surface;
    f.evaluate(o.base, ev.result, &surface, &settings);
    fillEvaluation(o, settings, surface, ev, warnings);
  });
}

GQS_API void gqs_close_point_file(gqs_point_file* file) { delete reinterpret_cast<graniq::PointFile*>(file); }

GQS_API int32_t gqs_evaluate_map(const double* heights_mm, const uint8_t* valid, uint64_t rows, uint64_t columns,
                                 double dx_mm, double dy_mm, const gqs_options* options, gqs_evaluation* evaluation) {
  return evaluateInto("gqs_evaluate_map", evaluation, [&](gqs_evaluation& ev, std::string& warnings) {
    requireMap("gqs_evaluate_map", heights_mm, rows, columns, dx_mm, dy_mm);
    const gqs_options o = graniq::readSurfaceOptions(options);
    graniq::validateSurfaceOptions(o);
    const graniq::CallScope scope(sinksOf(o));
    // The copy in metres, the grid, the filters' and the parameters' working copies.
    const std::vector<double> heights_m = mapInMetres("gqs_evaluate_map", heights_mm, rows, columns, 8);
    graniq::EvaluatedSurface surface;
    graniq::analyzeMap(heights_m.data(), valid, static_cast<std::size_t>(rows), static_cast<std::size_t>(columns),
                       dx_mm * kMetresPerMillimetre, dy_mm * kMetresPerMillimetre, o.base, evaluationSettingsOf(o),
                       ev.result, &surface);
    fillGrid(o, surface, false, ev, warnings);
  });
}

GQS_API void gqs_free_evaluation(gqs_evaluation* evaluation) {
  if (evaluation != nullptr && evaluation->struct_size >= GQS_EVALUATION_MINIMUM_SIZE) releaseEvaluation(evaluation);
}

GQS_API int32_t gqs_map_parameters(const double* heights_mm, const uint8_t* valid, uint64_t rows, uint64_t columns,
                                   double dx_mm, double dy_mm, const gqs_options* options,
                                   gqs_parameters* parameters) {
  if (parameters == nullptr) return failWith(GQS_ERROR_ARGUMENT, "Invalid gqs_map_parameters arguments: parameters is NULL");
  return guarded([&] {
    constexpr std::uint64_t kFirstSize = sizeof(std::uint64_t) + GQS_PARAMETER_COUNT * sizeof(double);
    requireRecordSize("gqs_map_parameters", "parameters", parameters->struct_size, kFirstSize);
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(parameters->struct_size, sizeof(gqs_parameters)));
    std::memset(reinterpret_cast<unsigned char*>(parameters) + sizeof(std::uint64_t), 0, size - sizeof(std::uint64_t));
    requireMap("gqs_map_parameters", heights_mm, rows, columns, dx_mm, dy_mm);
    const gqs_options o = graniq::readSurfaceOptions(options);
    graniq::validateSurfaceOptions(o);
    const std::vector<double> heights_m = mapInMetres("gqs_map_parameters", heights_mm, rows, columns, 4);
    gqs_parameters out = graniq::mapParameters(heights_m.data(), valid, static_cast<std::size_t>(rows),
                                               static_cast<std::size_t>(columns), dx_mm * kMetresPerMillimetre,
                                               dy_mm * kMetresPerMillimetre, o);
    out.struct_size = parameters->struct_size;
    std::memcpy(parameters, &out, size);
  });
}

GQS_API int32_t gqs_derive_options(const gq_point* points, uint64_t count, double raster_dx_mm, double raster_dy_mm,
                                   uint32_t given, gqs_options* options, uint32_t* derived) {
  return guarded([&] {
    if (options == nullptr) fail(ErrorCode::Argument, nullArgument("gqs_derive_options", "options"));
    graniq::requireMinimumPoints(count);
    if (points == nullptr) fail(ErrorCode::Argument, nullArgument("gqs_derive_options", "points"));
    gqs_options o = graniq::readSurfaceOptions(options);
    const graniq::OptionDerivation d = graniq::deriveOptions(points, count, raster_dx_mm, raster_dy_mm, given, o);
    publishDerivation(d, o, options, derived);
  });
}

GQS_API int32_t gqs_derive_map_options(const double* heights_mm, const uint8_t* valid, uint64_t rows,
                                       uint64_t columns, double dx_mm, double dy_mm, uint32_t given,
                                       gqs_options* options, uint32_t* derived) {
  return guarded([&] {
    if (options == nullptr) fail(ErrorCode::Argument, nullArgument("gqs_derive_map_options", "options"));
    requireMap("gqs_derive_map_options", heights_mm, rows, columns, dx_mm, dy_mm);
    gqs_options o = graniq::readSurfaceOptions(options);
    const graniq::OptionDerivation d = graniq::deriveMapOptions(heights_mm, valid, static_cast<std::size_t>(rows),
                                                                static_cast<std::size_t>(columns), dx_mm, dy_mm,
                                                                given, o);
    publishDerivation(d, o, options, derived);
  });
}

GQS_API const char* gqs_last_warnings(void) { return last_warnings.c_str(); }

GQS_API int32_t gqs_parameter_count(void) { return graniq::parameterCount(); }

GQS_API const char* gqs_parameter_name(int32_t index) {
  const graniq::ParameterInfo* row = graniq::parameterInfo(index);
  return row ? row->name : nullptr;
}

GQS_API const char* gqs_parameter_unit(int32_t index) {
  const graniq::ParameterInfo* row = graniq::parameterInfo(index);
  return row ? row->unit : nullptr;
}

}  // extern "C"
