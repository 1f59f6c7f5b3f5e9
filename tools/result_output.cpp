#include "result_output.h"

#include "file_error.h"

#include "graniq_scan.h"
#include "replace_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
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

}  // namespace

Json optionsJson(const gqs_options& options, std::uint32_t derived) {
  Json j = Json::object();
  Json source = Json::object();
  for (int32_t i = 0; i < gqs_option_count(); ++i) {
    const gqs_option_info& info = *gqs_option_info_at(i);
    double value = 0.0;
    const char* name = "";
    gqs_get_option(&options, info.name, &value, &name);
    switch (info.kind) {
      case GQS_OPTION_SWITCH: j[info.name] = name; break;
      case GQS_OPTION_FLAG: j[info.name] = value != 0.0; break;
      case GQS_OPTION_COUNT: j[info.name] = static_cast<int64_t>(value); break;
      case GQS_OPTION_RANGE: {
        double low = 0.0, high = 0.0;
        gqs_get_option_range(&options, info.name, &low, &high);
        j[info.name] = {low, high};
        break;
      }
      case GQS_OPTION_PATH:
        if (options.distance_file != nullptr) {
          j[info.name] = options.distance_file;
        } else {
          j[info.name] = nullptr;
        }
        break;
      default:
        if (info.accepts_none && std::isinf(value)) {
          j[info.name] = "none";
        } else {
          j[info.name] = value;
        }
    }
    if (info.given_bit != 0) source[info.name] = (derived & info.given_bit) ? "derived" : "given";
  }
  j["source"] = source;
  return j;
}

namespace {

Json parametersJson(const gqs_parameters& p) {
  Json j = Json::object();
  // The values follow struct_size in the table's order.
  const double* values = &p.sa;
  const int count = std::min<int>(gqs_parameter_count(), static_cast<int>((p.struct_size - offsetof(gqs_parameters, sa)) / sizeof(double)));
  for (int i = 0; i < count; ++i) {
    j[gqs_parameter_name(i)] = {{"value", values[i]}, {"unit", gqs_parameter_unit(i)}};
  }
  return j;
}

// The name the option table gives value `value` of the switch `option`.
std::string optionValueName(const char* option, int32_t value) {
  for (int32_t i = 0; i < gqs_option_count(); ++i) {
    const gqs_option_info& info = *gqs_option_info_at(i);
    if (std::string(info.name) != option) continue;
    std::istringstream list(info.values);
    int32_t k = 0;
    for (std::string name; std::getline(list, name, '|'); ++k) {
      if (k == value) return name;
    }
  }
  return "";
}

Json evaluationJson(const ScanFacts& scan, const gqs_evaluation& e) {
  const bool sf = e.evaluated_surface == GQS_EVALUATED_SF;
  return {{"input", scan.evaluatedAsRaster ? "raster" : "points"},
          {"area", optionValueName("area", e.area)},
          {"form", optionValueName("form", e.form)},
          {"rows", e.rows},
          {"columns", e.columns},
          {"measured_nodes", e.measured_count},
          {"filled_nodes", e.filled_count},
          {"invalid_nodes", e.invalid_count},
          {"evaluated_fraction", e.evaluated_fraction},
          {"surface", sf ? "S-F" : "S-L"},
          {"highpass_filter", sf ? Json(nullptr) : Json(optionValueName("highpass_filter", e.highpass_filter))},
          {"filter_iterations", e.filter_iterations},
          {"alignment", optionValueName("align_rows", e.align_rows)},
          {"alignment_axis", e.align_rows != GQS_ALIGN_NONE ? Json(optionValueName("fast_axis", e.fast_axis))
                                                            : Json(nullptr)},
          {"removed",
           {{"spikes", e.spike_count},
            {"islands", e.island_count},
            {"threshold", e.threshold_count},
            {"outliers", e.outlier_count}}}};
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
  j["scan"] = {{"format", scan.format},
               {"channel", scan.channel},
               {"channel_index", scan.channelCount > 0 ? Json(scan.channelIndex) : Json(nullptr)},
               {"channels", channelsJson(scan.channels, scan.channelCount)},
               {"columns", scan.columns},
               {"rows", scan.rows},
               {"source_unit", scan.sourceUnit}};
  if (e.rows > 0) {
    j["grid"] = {{"rows", e.rows}, {"columns", e.columns}, {"dx_mm", e.dx_mm}, {"dy_mm", e.dy_mm},
                 {"x0_mm", e.x0_mm}, {"y0_mm", e.y0_mm}};
  }
  if (e.rows > 0) j["evaluation"] = evaluationJson(scan, e);
  if (e.parameters != nullptr) j["parameters"] = parametersJson(*e.parameters);
  j["options"] = optionsJson(options, derived);
  j["warnings"] = warnings;
  return j;
}

Json channelsJson(const gqscan_channel* channels, uint64_t count) {
  Json list = Json::array();
  for (uint64_t i = 0; i < count; ++i) {
    list.push_back({{"name", channels[i].name}, {"unit", channels[i].unit}, {"kind", channels[i].kind}});
  }
  return list;
}

Json errorJson(const std::string& inputFile, const char* kind, const std::string& message, const char* code) {
  Json j;
  j["input_file"] = inputFile;
  j["error_kind"] = kind;
  if (*code != '\0') j["error_code"] = code;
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

namespace {

std::string millimetres(double metres) {
  std::ostringstream text;
  text << metres * 1000.0 << " mm";
  return text.str();
}

std::string cutoffLine(const Json& options, const char* name, const char* filter, const std::string& kind) {
  const Json& source = options["source"];
  const std::string origin = source.contains(name) ? " (" + source[name].get<std::string>() + ")" : "";
  if (options[name].is_string()) return std::string(filter) + ": none" + origin + "\n";
  return std::string(filter) + ": " + kind + ", cut-off " + millimetres(options[name].get<double>()) + origin + "\n";
}

}  // namespace

std::string operatorsDescription(const Json& evaluation) {
  const Json& removed = evaluation["removed"];
  std::ostringstream text;
  text << "surface evaluated: " << evaluation["surface"].get<std::string>() << "\n";
  if (evaluation["alignment"] != "none") {
    text << "scan lines aligned: " << evaluation["alignment"].get<std::string>() << " along "
         << evaluation["alignment_axis"].get<std::string>() << "\n";
  }
  text << "removed: " << removed["spikes"] << " spike, " << removed["islands"] << " island, "
       << removed["threshold"] << " threshold nodes";
  if (removed["outliers"] != 0) text << ", " << removed["outliers"] << " outlier points";
  return text.str();
}

std::string surfaceDescription(const Json& result, bool measuredOnly) {
  const Json& options = result["options"];
  const Json& e = result["evaluation"];
  const std::string lKind = e["highpass_filter"].is_string() && e["highpass_filter"] == "robust"
                                ? "robust Gaussian regression"
                                : "Gaussian";
  std::ostringstream text;
  text << cutoffLine(options, "lowpass_cutoff", "S-filter", "Gaussian")
       << cutoffLine(options, "highpass_cutoff", "L-filter", lKind) << operatorsDescription(e) << "\n"
       << "form removed: " << e["form"].get<std::string>() << "\n"
       << "evaluation area: " << e["area"].get<std::string>() << ", " << e["columns"] << " x " << e["rows"]
       << " nodes, " << e["measured_nodes"] << " measured, " << e["filled_nodes"] << " filled"
       << (measuredOnly ? " (written as invalid)" : "") << ", " << e["invalid_nodes"] << " invalid; "
       << e["evaluated_fraction"].get<double>() * 100.0 << " % of the measured area";
  return text.str();
}

void writeSurface(const std::string& path, const gqs_evaluation& e, bool measuredOnly, const Json& result,
                  const std::string& calibrationDate) {
  const std::size_t nodes = static_cast<std::size_t>(e.rows * e.columns);
  std::vector<double> heights(e.heights_mm, e.heights_mm + nodes);
  if (measuredOnly) {
    for (std::size_t i = 0; i < nodes; ++i) {
      if (e.node_state[i] == GQS_NODE_FILLED) heights[i] = std::numeric_limits<double>::quiet_NaN();
    }
  }
  const std::string source = result["input_file"].get<std::string>();
  const std::string comment = surfaceDescription(result, measuredOnly);
  gqscan_x3p_metadata metadata{sizeof metadata, source.c_str(), calibrationDate.c_str(), comment.c_str()};
  if (gqscan_write_x3p_with_metadata(path.c_str(), heights.data(), e.rows, e.columns, e.dx_mm, e.dy_mm,
                                     &metadata) != 0) {
    throw FileError(std::string("cannot write the surface file: ") + gqscan_last_error());
  }
}
