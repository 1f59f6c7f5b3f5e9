// The per-thread error text of the C interfaces, set without letting an
// exception cross extern "C".
#pragma once

#include <string>

namespace graniq {

// Replaces `text` by `message`; with no memory even for the text, empties it:
// better empty than stale.
inline void setErrorText(std::string& text, const char* message) noexcept {
  try {
    text = message;
  } catch (...) {
    text.clear();
  }
}

}  // namespace graniq
