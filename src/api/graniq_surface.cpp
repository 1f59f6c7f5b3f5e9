// The exported companion functions: argument checks, the catch-all frame around
// each call and the per-thread error and warning texts. Nothing may cross
// extern "C" as an exception.
#include "graniq_surface.h"

#include "api/analysis_driver.h"
#include "api/derive_options.h"
#include "api/explain_error.h"
#include "api/surface_options.h"
#include "api/surface_parameters.h"
#include "common/checks.h"
#include "common/error_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

thread_local std::string last_error;
thread_local std::string last_warnings;

int32_t fail(const char* message) noexcept {
  graniq::setErrorText(last_error, message);
  return 1;
}

void releaseEvaluation(gqs_evaluation* evaluation) noexcept {
  graniq::releaseResultArrays(evaluation->result);
  delete[] evaluation->heights_mm;
  delete[] evaluation->node_state;
  delete[] evaluation->distances_mm;
  delete[] evaluation->positions_mm;
  std::memset(evaluation, 0, sizeof(*evaluation));
}

// Runs `body`, turning every exception into the thread's error text and 1.
template <typename Body>
int32_t guarded(Body&& body) noexcept {
  try {
    body();
    return 0;
  } catch (const std::bad_alloc&) {
    return fail("Out of memory");
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("Unknown Graniq surface error");
  }
}

// The result's residual heights, millimetres, in an array of the evaluation's own.
double* copyOfHeights(const gq_result& result) {
  double* out = new double[result.height_count];
  std::copy_n(result.heights, result.height_count, out);
  return out;
}

void fillEvaluation(const gqs_options& options, graniq::EvaluatedSurface& surface, gqs_evaluation& ev) {
  if (options.base.use_grid_path != 0) {
    const std::size_t nodes = surface.rows * surface.columns;
    if (nodes != ev.result.height_count || surface.filled.size() != nodes) {
      throw std::logic_error("gqs_evaluate: the evaluated grid does not match the result's heights");
    }
    ev.rows = surface.rows;
    ev.columns = surface.columns;
    ev.dx_mm = surface.spacing * 1000.0;
    ev.dy_mm = surface.spacing * 1000.0;
    ev.x0_mm = surface.x0 * 1000.0;
    ev.y0_mm = surface.y0 * 1000.0;
    ev.heights_mm = copyOfHeights(ev.result);
    ev.node_state = new std::uint8_t[nodes];
    for (std::size_t i = 0; i < nodes; ++i) {
      ev.node_state[i] = surface.filled[i] != 0 ? GQS_NODE_FILLED : GQS_NODE_MEASURED;
    }
    // By default every node counts, as for Sa and Sq of the record.
    std::vector<std::uint8_t> measured;
    if (options.measured_only != 0) {
      measured.resize(nodes);
      for (std::size_t i = 0; i < nodes; ++i) measured[i] = surface.filled[i] == 0 ? 1 : 0;
    }
    ev.parameters = graniq::mapParameters(surface.heights.data(), measured.empty() ? nullptr : measured.data(),
                                          surface.rows, surface.columns, surface.spacing, surface.spacing, options);
    ev.has_parameters = 1;
  } else {
    ev.distance_count = ev.result.height_count;
    ev.distances_mm = copyOfHeights(ev.result);
    ev.positions_mm = graniq::copyScaled(surface.projections, 1000.0);
  }
}

std::string nullArgument(const char* function, const char* argument) {
  return std::string("Invalid ") + function + " arguments: " + argument + " is NULL";
}

}  // namespace

extern "C" {

GQS_API void gqs_default_options(gqs_options* options) {
  if (options != nullptr) *options = graniq::defaultSurfaceOptions();
}

GQS_API int32_t gqs_evaluate(const gq_point* points, uint64_t count, const gqs_options* options,
                             gqs_evaluation* evaluation) {
  if (evaluation == nullptr) return fail("Invalid gqs_evaluate arguments: evaluation is NULL");
  std::memset(evaluation, 0, sizeof(*evaluation));
  const int32_t rc = guarded([&] {
    if (points == nullptr && count != 0) {
      throw std::invalid_argument("Invalid gqs_evaluate arguments: points is NULL with count " +
                                  std::to_string(count));
    }
    const gqs_options o = graniq::readSurfaceOptions(options);
    graniq::validateParameterSettings(o);
    const graniq::SurfaceSettings construction = graniq::surfaceSettingsOf(o);
    graniq::EvaluatedSurface surface;
    graniq::analyzePoints(points, count, o.base, evaluation->result, &surface, construction);
    fillEvaluation(o, surface, *evaluation);
  });
  if (rc != 0) releaseEvaluation(evaluation);
  return rc;
}

GQS_API void gqs_free_evaluation(gqs_evaluation* evaluation) {
  if (evaluation != nullptr) releaseEvaluation(evaluation);
}

GQS_API int32_t gqs_map_parameters(const double* heights_mm, const uint8_t* valid, uint64_t rows, uint64_t columns,
                                   double dx_mm, double dy_mm, const gqs_options* options,
                                   gqs_parameters* parameters) {
  if (parameters == nullptr) return fail("Invalid gqs_map_parameters arguments: parameters is NULL");
  std::memset(parameters, 0, sizeof(*parameters));
  return guarded([&] {
    if (heights_mm == nullptr) throw std::invalid_argument(nullArgument("gqs_map_parameters", "heights_mm"));
    if (rows < 2 || columns < 2) {
      std::ostringstream msg;
      msg << "Invalid gqs_map_parameters arguments: a map of " << rows << " rows and " << columns
          << " columns (at least 2 of each are needed)";
      throw std::invalid_argument(msg.str());
    }
    // In metres the spacing must stay a normal number: the spatial parameters
    // take its reciprocal, which a subnormal spacing sends to infinity.
    if (!(std::isfinite(dx_mm) && dx_mm > 0.0) || !(std::isfinite(dy_mm) && dy_mm > 0.0) ||
        !std::isnormal(dx_mm / 1000.0) || !std::isnormal(dy_mm / 1000.0)) {
      std::ostringstream msg;
      msg << "Invalid gqs_map_parameters arguments: spacing dx_mm " << dx_mm << ", dy_mm " << dy_mm
          << " (both must be finite and greater than 0, and not so small that they underflow in metres)";
      throw std::invalid_argument(msg.str());
    }
    if (columns > std::numeric_limits<std::size_t>::max() / rows) {
      std::ostringstream msg;
      msg << "Invalid gqs_map_parameters arguments: a map of " << rows << " x " << columns
          << " nodes cannot be addressed";
      throw std::invalid_argument(msg.str());
    }
    const gqs_options o = graniq::readSurfaceOptions(options);
    graniq::validateParameterSettings(o);
    const std::size_t nodes = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
    std::ostringstream what;
    what << "gqs_map_parameters: a height map of " << rows << " x " << columns << " nodes";
    // The copy in metres, and the parameters' own working copies of the map.
    graniq::requireMemory(what.str(), static_cast<double>(nodes), 4 * sizeof(double));
    std::vector<double> heights_m(nodes);
    for (std::size_t i = 0; i < nodes; ++i) heights_m[i] = heights_mm[i] / 1000.0;
    *parameters = graniq::mapParameters(heights_m.data(), valid, static_cast<std::size_t>(rows),
                                        static_cast<std::size_t>(columns), dx_mm / 1000.0, dy_mm / 1000.0, o);
  });
}

GQS_API const char* gqs_last_error(void) { return last_error.c_str(); }

GQS_API int32_t gqs_derive_options(const gq_point* points, uint64_t count, double raster_dx_mm, double raster_dy_mm,
                                   uint32_t given, gqs_options* options, uint32_t* derived) {
  return guarded([&] {
    if (options == nullptr) throw std::invalid_argument(nullArgument("gqs_derive_options", "options"));
    graniq::requireMinimumPoints(count);
    if (points == nullptr) throw std::invalid_argument(nullArgument("gqs_derive_options", "points"));
    gqs_options o = graniq::readSurfaceOptions(options);
    const graniq::OptionDerivation d =
        graniq::deriveOptions(points, count, raster_dx_mm, raster_dy_mm, given, o.base);
    std::string warnings = d.warnings;  // may throw: before anything is written
    graniq::writeSurfaceOptions(o, options);
    if (derived != nullptr) *derived = d.derived;
    last_warnings.swap(warnings);
  });
}

GQS_API const char* gqs_last_warnings(void) { return last_warnings.c_str(); }

GQS_API const char* gqs_explain_error(const char* library_error) { return graniq::explainError(library_error); }

GQS_API const char* gqs_parameter_name(int32_t index) {
  const graniq::ParameterInfo* row = graniq::parameterInfo(index);
  return row ? row->name : nullptr;
}

GQS_API const char* gqs_parameter_unit(int32_t index) {
  const graniq::ParameterInfo* row = graniq::parameterInfo(index);
  return row ? row->unit : nullptr;
}

}  // extern "C"
