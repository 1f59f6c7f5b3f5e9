#include "std_stream_redirect.h"

#include "file_error.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace {

void flushAllStreams() {
  std::cout.flush();
  std::cerr.flush();
  std::clog.flush();
  std::fflush(stdout);
  std::fflush(stderr);
}

}  // namespace

RedirectedStdStreams::RedirectedStdStreams(const std::string& target) {
  // Opened before anything is redirected, so a failure is still reported
  // on the real stderr.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw FileError(errnoText("cannot open trace file", target));

  flushAllStreams();
  savedOut_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  savedErr_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const bool ok = savedOut_ >= 0 && savedErr_ >= 0 && ::dup2(fd, STDOUT_FILENO) >= 0 &&
                  ::dup2(fd, STDERR_FILENO) >= 0;
  const int savedErrno = errno;
  ::close(fd);
  if (!ok) {
    restore();
    errno = savedErrno;
    throw FileError(errnoText("cannot redirect output to", target));
  }
}

RedirectedStdStreams::~RedirectedStdStreams() { restore(); }

void RedirectedStdStreams::restore() {
  flushAllStreams();
  if (savedOut_ >= 0) {
    ::dup2(savedOut_, STDOUT_FILENO);
    ::close(savedOut_);
    savedOut_ = -1;
  }
  if (savedErr_ >= 0) {
    ::dup2(savedErr_, STDERR_FILENO);
    ::close(savedErr_);
    savedErr_ = -1;
  }
  std::clearerr(stdout);
  std::clearerr(stderr);
  std::cout.clear();
  std::cerr.clear();
}

bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}
