// Text into the fixed-size character fields of the C records.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace graniq {

// Copies as much of `text` as fits into `field`, always NUL-terminated.
template <std::size_t N>
void copyText(char (&field)[N], const std::string& text) {
  const std::size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

}  // namespace graniq
