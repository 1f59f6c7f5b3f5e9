#include "trace_file.h"

#include "file_error.h"

TraceFile::TraceFile(const std::string& path) {
  if (path.empty()) return;
  file_ = std::fopen(path.c_str(), "w");
  if (file_ == nullptr) throw FileError(errnoText("cannot open trace file", path));
}

TraceFile::~TraceFile() {
  if (file_ != nullptr) std::fclose(file_);
}

void TraceFile::attach(gqs_options& options) {
  options.trace = file_ != nullptr ? &TraceFile::write : nullptr;
  options.trace_context = this;
}

void TraceFile::write(void* self, int32_t /*stream*/, const char* line) {
  TraceFile& t = *static_cast<TraceFile*>(self);
  std::lock_guard<std::mutex> lock(t.mutex_);
  std::fputs(line, t.file_);
  std::fputc('\n', t.file_);
}
