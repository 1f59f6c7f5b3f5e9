// What the host programs write about a result: the JSON object of one scan and
// the residual heights as text.
#pragma once

#include "graniq_native.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

using Json = nlohmann::ordered_json;

// The JSON object of a successful analysis of `inputFile`; `invalidCount` is
// the number of points the file marked as not measured.
Json resultJson(const std::string& inputFile, uint64_t invalidCount, const gq_options& options,
                const gq_result& result);

// The JSON object of a scan that failed; `kind` is "file" or "analysis".
Json errorJson(const std::string& inputFile, const char* kind, const std::string& message);

// Serialises `j` (indent < 0: one line). File names need not be valid UTF-8;
// invalid bytes are replaced rather than thrown on.
std::string dumpJson(const Json& j, int indent);

// Writes the residual heights (mm) to `path`, one per line, in the shortest
// text that reads back to the same double; FileError on failure.
void writeHeights(const std::string& path, const gq_result& result);
