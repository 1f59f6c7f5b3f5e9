#include "progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kQuietFirst = std::chrono::seconds(1);
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

// The terminal's width less one, so that the line never wraps (a carriage
// return only goes back to the start of the last row); 79 when unknown.
std::size_t lineWidth(int fd) {
  struct winsize size {};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return static_cast<std::size_t>(size.ws_col) - 1;
  return 79;
}

}  // namespace

std::string scanCountText(std::size_t done, std::size_t total, std::size_t failed) {
  return std::to_string(done) + "/" + std::to_string(total) + " scans, " + std::to_string(failed) + " failed";
}

void writeAll(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

std::string progressText(const char* stage, double done) {
  const double share = std::isfinite(done) ? std::clamp(done, 0.0, 1.0) : 0.0;
  return std::string(stage != nullptr && *stage != '\0' ? stage : "working") + " " +
         std::to_string(static_cast<int>(std::floor(share * 100.0))) + "%";
}

ProgressLine::ProgressLine(int fd) : fd_(fd), start_(Clock::now()) {
  const char* mode = std::getenv("GRANIQ_PROGRESS");
  const std::string m = mode != nullptr ? mode : "";
  immediate_ = m == "always";
  enabled_ = m != "never" && (immediate_ || ::isatty(fd) != 0);
  lastDraw_ = start_ - kRedrawEvery;
}

ProgressLine::Scan::Scan(ProgressLine& line, std::string name) : line_(line), name_(std::move(name)) {
  for (char& c : name_) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
}

void ProgressLine::Scan::attach(gqs_options& options) {
  options.progress = line_.enabled_ ? &Scan::report : nullptr;
  options.progress_context = line_.enabled_ ? this : nullptr;
}

int32_t ProgressLine::Scan::report(void* self, const char* stage, double done) {
  Scan& scan = *static_cast<Scan*>(self);
  scan.line_.update(scan.name_, stage, done);
  return 0;
}

void ProgressLine::update(const std::string& name, const char* stage, double done) {
  std::lock_guard<std::mutex> lock(mutex_);
  stageText_ = (name.empty() ? "" : name + ": ") + progressText(stage, done);
  drawLocked(false);
}

void ProgressLine::count(std::size_t done, std::size_t total, std::size_t failed) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  countText_ = scanCountText(done, total, failed);
  drawLocked(false);
}

void ProgressLine::print(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (drawnWidth_ > 0) eraseLocked();
  writeAll(fd_, text);
  if (enabled_) drawLocked(true);
}

void ProgressLine::finish(const std::string& summary) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (drawnWidth_ > 0) eraseLocked();
  if (enabled_) writeAll(fd_, summary);
  enabled_ = false;
}

void ProgressLine::drawLocked(bool force) {
  if (!enabled_) return;
  const Clock::time_point now = Clock::now();
  if (!immediate_) {
    if (now - start_ < kQuietFirst) return;
    if (!force && now - lastDraw_ < kRedrawEvery) return;
  }
  lastDraw_ = now;
  std::string text = "graniq: " + countText_;
  if (!countText_.empty() && !stageText_.empty()) text += "; ";
  text += stageText_;
  text.resize(std::min(text.size(), lineWidth(fd_)));
  // Pad over what a longer earlier line left behind.
  const std::size_t width = text.size();
  if (width < drawnWidth_) text += std::string(drawnWidth_ - width, ' ');
  writeAll(fd_, "\r" + text);
  drawnWidth_ = width;
}

void ProgressLine::eraseLocked() {
  writeAll(fd_, "\r" + std::string(drawnWidth_, ' ') + "\r");
  drawnWidth_ = 0;
}
