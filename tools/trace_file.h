// The trace file of one run: the library hands every analysis's trace lines
// to a callback, and they all end in one file, each line whole, whatever
// thread or concurrent analysis it came from.
#pragma once

#include "graniq_surface.h"

#include <cstdio>
#include <mutex>
#include <string>

class TraceFile {
 public:
  // Opens (truncates) `path`; FileError when it cannot. An empty path keeps no
  // file: the lines are dropped.
  explicit TraceFile(const std::string& path);
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  // Points `options`' trace callback at this file (or at nothing); the file
  // must outlive every call made with `options`.
  void attach(gqs_options& options);

 private:
  static void write(void* self, int32_t stream, const char* line);

  std::mutex mutex_;
  std::FILE* file_ = nullptr;
};
