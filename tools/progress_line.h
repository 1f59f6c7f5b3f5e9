// The progress line of a run on standard error: the scan count of a batch and
// the stage and share done of the analyses in flight, fed by the library's
// progress callback. It stays quiet for the first second, so quick runs print
// nothing, and it is never drawn when stderr is not a terminal.
#pragma once

#include "graniq_surface.h"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

// "filtering 45%": one analysis's stage and share done, as the line shows it.
std::string progressText(const char* stage, double done);

// "3/10 scans, 1 failed": a batch's count, on the line and after it.
std::string scanCountText(std::size_t done, std::size_t total, std::size_t failed);

// Writes all of `text` to `fd`, retrying short and interrupted writes; a
// failed write ends it quietly (output is not worth failing a run for).
void writeAll(int fd, const std::string& text);

class ProgressLine {
 public:
  // Draws on `fd` when it is a terminal. GRANIQ_PROGRESS=always draws on
  // any stream from the start and on every update (a pipe can then be read in
  // tests); GRANIQ_PROGRESS=never keeps it off.
  explicit ProgressLine(int fd);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool enabled() const { return enabled_; }

  // One analysis whose progress the line shows under `name` (a batch's scan;
  // empty for a single scan). Lives as long as the calls made with the
  // options it is attached to.
  class Scan {
   public:
    // Control bytes of `name` are shown as '?': a file name must not drive the terminal.
    Scan(ProgressLine& line, std::string name);
    // Points `options`' progress callback here (or at nothing when the line is off).
    void attach(gqs_options& options);

   private:
    static int32_t report(void* self, const char* stage, double done);
    ProgressLine& line_;
    std::string name_;
  };

  // A batch's count, shown before the stage of the latest analysis.
  void count(std::size_t done, std::size_t total, std::size_t failed);
  // Writes `text` (whole lines) to the stream with the line out of its way.
  void print(const std::string& text);
  // Erases the line; `summary` (whole lines) is written in its place.
  void finish(const std::string& summary = "");

 private:
  void update(const std::string& name, const char* stage, double done);
  void drawLocked(bool force);
  void eraseLocked();

  int fd_;
  bool enabled_ = false;
  bool immediate_ = false;  // GRANIQ_PROGRESS=always: no first second, no rate limit
  std::mutex mutex_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
  std::string countText_;
  std::string stageText_;
  std::size_t drawnWidth_ = 0;  // characters of the line on screen, 0 when none is
};
