// Trace lines: one line per call, formatted first and written in one piece so
// that lines of concurrent analyses interleave whole, then flushed.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace graniq {

template <typename... Args>
std::string formatLine(const Args&... args) {
  std::ostringstream line;
  (line << ... << args);
  line << '\n';
  return line.str();
}

// Writes one trace line to standard output.
template <typename... Args>
void trace(const Args&... args) {
  std::cout << formatLine(args...) << std::flush;
}

// Writes one trace line to standard error.
template <typename... Args>
void traceError(const Args&... args) {
  std::cerr << formatLine(args...) << std::flush;
}

}  // namespace graniq
