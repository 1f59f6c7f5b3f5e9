// What the host programs write about a result: the JSON object of one scan and
// the residual heights as text.
#pragma once

#include "graniq_native.h"
#include "graniq_scan.h"
#include "graniq_surface.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

using Json = nlohmann::ordered_json;

// What the scan file said about itself.
struct ScanFacts {
  uint64_t invalidCount;  // points the file marked as not measured
  const char* format;     // the reader's short name
  const char* channel;    // the height channel read, "" when the format names none
  uint64_t columns, rows; // raster shape, 0 x 0 for a scattered cloud
  bool evaluatedAsRaster; // the raster itself was the grid (no point-cloud surface)
  const gqscan_channel* channels;  // the file's channels, when its format lists them
  uint64_t channelCount;
  uint64_t channelIndex;           // the position in channels of the channel read
  const char* sourceUnit; // the unit the file's coordinates were written in ("mm", "m", "ft", ...; "" for
                          // instrument rasters)
};

// The file's channels as JSON: a list of {name, unit, kind}.
Json channelsJson(const gqscan_channel* channels, uint64_t count);

// The JSON object of a successful analysis of `inputFile` with `options`
// (`derived`: GQS_GIVEN_* bits of the options derived from the scan).
Json resultJson(const std::string& inputFile, const ScanFacts& scan, const gqs_options& options,
                std::uint32_t derived, const std::vector<std::string>& warnings, const gqs_evaluation& evaluation);

// The JSON object of a scan that failed; `kind` is "file" or "analysis", `code`
// the library's error code name ("GQS_ERROR_GRID"), "" when there is none.
Json errorJson(const std::string& inputFile, const char* kind, const std::string& message, const char* code);

// The options record as JSON: every option of the library's table by its name,
// and for each one the derivation can set whether it was given or derived.
Json optionsJson(const gqs_options& options, std::uint32_t derived);

// Serialises `j` (indent < 0: one line). File names need not be valid UTF-8;
// invalid bytes are replaced rather than thrown on.
std::string dumpJson(const Json& j, int indent);

// Writes the residual heights (mm) to `path`, one per line, in the shortest
// text that reads back to the same double, replacing the file atomically (a
// link at `path` is replaced, not followed); FileError naming `path` on
// failure, which leaves the old file as it was.
void writeHeights(const std::string& path, const gq_result& result);

// Writes the evaluated surface of a grid-path evaluation to `path` as an X3P
// file; with `measuredOnly`, nodes set by the hole filling are stored as
// invalid. Its description names the source file, the filters, the form and
// the evaluated area (from `result`, the scan's JSON object) and keeps the
// source's calibration date (none when `calibrationDate` is empty).
// FileError on failure.
void writeSurface(const std::string& path, const gqs_evaluation& evaluation, bool measuredOnly, const Json& result,
                  const std::string& calibrationDate);

// The description's lines on the filters, the operators, the form and the
// evaluated area.
std::string surfaceDescription(const Json& result, bool measuredOnly);

// What the operators did to the evaluated surface, from the JSON's
// `evaluation`: the surface's name, the alignment, the nodes removed.
std::string operatorsDescription(const Json& evaluation);
