// The companion's error codes: how a failure is classified, and the name and
// the sentence in the user's terms that go with each code.
#pragma once

#include "common/error.h"

#include <cstdint>
#include <exception>

namespace graniq {

// The code of a failure: its own when it carries one, else by its type (out of
// memory, a grid the dependencies could not index, a file they could not write).
ErrorCode errorCodeOf(const std::exception& failure);

// "GQS_ERROR_GRID" for a code, "" for one the library does not have. Static text.
const char* errorName(std::int32_t code);

// What to change (an option, the scan) so that a call that failed with `code`
// succeeds; "" for a code the library does not have. Static text.
const char* explainError(std::int32_t code);

}  // namespace graniq
