#include "command_line.h"

#include "graniq_scan.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<const gqs_option_info*> options() {
  std::vector<const gqs_option_info*> all;
  for (int32_t i = 0; i < gqs_option_count(); ++i) all.push_back(gqs_option_info_at(i));
  return all;
}

std::vector<std::string> valueNames(const gqs_option_info& info) {
  std::vector<std::string> names;
  std::istringstream list(info.values);
  for (std::string name; std::getline(list, name, '|');) names.push_back(name);
  return names;
}

std::string number(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// The default as the user writes it.
std::string defaultText(const gqs_option_info& info) {
  switch (info.kind) {
    case GQS_OPTION_SWITCH: {
      const std::vector<std::string> names = valueNames(info);
      const auto k = static_cast<std::size_t>(info.default_value);
      return k < names.size() ? names[k] : number(info.default_value);
    }
    case GQS_OPTION_FLAG:
      return info.default_value != 0.0 ? "on" : "off";
    case GQS_OPTION_PATH:
      return "none";
    case GQS_OPTION_RANGE:
      return number(info.minimum) + ":" + number(info.maximum) + " " + info.unit + " (off)";
    default:
      return number(info.default_value) + (*info.unit != '\0' ? std::string(" ") + info.unit : "");
  }
}

std::string unitWords(const gqs_option_info& info) {
  const std::string unit = info.unit;
  if (unit == "m") return "METRES";
  if (unit == "um") return "micrometres";
  if (unit == "%") return "percent";
  return "";
}

std::string helpText(const gqs_option_info& info) {
  std::string help = info.help;
  const std::string unit = unitWords(info);
  if (!unit.empty()) help += ", " + unit;
  if (info.kind == GQS_OPTION_SWITCH) {
    help += ": ";
    const std::vector<std::string> names = valueNames(info);
    for (std::size_t k = 0; k < names.size(); ++k) help += (k == 0 ? "" : ", ") + names[k];
  }
  if (info.given_bit != 0) {
    help += std::string(" (default: from the scan: ") + info.derivation + ")";
  } else {
    help += " (default: " + defaultText(info) + ")";
  }
  return help;
}

std::string typeName(const gqs_option_info& info) {
  switch (info.kind) {
    case GQS_OPTION_LENGTH: return info.accepts_none ? "METRES|none" : "METRES";
    case GQS_OPTION_COUNT: return "N";
    case GQS_OPTION_PERCENT: return "PERCENT";
    case GQS_OPTION_SWITCH: return "NAME";
    case GQS_OPTION_PATH: return "FILE";
    case GQS_OPTION_RANGE: return "LOW:HIGH";
    default: return "NUMBER";
  }
}

}  // namespace

void defineAnalysisOptions(CLI::App& app, CommonSettings& s) {
  for (const gqs_option_info* info : options()) {
    const std::string name = info->name;
    if (info->kind == GQS_OPTION_FLAG) {
      app.add_flag_callback(info->flag, [&s, name] { s.given[name] = "1"; }, helpText(*info));
      continue;
    }
    CLI::Option* option =
        app.add_option_function<std::string>(
               info->flag, [&s, name](const std::string& text) { s.given[name] = text; }, helpText(*info))
            ->type_name(typeName(*info));
    if (info->kind == GQS_OPTION_SWITCH) option->check(CLI::IsMember(valueNames(*info)));
  }
  // The usual spellings of --path.
  auto* grid = app.add_flag_callback("--grid", [&s] { s.given["path"] = "grid"; }, "The same as --path grid");
  auto* variogram =
      app.add_flag_callback("--variogram", [&s] { s.given["path"] = "variogram"; }, "The same as --path variogram");
  grid->excludes(variogram);

  app.add_option("--spacing", s.spacingM,
                 "Node spacing of a text height matrix without a header that gives it (a file with more than four "
                 "numbers a line), METRES")
      ->check(CLI::PositiveNumber)
      ->type_name("METRES");
  app.add_option("--channel", s.analysis.channel,
                 "The channel to read of files with several (AFM files: height, amplitude, phase, ...): its name "
                 "(case ignored) or its 0-based index, as `graniq channels FILE` lists them (default: the "
                 "topography); a channel that is not a length is refused")
      ->type_name("NAME|INDEX");
  app.add_option("--trace", s.tracePath, "Write the library's trace lines to FILE (default: discarded)")
      ->type_name("FILE");
}

void finishAnalysisOptions(const CLI::App&, CommonSettings& s) {
  AnalysisSettings& a = s.analysis;
  for (const auto& [name, text] : s.given) {
    if (gqs_set_option(&a.options, name.c_str(), text.c_str()) != 0) {
      const char* flag = name.c_str();
      for (const gqs_option_info* info : options()) {
        if (name == info->name) flag = info->flag;
      }
      throw CLI::ValidationError(flag, gqs_last_error());
    }
    for (const gqs_option_info* info : options()) {
      if (name == info->name) a.given |= info->given_bit;
    }
  }
  a.surfaceGiven = s.given.count("surface") > 0;
  a.fastAxisGiven = s.given.count("fast_axis") > 0;
  a.matrixSpacingMm = s.spacingM * 1000.0;
}

std::string supportedFormatsText() { return gqscan_supported_formats(); }

std::string optionRulesText() {
  std::string text = "Options you leave out are derived from each scan (the JSON's options.source says which):\n";
  for (const gqs_option_info* info : options()) {
    if (info->given_bit == 0) continue;
    text += std::string("  ") + info->flag + ": " + info->derivation + "\n";
  }
  return text +
         "A cut-off longer than the scan's measured area, a band narrower than 5:1, a resolution coarser than a "
         "tenth of the area or lags reaching beyond it give a warning.";
}

std::string optionTableText(bool markdown) {
  std::ostringstream out;
  if (markdown) {
    out << "| option | Python keyword | unit | default | what it sets |\n|---|---|---|---|---|\n";
  }
  for (const gqs_option_info* info : options()) {
    const std::string fallback = info->given_bit != 0 ? std::string("from the scan: ") + info->derivation
                                                      : defaultText(*info);
    if (markdown) {
      out << "| `" << info->flag << "` | `" << info->name << "` | " << (*info->unit ? info->unit : "") << " | "
          << fallback << " | " << info->help;
      if (info->kind == GQS_OPTION_SWITCH) out << " (" << info->values << ")";
      out << " |\n";
    } else {
      out << info->flag << " (" << info->name << ")\n    " << helpText(*info) << "\n";
    }
  }
  return out.str();
}
