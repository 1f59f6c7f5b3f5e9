// Trace lines: one line per call, formatted first and handed on in one piece so
// that lines of concurrent analyses interleave whole. Where they go is the
// call's choice (common/call_context.h); without a scope, to the standard
// streams, each line flushed.
#pragma once

#include "common/call_context.h"

#include <iostream>
#include <sstream>
#include <string>

namespace graniq {

template <typename... Args>
std::string formatText(const Args&... args) {
  std::ostringstream line;
  (line << ... << args);
  return line.str();
}

template <typename... Args>
void traceTo(int stream, const Args&... args) {
  switch (traceRoute()) {
    case TraceRoute::StandardStreams:
      (stream == kTraceError ? std::cerr : std::cout) << formatText(args..., '\n') << std::flush;
      return;
    case TraceRoute::Sink:
      sendTraceLine(stream, formatText(args...));
      return;
    case TraceRoute::Dropped:
      return;
  }
}

// Writes one trace line to the call's output stream (standard output without a scope).
template <typename... Args>
void trace(const Args&... args) {
  traceTo(kTraceOutput, args...);
}

// Writes one trace line to the call's error stream (standard error without a scope).
template <typename... Args>
void traceError(const Args&... args) {
  traceTo(kTraceError, args...);
}

}  // namespace graniq
