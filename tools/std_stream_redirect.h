// Keeps the library's trace lines away from the host's own output.
//
// The library writes trace lines to stdout and stderr from inside every call,
// so for the duration of the calls both descriptors are pointed at a trace
// file (or /dev/null); the host writes its own output through the saved
// descriptors. Works at descriptor level so that C stdio, iostreams and
// anything the library's dependencies print are all caught.
#pragma once

#include <string>

class RedirectedStdStreams {
 public:
  // Points fds 1 and 2 at `target` until destruction; FileError when the
  // target cannot be opened (reported while stderr is still the real one).
  explicit RedirectedStdStreams(const std::string& target);
  ~RedirectedStdStreams();

  RedirectedStdStreams(const RedirectedStdStreams&) = delete;
  RedirectedStdStreams& operator=(const RedirectedStdStreams&) = delete;

  // The original stdout and stderr, valid while this object lives.
  int savedStdout() const { return savedOut_; }
  int savedStderr() const { return savedErr_; }

 private:
  void restore();

  int savedOut_ = -1;
  int savedErr_ = -1;
};

// Writes all of `text` to `fd`, retrying short writes; false on failure.
bool writeAll(int fd, const std::string& text);
