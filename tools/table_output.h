// What a run prints for each scan: the JSON object, or one CSV row, with the
// parameter set cut down to the parameters the user chose.
#pragma once

#include "result_output.h"

#include <cstdint>
#include <string>
#include <vector>

struct OutputChoice {
  std::vector<int32_t> parameters;  // indices into the library's parameter set, in the user's order;
                                    // empty: every parameter in the library's order
  bool csv = false;                 // one CSV row per scan after a header row, instead of JSON
};

// The indices of a comma-separated list of parameter names ("Sa,sdr, Vmp"),
// matched case-insensitively to the library's names. Throws
// std::invalid_argument naming the unknown name and listing the valid ones.
std::vector<int32_t> parseParameterList(const std::string& text);

// "Sa, Sq, ...": the library's parameter names, for help and error texts.
std::string parameterNamesText();

// `result` with its "parameters" object holding only the chosen ones, in the chosen order.
Json chooseParameters(const Json& result, const std::vector<int32_t>& chosen);

// "file,status,Sa [um],...,error" with its end of line.
std::string csvHeader(const std::vector<int32_t>& chosen);

// One scan's CSV row with its end of line: its file, "ok" or its error code
// ("GQS_ERROR_GRID", "file" for a file that could not be read), the chosen
// parameters (empty fields where the analysis gave none), the error text.
std::string csvRow(const Json& result, const std::vector<int32_t>& chosen);

// What the run prints for `result`: the CSV row, or the JSON object (indent < 0: one line).
std::string formatResult(const Json& result, const OutputChoice& choice, int indent);
