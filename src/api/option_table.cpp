#include "api/option_table.h"

#include "api/analysis_driver.h"
#include "api/surface_options.h"
#include "common/error.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace graniq {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// One row as written below; the defaults are filled in from the record's own.
struct RowSpec {
  const char* name;
  const char* flag;
  const char* unit;
  std::int32_t kind;
  std::uint32_t given_bit;
  double minimum, maximum;
  bool minimum_excluded, maximum_excluded;
  const char* values;
  const char* help;
  const char* derivation;
  OptionStorage storage;
  std::size_t offset;
  bool accepts_none = false;  // a length that also takes "none": +infinity, its stage left out
};

constexpr const char* kLowpassDerivation =
    "a raster: the smallest of 1, 2, 2.5, 5, 8 x 10^k that is at least three pixel spacings (ISO 25178-3 pairs "
    "an S-filter with a sampling distance of at most a third of it); a cloud: a tenth of the L-filter cut-off";
constexpr const char* kHighpassDerivation =
    "a raster: the smallest of ... 0.025, 0.08, 0.25, 0.8, 2.5, 8 mm ... at least 25 x the S-filter, whatever "
    "the field of view (the nesting-index ratios of ISO 25178-3 and ISO 3274 run from about 30:1 up; a warning "
    "when it does not fit twice into the measured area); a cloud: the largest of that series that fits twice "
    "into its shorter side in its principal-axis frame, at most 8 mm (with only the S-filter given: 10 x it)";

#define GQS_AT(field) offsetof(gqs_options, field)
constexpr double kLengthMinimum = 0.0;
constexpr double kPercentMaximum = 100.0;

// The order is the command line's help order: the options users set first come first.
const RowSpec kRows[] = {
    {"resolution", "--resolution", "m", GQS_OPTION_LENGTH, GQS_GIVEN_RESOLUTION, kLengthMinimum, kInfinity, true,
     false, "",
     "lateral sampling distance: the thinning voxel and the grid spacing of a point cloud (a raster keeps its "
     "own spacing)",
     "a raster's pixel spacing (the larger of dx and dy); a cloud's median nearest-neighbour spacing in the plane, "
     "at least a quarter of the S-filter cut-off",
     OptionStorage::Double, GQS_AT(base.resolution)},
    {"lowpass_cutoff", "--lowpass-cutoff", "m", GQS_OPTION_LENGTH, GQS_GIVEN_LOWPASS_CUTOFF, kLengthMinimum,
     kInfinity, true, false, "", "S-filter cut-off wavelength: removes the shortest waves (applied first)",
     kLowpassDerivation, OptionStorage::Double, GQS_AT(base.lowpass_cutoff), true},
    {"highpass_cutoff", "--highpass-cutoff", "m", GQS_OPTION_LENGTH, GQS_GIVEN_HIGHPASS_CUTOFF, kLengthMinimum,
     kInfinity, true, false, "", "L-filter cut-off wavelength: removes waviness and form; none: no L-filter (the S-F surface)",
     kHighpassDerivation, OptionStorage::Double, GQS_AT(base.highpass_cutoff), true},
    {"highpass_filter", "--highpass-filter", "", GQS_OPTION_SWITCH, 0, 0.0, 1.0, false, false, "gaussian|robust",
     "the L-filter: gaussian (ISO 16610-61) or robust (a robust Gaussian regression in the manner of ISO "
     "16610-71, whose mean surface does not follow deep scratches and pits)",
     "", OptionStorage::Int32, GQS_AT(highpass_filter)},
    {"lag_width", "--lag-width", "m", GQS_OPTION_LENGTH, GQS_GIVEN_LAG_WIDTH, kLengthMinimum, kInfinity, true,
     false, "", "width of one lag of the variogram (Svr and the per-lag series)", "the resolution",
     OptionStorage::Double, GQS_AT(base.lag_width)},
    {"lag_count", "--lag-count", "", GQS_OPTION_COUNT, GQS_GIVEN_LAG_COUNT, 0.0, kMaximumLagCount, false, false, "",
     "number of lags of the per-lag series",
     "10, fewer when they would reach beyond a quarter of the measured area's shorter side", OptionStorage::Int32,
     GQS_AT(base.lag_count)},
    {"path", "--path", "", GQS_OPTION_SWITCH, 0, 0.0, 1.0, false, false, "variogram|grid",
     "grid: a height grid, filtered and evaluated (ISO 25178-2 parameters); variogram: signed distances to a "
     "reconstructed reference surface",
     "", OptionStorage::Int32, GQS_AT(base.use_grid_path)},
    {"area", "--area", "", GQS_OPTION_SWITCH, GQS_GIVEN_AREA, 0.0, 1.0, false, false, "rectangle|measured",
     "the evaluated area: measured (every measured node; gaps and ragged borders stay invalid) or rectangle (the "
     "largest complete rectangle, holes inside it filled)",
     "measured", OptionStorage::Int32, GQS_AT(area)},
    {"form", "--form", "", GQS_OPTION_SWITCH, 0, 0.0, 4.0, false, false,
     "default|plane|polynomial|none|principal-axes",
     "the form removed before the filters: default (a raster's least-squares plane, a cloud's principal axes), "
     "plane, polynomial (of --form-degree), none, principal-axes (clouds)",
     "", OptionStorage::Int32, GQS_AT(form)},
    {"form_degree", "--form-degree", "", GQS_OPTION_COUNT, 0, 2.0, 6.0, false, false, "",
     "total degree of the polynomial form", "", OptionStorage::Int32, GQS_AT(form_degree)},
    {"measured_only", "--measured-only", "", GQS_OPTION_FLAG, 0, 0.0, 1.0, false, false, "",
     "rectangle area: leave the nodes set by the hole filling out of the parameters", "", OptionStorage::Int32,
     GQS_AT(measured_only)},
    {"outliers", "--outliers", "", GQS_OPTION_SWITCH, GQS_GIVEN_OUTLIERS, 0.0, 1.0, false, false, "none|auto",
     "height maps: artefacts become invalid nodes before the form is removed: spikes (nodes far from the median "
     "of their neighbours) and islands (small regions detached from the part)",
     "height maps: auto; points: none", OptionStorage::Int32, GQS_AT(outliers)},
    {"spike_threshold", "--spike-threshold", "", GQS_OPTION_NUMBER, 0, 0.0, kInfinity, true, false, "",
     "outliers: a spike departs from the median of its neighbours by more than this many robust spreads (their "
     "median absolute deviation plus the map's typical one)",
     "", OptionStorage::Double, GQS_AT(spike_threshold)},
    {"island_percent", "--island-percent", "%", GQS_OPTION_PERCENT, 0, 0.0, kPercentMaximum, false, false, "",
     "outliers: a valid region smaller than this share of the measured area is an island (the largest region "
     "always stays)",
     "", OptionStorage::Double, GQS_AT(island_percent)},
    {"threshold", "--threshold", "%", GQS_OPTION_RANGE, 0, 0.0, kPercentMaximum, false, false, "",
     "LOW:HIGH: nodes above the height at material ratio LOW and below the height at material ratio HIGH become "
     "invalid after the form is removed, as labs cut residual dust (0:100: off)",
     "", OptionStorage::Range, GQS_AT(threshold_low_percent)},
    {"align_rows", "--align-rows", "", GQS_OPTION_SWITCH, GQS_GIVEN_ALIGN_ROWS, 0.0, 3.0, false, false,
     "none|median|median-difference|polynomial",
     "height maps: align the scan lines along the fast axis first: by each line's median, by the median of its "
     "differences to the previous line, or by its polynomial of --align-degree",
     "median-difference for a scan whose file gives its fast axis (AFM), else none", OptionStorage::Int32,
     GQS_AT(align_rows)},
    {"align_degree", "--align-degree", "", GQS_OPTION_COUNT, 0, 0.0, 5.0, false, false, "",
     "align-rows polynomial: the degree of each line's polynomial", "", OptionStorage::Int32, GQS_AT(align_degree)},
    {"fast_axis", "--fast-axis", "", GQS_OPTION_SWITCH, 0, 0.0, 2.0, false, false, "unknown|x|y",
     "height maps: the fast-scan axis, which scan files that record it set: x (each row one scan line) or y",
     "", OptionStorage::Int32, GQS_AT(fast_axis)},
    {"surface", "--surface", "", GQS_OPTION_SWITCH, 0, 0.0, 1.0, false, false, "advancing-front|height-field",
     "point clouds (and rasters sent through the point-cloud path): advancing-front (a 3-D reconstruction) or "
     "height-field (a 2-D triangulation in the scan's plane)",
     "", OptionStorage::Int32, GQS_AT(surface)},
    {"tiles", "--tiles", "", GQS_OPTION_SWITCH, 0, 0.0, 2.0, false, false, "auto|off|on",
     "point clouds: reconstruct the surface tile by tile, in parallel and in bounded memory (auto: above "
     "the tiling threshold)",
     "", OptionStorage::Int32, GQS_AT(tiles)},
    {"mesh_leaf_size", "--mesh-leaf-size", "m", GQS_OPTION_LENGTH, GQS_GIVEN_MESH_LEAF_SIZE, kLengthMinimum,
     kInfinity, true, false, "", "variogram path: voxel size of the reference surface's points",
     "5 x the resolution", OptionStorage::Double, GQS_AT(base.mesh_leaf_size)},
    {"remesh_edge_length", "--remesh-edge-length", "m", GQS_OPTION_LENGTH, GQS_GIVEN_REMESH_EDGE_LENGTH,
     kLengthMinimum, kInfinity, true, false, "", "variogram path: target edge length of the remeshed reference surface",
     "5 x the resolution", OptionStorage::Double, GQS_AT(base.remesh_edge_length)},
    {"remove_outliers", "--remove-outliers", "", GQS_OPTION_FLAG, 0, 0.0, 1.0, false, false, "",
     "point clouds: remove statistical outliers first (points far from their neighbours for the cloud's own "
     "spacing), on both paths",
     "", OptionStorage::Int32, GQS_AT(base.remove_outliers)},
    {"distance_file", "--distance-file", "", GQS_OPTION_PATH, 0, 0.0, 1.0, false, false, "",
     "variogram path: write the signed distances to this file (ASCII PCD)", "", OptionStorage::Text,
     GQS_AT(distance_file)},
    {"smr_c_um", "--smr-c", "um", GQS_OPTION_NUMBER, 0, -kInfinity, kInfinity, true, true, "",
     "Smr(c): the height c above the reference plane", "", OptionStorage::Double, GQS_AT(smr_c_um)},
    {"smc_mr_percent", "--smc-mr", "%", GQS_OPTION_PERCENT, 0, 0.0, kPercentMaximum, false, false, "",
     "Smc(mr): the material ratio mr", "", OptionStorage::Double, GQS_AT(smc_mr_percent)},
    {"sxp_p_percent", "--sxp-p", "%", GQS_OPTION_PERCENT, 0, 0.0, kPercentMaximum, false, false, "",
     "Sxp(p, q): p, at most q", "", OptionStorage::Double, GQS_AT(sxp_p_percent)},
    {"sxp_q_percent", "--sxp-q", "%", GQS_OPTION_PERCENT, 0, 0.0, kPercentMaximum, false, false, "",
     "Sxp(p, q): q", "", OptionStorage::Double, GQS_AT(sxp_q_percent)},
    {"vm_mr_percent", "--vm-mr", "%", GQS_OPTION_PERCENT, 0, 0.0, kPercentMaximum, false, false, "",
     "Vm(mr): the material ratio mr", "", OptionStorage::Double, GQS_AT(vm_mr_percent)},
    {"vv_mr_percent", "--vv-mr", "%", GQS_OPTION_PERCENT, 0, 0.0, kPercentMaximum, false, false, "",
     "Vv(mr): the material ratio mr", "", OptionStorage::Double, GQS_AT(vv_mr_percent)},
    {"vmp_p_percent", "--vmp-p", "%", GQS_OPTION_PERCENT, 0, 0.0, kPercentMaximum, false, false, "",
     "Vmp(p): the material ratio p", "", OptionStorage::Double, GQS_AT(vmp_p_percent)},
    {"vmc_p_percent", "--vmc-p", "%", GQS_OPTION_PERCENT, 0, 0.0, kPercentMaximum, false, false, "",
     "Vmc(p, q): p, at most q", "", OptionStorage::Double, GQS_AT(vmc_p_percent)},
    {"vmc_q_percent", "--vmc-q", "%", GQS_OPTION_PERCENT, 0, 0.0, kPercentMaximum, false, false, "",
     "Vmc(p, q): q", "", OptionStorage::Double, GQS_AT(vmc_q_percent)},
    {"vvc_p_percent", "--vvc-p", "%", GQS_OPTION_PERCENT, 0, 0.0, kPercentMaximum, false, false, "",
     "Vvc(p, q): p, at most q", "", OptionStorage::Double, GQS_AT(vvc_p_percent)},
    {"vvc_q_percent", "--vvc-q", "%", GQS_OPTION_PERCENT, 0, 0.0, kPercentMaximum, false, false, "",
     "Vvc(p, q): q", "", OptionStorage::Double, GQS_AT(vvc_q_percent)},
    {"vvv_q_percent", "--vvv-q", "%", GQS_OPTION_PERCENT, 0, 0.0, kPercentMaximum, false, false, "",
     "Vvv(q): the material ratio q", "", OptionStorage::Double, GQS_AT(vvv_q_percent)},
    {"autocorrelation_threshold", "--autocorrelation-threshold", "", GQS_OPTION_NUMBER, 0, 0.0, 1.0, false, true,
     "", "s of Sal and Str: the autocorrelation's fall that ends a correlation length", "", OptionStorage::Double,
     GQS_AT(autocorrelation_threshold)},
};
#undef GQS_AT

std::vector<OptionRow> makeRows() {
  const gqs_options defaults = defaultSurfaceOptions();
  std::vector<OptionRow> rows;
  rows.reserve(std::size(kRows));
  for (const RowSpec& s : kRows) {
    OptionRow row{};
    row.info.struct_size = sizeof(gqs_option_info);
    row.info.name = s.name;
    row.info.flag = s.flag;
    row.info.unit = s.unit;
    row.info.kind = s.kind;
    row.info.given_bit = s.given_bit;
    row.info.minimum = s.minimum;
    row.info.maximum = s.maximum;
    row.info.minimum_excluded = s.minimum_excluded ? 1 : 0;
    row.info.maximum_excluded = s.maximum_excluded ? 1 : 0;
    row.info.values = s.values;
    row.info.help = s.help;
    row.info.derivation = s.derivation;
    row.info.accepts_none = s.accepts_none ? 1 : 0;
    row.storage = s.storage;
    row.offset = s.offset;
    row.truth = s.kind == GQS_OPTION_FLAG || s.offset == offsetof(gqs_options, base.use_grid_path);
    row.info.default_value = optionValue(defaults, row);
    rows.push_back(row);
  }
  return rows;
}

const std::vector<OptionRow>& rows() {
  static const std::vector<OptionRow> table = makeRows();
  return table;
}

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] == '-' ? '_' : a[i], y = b[i] == '-' ? '_' : b[i];
    if (x != y) return false;
  }
  return true;
}

// The switch's value names, in the order of their numbers.
std::vector<std::string_view> valueNames(const OptionRow& row) {
  std::vector<std::string_view> names;
  std::string_view list(row.info.values);
  while (!list.empty()) {
    const std::size_t bar = std::min(list.find('|'), list.size());
    names.push_back(list.substr(0, bar));
    list.remove_prefix(std::min(bar + 1, list.size()));
  }
  return names;
}

const unsigned char* fieldAt(const gqs_options& options, const OptionRow& row) {
  return reinterpret_cast<const unsigned char*>(&options) + row.offset;
}

unsigned char* fieldAt(gqs_options& options, const OptionRow& row) {
  return reinterpret_cast<unsigned char*>(&options) + row.offset;
}

std::string ruleOf(const OptionRow& row, double value) {
  const gqs_option_info& i = row.info;
  std::ostringstream rule;
  switch (i.kind) {
    case GQS_OPTION_LENGTH:
      return i.accepts_none ? "must be a finite length in metres greater than 0, or none"
                            : "must be a finite length in metres greater than 0";
    case GQS_OPTION_PERCENT:
      return "must be a finite percentage from 0 to 100";
    case GQS_OPTION_SWITCH: {
      rule << "must be one of";
      const std::vector<std::string_view> names = valueNames(row);
      for (std::size_t k = 0; k < names.size(); ++k) rule << (k == 0 ? " " : ", ") << names[k] << " (" << k << ")";
      return rule.str();
    }
    case GQS_OPTION_FLAG:
      return "must be 0 or 1";
    case GQS_OPTION_RANGE:
      return "must be LOW:HIGH, two percentages from 0 to 100 with LOW below HIGH";
    case GQS_OPTION_COUNT:
      if (value > i.maximum) {
        rule << "must be at most " << i.maximum;
      } else {
        rule << "must be a whole number from " << i.minimum << " to " << i.maximum;
      }
      return rule.str();
    default:
      if (std::isinf(i.minimum) && std::isinf(i.maximum)) {
        return std::strcmp(i.unit, "um") == 0 ? "must be a finite height in micrometres" : "must be a finite number";
      }
      rule << "must be " << (i.minimum_excluded ? "greater than " : "at least ") << i.minimum;
      if (std::isfinite(i.maximum)) rule << " and " << (i.maximum_excluded ? "less than " : "at most ") << i.maximum;
      return rule.str();
  }
}

[[noreturn]] void refuseText(const OptionRow& row, const char* text, const std::string& rule) {
  fail(ErrorCode::Option,
       std::string("Invalid option ") + row.info.name + ": '" + text + "' (" + rule + ")");
}

// `text` is the number; `whole` the option's whole text, for the message.
double parseNumber(const OptionRow& row, const char* text, const char* whole = nullptr) {
  const char* first = text;
  const char* last = text + std::strlen(text);
  if (first != last && *first == '+') ++first;
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last || first == last) {
    refuseText(row, whole != nullptr ? whole : text, ruleOf(row, 0.0));
  }
  return value;
}

}  // namespace

const OptionRow* optionRows(std::size_t* count) {
  if (count != nullptr) *count = rows().size();
  return rows().data();
}

const OptionRow* findOption(std::string_view name) {
  for (const OptionRow& row : rows()) {
    if (sameName(row.info.name, name)) return &row;
  }
  return nullptr;
}

double optionValue(const gqs_options& options, const OptionRow& row) {
  switch (row.storage) {
    case OptionStorage::Double: {
      double v;
      std::memcpy(&v, fieldAt(options, row), sizeof v);
      return v;
    }
    case OptionStorage::Int32: {
      std::int32_t v;
      std::memcpy(&v, fieldAt(options, row), sizeof v);
      // The first interface reads any nonzero flag (and use_grid_path) as on.
      if (row.truth) return v != 0 ? 1.0 : 0.0;
      return static_cast<double>(v);
    }
    case OptionStorage::Text: {
      const char* v;
      std::memcpy(&v, fieldAt(options, row), sizeof v);
      return v != nullptr ? 1.0 : 0.0;
    }
    case OptionStorage::Range:
      return optionRange(options, row).low;
  }
  return 0.0;
}

OptionRange optionRange(const gqs_options& options, const OptionRow& row) {
  OptionRange range;
  if (row.storage != OptionStorage::Range) return range;
  std::memcpy(&range.low, fieldAt(options, row), sizeof(double));
  std::memcpy(&range.high, fieldAt(options, row) + sizeof(double), sizeof(double));
  return range;
}

const char* switchValueName(const OptionRow& row, double value) {
  static_assert(sizeof(std::string_view) > 0);
  if (row.info.kind != GQS_OPTION_SWITCH || !(value >= 0.0) || value != std::floor(value)) return "";
  // The names are slices of the static list; hand out a NUL-terminated copy that lives as long.
  static const std::vector<std::vector<std::string>> names = [] {
    std::vector<std::vector<std::string>> all;
    for (const OptionRow& r : rows()) {
      std::vector<std::string> own;
      for (std::string_view n : valueNames(r)) own.emplace_back(n);
      all.push_back(std::move(own));
    }
    return all;
  }();
  const std::vector<std::string>& own = names[static_cast<std::size_t>(&row - rows().data())];
  const auto k = static_cast<std::size_t>(value);
  return k < own.size() ? own[k].c_str() : "";
}

void checkOptionValue(const OptionRow& row, double value) {
  const gqs_option_info& i = row.info;
  if (i.accepts_none && value == kInfinity) return;
  bool ok = std::isfinite(value);
  if (ok && i.kind != GQS_OPTION_PATH) {
    ok = (i.minimum_excluded ? value > i.minimum : value >= i.minimum) &&
         (i.maximum_excluded ? value < i.maximum : value <= i.maximum);
  }
  if (ok && (i.kind == GQS_OPTION_COUNT || i.kind == GQS_OPTION_SWITCH || i.kind == GQS_OPTION_FLAG)) {
    ok = value == std::floor(value);
  }
  if (ok) return;
  std::ostringstream msg;
  msg << "Invalid option " << i.name << ": " << value << " (" << ruleOf(row, value) << ")";
  fail(ErrorCode::Option, msg.str());
}

void checkOptionRange(const OptionRow& row, const OptionRange& range) {
  const gqs_option_info& i = row.info;
  const auto within = [&](double v) { return std::isfinite(v) && v >= i.minimum && v <= i.maximum; };
  if (within(range.low) && within(range.high) && range.low < range.high) return;
  std::ostringstream msg;
  msg << "Invalid option " << i.name << ": " << range.low << ":" << range.high << " (" << ruleOf(row, 0.0) << ")";
  fail(ErrorCode::Option, msg.str());
}

void checkOption(const gqs_options& options, const OptionRow& row) {
  if (row.storage == OptionStorage::Range) {
    checkOptionRange(row, optionRange(options, row));
  } else if (row.info.kind != GQS_OPTION_PATH) {
    checkOptionValue(row, optionValue(options, row));
  }
}

void setOptionText(gqs_options& options, const OptionRow& row, const char* text) {
  const gqs_option_info& i = row.info;
  double value = 0.0;
  if (i.accepts_none && std::strcmp(text, "none") == 0) {
    value = kInfinity;
    std::memcpy(fieldAt(options, row), &value, sizeof value);
    return;
  }
  switch (i.kind) {
    case GQS_OPTION_RANGE: {
      OptionRange range{i.minimum, i.maximum};
      if (std::strcmp(text, "off") != 0 && std::strcmp(text, "none") != 0) {
        const char* colon = std::strchr(text, ':');
        if (colon == nullptr) refuseText(row, text, ruleOf(row, 0.0));
        const std::string low(text, colon);
        range.low = parseNumber(row, low.c_str(), text);
        range.high = parseNumber(row, colon + 1, text);
      }
      checkOptionRange(row, range);
      std::memcpy(fieldAt(options, row), &range.low, sizeof(double));
      std::memcpy(fieldAt(options, row) + sizeof(double), &range.high, sizeof(double));
      return;
    }
    case GQS_OPTION_PATH: {
      if (text == nullptr || *text == '\0') refuseText(row, "", "must name a file");
      std::memcpy(fieldAt(options, row), &text, sizeof text);
      return;
    }
    case GQS_OPTION_SWITCH: {
      const std::vector<std::string_view> names = valueNames(row);
      const auto found = std::find_if(names.begin(), names.end(), [&](std::string_view n) { return sameName(n, text); });
      if (found == names.end()) refuseText(row, text, ruleOf(row, -1.0));
      value = static_cast<double>(found - names.begin());
      break;
    }
    case GQS_OPTION_FLAG:
      if (std::strcmp(text, "true") == 0 || std::strcmp(text, "on") == 0) {
        value = 1.0;
      } else if (std::strcmp(text, "false") == 0 || std::strcmp(text, "off") == 0) {
        value = 0.0;
      } else {
        value = parseNumber(row, text);
      }
      break;
    default:
      value = parseNumber(row, text);
  }
  checkOptionValue(row, value);
  if (row.storage == OptionStorage::Double) {
    std::memcpy(fieldAt(options, row), &value, sizeof value);
  } else {
    const auto v = static_cast<std::int32_t>(value);
    std::memcpy(fieldAt(options, row), &v, sizeof v);
  }
}

}  // namespace graniq
