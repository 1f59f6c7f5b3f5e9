#include "api/surface_options.h"

#include "api/option_table.h"
#include "common/error.h"
#include "conditioning/map_outliers.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

namespace graniq {
namespace {

struct Field {
  std::size_t offset, size;
};

#define GQS_FIELD(name) Field{offsetof(gqs_options, name), sizeof(gqs_options::name)}
// Every field after struct_size, in order.
constexpr Field kFields[] = {
    GQS_FIELD(base),          GQS_FIELD(measured_only), GQS_FIELD(reserved0),     GQS_FIELD(smr_c_um),
    GQS_FIELD(smc_mr_percent), GQS_FIELD(sxp_p_percent), GQS_FIELD(sxp_q_percent), GQS_FIELD(vm_mr_percent),
    GQS_FIELD(vv_mr_percent), GQS_FIELD(vmp_p_percent), GQS_FIELD(vmc_p_percent), GQS_FIELD(vmc_q_percent),
    GQS_FIELD(vvc_p_percent), GQS_FIELD(vvc_q_percent), GQS_FIELD(vvv_q_percent),
    GQS_FIELD(autocorrelation_threshold), GQS_FIELD(tiles), GQS_FIELD(surface),
    GQS_FIELD(area),          GQS_FIELD(form),          GQS_FIELD(form_degree),   GQS_FIELD(reserved1),
    GQS_FIELD(trace),         GQS_FIELD(trace_context), GQS_FIELD(progress),      GQS_FIELD(progress_context),
    GQS_FIELD(distance_file), GQS_FIELD(outliers),      GQS_FIELD(align_rows),    GQS_FIELD(spike_threshold),
    GQS_FIELD(island_percent), GQS_FIELD(threshold_low_percent), GQS_FIELD(threshold_high_percent),
    GQS_FIELD(align_degree),  GQS_FIELD(fast_axis),     GQS_FIELD(highpass_filter), GQS_FIELD(reserved2)};
#undef GQS_FIELD

// The table must cover the record exactly, so a field added later cannot be forgotten here.
constexpr bool fieldsCoverRecord() {
  std::size_t end = sizeof(std::uint64_t);
  for (const Field& field : kFields) {
    if (field.offset != end) return false;
    end += field.size;
  }
  return end == sizeof(gqs_options);
}
static_assert(fieldsCoverRecord(), "kFields must list every field of gqs_options in order");

void requireOrdered(const char* p_field, double p, const char* q_field, double q) {
  if (p <= q) return;
  std::ostringstream msg;
  msg << "Invalid options " << p_field << " " << p << " and " << q_field << " " << q << " (" << p_field
      << " must not exceed " << q_field << ")";
  fail(ErrorCode::Option, msg.str());
}

}  // namespace

const char* alignRowsName(std::int32_t value) {
  const OptionRow* row = findOption("align_rows");
  return row != nullptr ? switchValueName(*row, value) : "";
}

RowAlignment rowAlignmentOf(std::int32_t align_rows) {
  switch (align_rows) {
    case GQS_ALIGN_MEDIAN: return RowAlignment::median;
    case GQS_ALIGN_MEDIAN_DIFFERENCE: return RowAlignment::median_difference;
    case GQS_ALIGN_POLYNOMIAL: return RowAlignment::polynomial;
    default: return RowAlignment::none;
  }
}

std::int32_t alignRowsOf(RowAlignment alignment) {
  switch (alignment) {
    case RowAlignment::median: return GQS_ALIGN_MEDIAN;
    case RowAlignment::median_difference: return GQS_ALIGN_MEDIAN_DIFFERENCE;
    case RowAlignment::polynomial: return GQS_ALIGN_POLYNOMIAL;
    case RowAlignment::none: break;
  }
  return GQS_ALIGN_NONE;
}

gqs_options defaultSurfaceOptions() {
  gqs_options o;
  std::memset(&o, 0, sizeof o);
  o.struct_size = sizeof(gqs_options);
  o.base = GQ_OPTIONS_DEFAULT;
  o.measured_only = 0;
  const ParameterSettings defaults;
  o.smr_c_um = defaults.smr_c * kMicrometresPerMetre;
  for (const PercentSetting& s : kPercentSettings) o.*s.percent = defaults.*s.fraction * kPercentsPerFraction;
  o.autocorrelation_threshold = defaults.autocorrelation_threshold;
  o.tiles = GQS_TILES_AUTOMATIC;
  o.surface = GQS_SURFACE_ADVANCING_FRONT;
  o.area = GQS_AREA_RECTANGLE;
  o.form = GQS_FORM_DEFAULT;
  o.form_degree = kDefaultFormDegree;
  o.outliers = GQS_OUTLIERS_NONE;
  o.align_rows = GQS_ALIGN_NONE;
  o.spike_threshold = kDefaultSpikeThreshold;
  o.island_percent = kDefaultIslandShare * kPercentsPerFraction;
  o.threshold_low_percent = 0.0;
  o.threshold_high_percent = kPercentsPerFraction;
  o.align_degree = kDefaultAlignDegree;
  o.fast_axis = GQS_FAST_AXIS_UNKNOWN;
  o.highpass_filter = GQS_HIGHPASS_GAUSSIAN;
  return o;
}

gqs_options readSurfaceOptions(const gqs_options* options) {
  gqs_options out = defaultSurfaceOptions();
  if (options == nullptr) return out;
  const std::uint64_t size = options->struct_size;
  if (size < kMinimumOptionsSize || size > kMaximumOptionsSize) {
    std::ostringstream msg;
    msg << "Invalid gqs_options struct_size: " << size << " (must be at least " << kMinimumOptionsSize
        << ", the end of base, and at most " << kMaximumOptionsSize << "; gqs_default_options sets it)";
    fail(ErrorCode::Argument, msg.str());
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(options);
  for (std::uint64_t i = sizeof(gqs_options); i < size; ++i) {
    if (bytes[i] != 0) {
      std::ostringstream msg;
      msg << "Invalid gqs_options struct_size: " << size << " with a nonzero byte at offset " << i
          << " beyond the " << sizeof(gqs_options)
          << " bytes this library knows (options it does not know were set)";
      fail(ErrorCode::Argument, msg.str());
    }
  }
  // A field is the host's only when the host's record holds all of it.
  const std::uint64_t known = std::min<std::uint64_t>(size, sizeof(gqs_options));
  auto* target = reinterpret_cast<unsigned char*>(&out);
  for (const Field& field : kFields) {
    if (field.offset + field.size <= known) std::memcpy(target + field.offset, bytes + field.offset, field.size);
  }
  out.struct_size = sizeof(gqs_options);
  return out;
}

void writeSurfaceOptions(const gqs_options& from, gqs_options* to) {
  const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(to->struct_size, sizeof(gqs_options)));
  if (size <= sizeof(std::uint64_t)) return;
  std::memcpy(reinterpret_cast<unsigned char*>(to) + sizeof(std::uint64_t),
              reinterpret_cast<const unsigned char*>(&from) + sizeof(std::uint64_t), size - sizeof(std::uint64_t));
}

void validateSurfaceOptions(const gqs_options& o) {
  // base's own fields keep the checks of the first interface (and its texts),
  // which the driver runs; the rest go by the option table.
  std::size_t count = 0;
  const OptionRow* rows = optionRows(&count);
  for (std::size_t i = 0; i < count; ++i) {
    const OptionRow& row = rows[i];
    const bool inBase = row.offset >= offsetof(gqs_options, base) &&
                        row.offset < offsetof(gqs_options, base) + sizeof(gq_options);
    if (!inBase) checkOption(o, row);
  }
  requireOrdered("sxp_p_percent", o.sxp_p_percent, "sxp_q_percent", o.sxp_q_percent);
  requireOrdered("vmc_p_percent", o.vmc_p_percent, "vmc_q_percent", o.vmc_q_percent);
  requireOrdered("vvc_p_percent", o.vvc_p_percent, "vvc_q_percent", o.vvc_q_percent);
  // A robust L-filter needs an L-filter to be robust.
  if (o.highpass_filter == GQS_HIGHPASS_ROBUST && isNoCutoff(o.base.highpass_cutoff)) {
    fail(ErrorCode::Option,
         "Invalid options highpass_filter robust and highpass_cutoff none: the robust filter is an L-filter; "
         "give it a cut-off, or leave the L-filter out with the gaussian kind");
  }
}

void requireMapOperatorsOff(const gqs_options& o) {
  if (o.align_rows != GQS_ALIGN_NONE) {
    fail(ErrorCode::Option, std::string("Invalid option align_rows: ") + alignRowsName(o.align_rows) +
                                " (scan lines are aligned in height maps; a point cloud has none: leave it none)");
  }
  if (o.outliers != GQS_OUTLIERS_NONE) {
    fail(ErrorCode::Option,
         "Invalid option outliers: auto (spikes and islands are removed from height maps; a point cloud's "
         "outliers are removed by remove_outliers: leave outliers none)");
  }
}

SurfaceSettings surfaceSettingsOf(const gqs_options& o) {
  SurfaceSettings settings;
  settings.tiles = o.tiles == GQS_TILES_OFF ? TileMode::Off : o.tiles == GQS_TILES_ON ? TileMode::On : TileMode::Automatic;
  settings.surface = o.surface == GQS_SURFACE_HEIGHT_FIELD ? SurfaceKind::HeightField : SurfaceKind::AdvancingFront;
  return settings;
}

}  // namespace graniq
