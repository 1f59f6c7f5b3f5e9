#include "result_output.h"

#include "analysis_options.h"
#include "file_error.h"

#include "graniq_scan.h"
#include "replace_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

Json heightStats(const gq_result& r) {
  Json j;
  j["count"] = r.height_count;
  if (r.height_count == 0) {
    j["min"] = nullptr;
    j["max"] = nullptr;
    j["mean"] = nullptr;
    j["rms"] = nullptr;
    return j;
  }
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  double sum = 0.0;
  double sumSq = 0.0;
  for (uint64_t i = 0; i < r.height_count; ++i) {
    const double h = r.heights[i];
    lo = std::min(lo, h);
    hi = std::max(hi, h);
    sum += h;
    sumSq += h * h;
  }
  const double n = static_cast<double>(r.height_count);
  j["min"] = lo;
  j["max"] = hi;
  j["mean"] = sum / n;
  j["rms"] = std::sqrt(sumSq / n);
  return j;
}

Json optionsJson(const gqs_options& options, std::uint32_t derived) {
  const gq_options& o = options.base;
  Json j = {
      {"resolution", o.resolution},
      {"mesh_leaf_size", o.mesh_leaf_size},
      {"remesh_edge_length", o.remesh_edge_length},
      {"lag_count", o.lag_count},
      {"lag_width", o.lag_width},
      {"highpass_cutoff", o.highpass_cutoff},
      {"lowpass_cutoff", o.lowpass_cutoff},
      {"remove_outliers", o.remove_outliers != 0},
      {"use_grid_path", o.use_grid_path != 0},
      {"measured_only", options.measured_only != 0},
      {"tiles", switchName(kTileNames, options.tiles)},
      {"surface", switchName(kSurfaceNames, options.surface)},
  };
  // Whether each option that can follow the scan was given or derived from it.
  static const std::pair<const char*, std::uint32_t> kDerivable[] = {
      {"resolution", GQS_GIVEN_RESOLUTION},
      {"mesh_leaf_size", GQS_GIVEN_MESH_LEAF_SIZE},
      {"remesh_edge_length", GQS_GIVEN_REMESH_EDGE_LENGTH},
      {"lag_count", GQS_GIVEN_LAG_COUNT},
      {"lag_width", GQS_GIVEN_LAG_WIDTH},
      {"highpass_cutoff", GQS_GIVEN_HIGHPASS_CUTOFF},
      {"lowpass_cutoff", GQS_GIVEN_LOWPASS_CUTOFF},
  };
  Json source = Json::object();
  for (const auto& [name, bit] : kDerivable) source[name] = (derived & bit) ? "derived" : "given";
  j["source"] = source;
  return j;
}

Json parametersJson(const gqs_parameters& p) {
  Json j = Json::object();
  const double* values = reinterpret_cast<const double*>(&p);
  for (int i = 0; i < GQS_PARAMETER_COUNT; ++i) {
    j[gqs_parameter_name(i)] = {{"value", values[i]}, {"unit", gqs_parameter_unit(i)}};
  }
  return j;
}

}  // namespace

Json resultJson(const std::string& inputFile, const ScanFacts& scan, const gqs_options& options,
                std::uint32_t derived, const std::vector<std::string>& warnings, const gqs_evaluation& e) {
  const gq_result& r = e.result;
  Json j;
  j["path"] = options.base.use_grid_path ? "grid" : "variogram";
  j["input_file"] = inputFile;
  j["sa_um"] = r.sa;
  j["sq_um"] = r.sq;
  j["svr_um"] = r.svr;
  j["input_count"] = r.input_count;
  j["invalid_count"] = scan.invalidCount;
  j["point_count"] = r.point_count;
  j["lag_count"] = r.lag_count;
  j["lag_values_um"] = std::vector<double>(r.lag_values, r.lag_values + r.lag_count);
  j["heights_mm"] = heightStats(r);
  j["scan"] = {{"format", scan.format}, {"channel", scan.channel}, {"columns", scan.columns}, {"rows", scan.rows}};
  if (e.rows > 0) {
    j["grid"] = {{"rows", e.rows}, {"columns", e.columns}, {"dx_mm", e.dx_mm}, {"dy_mm", e.dy_mm},
                 {"x0_mm", e.x0_mm}, {"y0_mm", e.y0_mm}};
  }
  if (e.has_parameters) j["parameters"] = parametersJson(e.parameters);
  j["options"] = optionsJson(options, derived);
  j["warnings"] = warnings;
  return j;
}

Json errorJson(const std::string& inputFile, const char* kind, const std::string& message) {
  Json j;
  j["input_file"] = inputFile;
  j["error_kind"] = kind;
  j["error"] = message;
  return j;
}

std::string dumpJson(const Json& j, int indent) {
  return j.dump(indent, ' ', false, Json::error_handler_t::replace);
}

void writeHeights(const std::string& path, const gq_result& r) {
  try {
    graniq::replaceFile(path, [&](const std::string& temporary) {
      std::FILE* f = std::fopen(temporary.c_str(), "wb");
      if (!f) throw FileError(errnoText("cannot write heights file", path));
      char buf[32];
      for (uint64_t i = 0; i < r.height_count; ++i) {
        // Shortest text that reads back to the same double.
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 1, r.heights[i]);
        (void)ec;  // 31 characters always suffice for a double
        *end++ = '\n';
        std::fwrite(buf, 1, static_cast<std::size_t>(end - buf), f);
      }
      const bool failed = std::ferror(f) != 0;
      if (std::fclose(f) != 0 || failed) throw FileError(errnoText("cannot write heights file", path));
    });
  } catch (const FileError&) {
    throw;
  } catch (const std::exception& e) {
    throw FileError(std::string("cannot write heights file: ") + e.what());
  }
}

void writeSurface(const std::string& path, const gqs_evaluation& e, bool measuredOnly) {
  const std::size_t nodes = static_cast<std::size_t>(e.rows * e.columns);
  std::vector<double> heights(e.heights_mm, e.heights_mm + nodes);
  if (measuredOnly) {
    for (std::size_t i = 0; i < nodes; ++i) {
      if (e.node_state[i] == GQS_NODE_FILLED) heights[i] = std::numeric_limits<double>::quiet_NaN();
    }
  }
  if (gqscan_write_x3p(path.c_str(), heights.data(), e.rows, e.columns, e.dx_mm, e.dy_mm) != 0) {
    throw FileError(std::string("cannot write the surface file: ") + gqscan_last_error());
  }
}
