#include "table_output.h"

#include "graniq_surface.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace {

std::vector<int32_t> everyParameter() {
  std::vector<int32_t> all;
  for (int32_t i = 0; i < gqs_parameter_count(); ++i) all.push_back(i);
  return all;
}

const std::vector<int32_t>& orAll(const std::vector<int32_t>& chosen) {
  static const std::vector<int32_t> all = everyParameter();
  return chosen.empty() ? all : chosen;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A field as RFC 4180 wants it: quoted when it holds a separator, a quote or a line break.
std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// The shortest text that reads back to the same double; empty for a missing or non-finite value.
std::string numberField(const Json& value) {
  if (!value.is_number()) return "";
  const double v = value.get<double>();
  if (!std::isfinite(v)) return "";
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, v);
  return ec == std::errc() ? std::string(text, end) : "";
}

}  // namespace

std::string parameterNamesText() {
  std::string names;
  for (int32_t i : everyParameter()) names += std::string(i == 0 ? "" : ", ") + gqs_parameter_name(i);
  return names;
}

std::vector<int32_t> parseParameterList(const std::string& text) {
  std::vector<int32_t> chosen;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string name = trimmed(text.substr(start, comma - start));
    start = comma + 1;
    int32_t found = -1;
    for (int32_t i = 0; i < gqs_parameter_count() && found < 0; ++i) {
      if (lower(name) == lower(gqs_parameter_name(i))) found = i;
    }
    if (found < 0) throw std::invalid_argument("unknown parameter '" + name + "'; the parameters are " + parameterNamesText());
    if (std::find(chosen.begin(), chosen.end(), found) == chosen.end()) chosen.push_back(found);
  }
  return chosen;
}

Json chooseParameters(const Json& result, const std::vector<int32_t>& chosen) {
  if (chosen.empty() || !result.contains("parameters")) return result;
  Json out = result;
  Json kept = Json::object();
  for (int32_t i : chosen) {
    const char* name = gqs_parameter_name(i);
    if (result["parameters"].contains(name)) kept[name] = result["parameters"][name];
  }
  out["parameters"] = kept;
  return out;
}

std::string csvHeader(const std::vector<int32_t>& chosen) {
  std::string line = "file,status";
  for (int32_t i : orAll(chosen)) {
    const std::string unit = gqs_parameter_unit(i);
    line += "," + csvField(std::string(gqs_parameter_name(i)) + (unit == "1" ? "" : " [" + unit + "]"));
  }
  return line + ",error\n";
}

std::string csvRow(const Json& result, const std::vector<int32_t>& chosen) {
  const bool failed = result.contains("error");
  std::string status = "ok";
  if (failed) status = result.value("error_code", result.value("error_kind", std::string("error")));
  std::string line = csvField(result.value("input_file", std::string())) + "," + csvField(status);
  const Json none;
  const Json& parameters = result.contains("parameters") ? result["parameters"] : none;
  for (int32_t i : orAll(chosen)) {
    const char* name = gqs_parameter_name(i);
    line += ",";
    if (parameters.is_object() && parameters.contains(name)) line += numberField(parameters[name]["value"]);
  }
  return line + "," + csvField(failed ? result["error"].get<std::string>() : "") + "\n";
}

std::string formatResult(const Json& result, const OutputChoice& choice, int indent) {
  if (choice.csv) return csvRow(result, choice.parameters);
  return dumpJson(chooseParameters(result, choice.parameters), indent) + "\n";
}
