// The companion interface's extensible options record: reading it under its
// size rules, and checking its parameter settings.
#pragma once

#include "graniq_surface.h"
#include "surface/surface_settings.h"

namespace graniq {

// This version's record with its defaults: base as GQ_OPTIONS_DEFAULT.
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

// Checks the parameter settings (percentages, the height c, the threshold s).
// @throws std::invalid_argument naming the first field out of range and its value
void validateParameterSettings(const gqs_options& options);

// How the grid path builds its surface, from `tiles` and `surface`; throws
// std::invalid_argument naming the field for a value the header does not list.
SurfaceSettings surfaceSettingsOf(const gqs_options& options);

}  // namespace graniq
