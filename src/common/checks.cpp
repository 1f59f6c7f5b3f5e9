/*
 * Rejects sizes before they are used for allocation or narrowed to int, by comparing them as
 * doubles and failing with TooLarge.
 */
#include "common/checks.h"

#include "common/error.h"

#include <unistd.h>

#include <climits>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace graniq {
namespace {

double physicalMemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 1e18;  // unknown: let the allocator decide
  return static_cast<double>(pages) * static_cast<double>(page_size);
}

}  // namespace

void requireMemory(const std::string& what, double count, std::size_t bytes_each) {
  const double bytes = count * static_cast<double>(bytes_each);
  // Negated so that a NaN size, for which each comparison is false, is refused too.
  if (!(bytes <= physicalMemoryBytes())) {
    std::ostringstream msg;
    msg << what << " would need " << bytes << " bytes, more than this machine's memory ("
        << physicalMemoryBytes() << " bytes)";
    fail(ErrorCode::TooLarge, msg.str());
  }
}

int toIntChecked(const std::string& what, double value) {
  // The range test must come before the cast, since converting an out-of-range double to int is
  // undefined. NaN fails it as well; a fraction passes and is truncated, 2.9 to 2.
  if (!(value >= 0.0 && value <= static_cast<double>(INT_MAX))) {
    std::ostringstream msg;
    msg << what << " is out of range: " << value;
    fail(ErrorCode::TooLarge, msg.str());
  }
  return static_cast<int>(value);
}

}  // namespace graniq
