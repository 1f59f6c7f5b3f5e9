// The companion interface's extensible options record: reading it under its
// size rules, and checking its parameter settings.
#pragma once

#include "graniq_surface.h"
#include "common/units.h"
#include "conditioning/row_alignment.h"
#include "parameters/iso_parameters.h"
#include "surface/surface_settings.h"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace graniq {


// The record's percentages and the fractions of ParameterSettings they set:
// the defaults, the checks and the conversion all go by this one list.
struct PercentSetting {
  const char* field;  // the record's field name, as error texts give it
  double gqs_options::*percent;
  double ParameterSettings::*fraction;
};
inline constexpr PercentSetting kPercentSettings[] = {
    {"smc_mr_percent", &gqs_options::smc_mr_percent, &ParameterSettings::smc_mr},
    {"sxp_p_percent", &gqs_options::sxp_p_percent, &ParameterSettings::sxp_p},
    {"sxp_q_percent", &gqs_options::sxp_q_percent, &ParameterSettings::sxp_q},
    {"vm_mr_percent", &gqs_options::vm_mr_percent, &ParameterSettings::vm_mr},
    {"vv_mr_percent", &gqs_options::vv_mr_percent, &ParameterSettings::vv_mr},
    {"vmp_p_percent", &gqs_options::vmp_p_percent, &ParameterSettings::vmp_p},
    {"vmc_p_percent", &gqs_options::vmc_p_percent, &ParameterSettings::vmc_p},
    {"vmc_q_percent", &gqs_options::vmc_q_percent, &ParameterSettings::vmc_q},
    {"vvc_p_percent", &gqs_options::vvc_p_percent, &ParameterSettings::vvc_p},
    {"vvc_q_percent", &gqs_options::vvc_q_percent, &ParameterSettings::vvc_q},
    {"vvv_q_percent", &gqs_options::vvv_q_percent, &ParameterSettings::vvv_q}};

// A host record must reach at least to the end of `base`: the first version of
// the record already had it, and without it there is nothing to analyse with.
constexpr std::uint64_t kMinimumOptionsSize = offsetof(gqs_options, base) + sizeof(gq_options);

// A newer host's record is read byte by byte up to its struct_size; a size far
// beyond any plausible future record is a garbage field, not a newer host.
constexpr std::uint64_t kMaximumOptionsSize = 65536;

// This version's record with its defaults: base as GQ_OPTIONS_DEFAULT, the
// parameter settings as ParameterSettings has them.
gqs_options defaultSurfaceOptions();

// The record as this library knows it: the host's fields up to its
// struct_size, this version's defaults beyond, struct_size set to this
// version's size; the defaults when `options` is null.
// @throws std::invalid_argument when struct_size is below the end of `base`,
//         beyond the accepted maximum, or larger than this version's record
//         with a nonzero byte in the part this version does not know
gqs_options readSurfaceOptions(const gqs_options* options);

// Copies the fields of `from` that lie within the host's record (to->struct_size
// bytes) into `to`; struct_size itself and any later bytes stay the host's.
void writeSurfaceOptions(const gqs_options& from, gqs_options* to);

// The polynomial form's degree when none is given.
constexpr std::int32_t kDefaultFormDegree = 2;

// The row alignment's polynomial degree when none is given: each line's
// offset and tilt.
constexpr std::int32_t kDefaultAlignDegree = 1;

// A cut-off of +infinity: its filter is left out.
inline bool isNoCutoff(double cutoff) { return cutoff == std::numeric_limits<double>::infinity(); }

// The value name of an align_rows setting, for messages.
const char* alignRowsName(std::int32_t value);

// align_rows (GQS_ALIGN_*) as the row alignment, and back.
RowAlignment rowAlignmentOf(std::int32_t align_rows);
std::int32_t alignRowsOf(RowAlignment alignment);

// Refuses the height-map operators (row alignment, outliers) for an input
// that is not a height map.
// @throws the coded Option error naming the option
void requireMapOperatorsOff(const gqs_options& options);

// Checks every option beyond base against the option table (base's are the
// driver's), and the orders p <= q.
// @throws the coded Option error naming the first field out of range and its value
void validateSurfaceOptions(const gqs_options& options);

// How the grid path builds its surface, from `tiles` and `surface` (checked).
SurfaceSettings surfaceSettingsOf(const gqs_options& options);

}  // namespace graniq
