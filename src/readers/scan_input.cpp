#include "readers/scan_input.h"

#include "common/large_buffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace graniq::readers {
namespace {

// "<what> '<name>': <strerror(errno)>"; call right after the failing call.
[[noreturn]] void failWithErrno(const char* what, const std::string& name) {
  throw ReadError(std::string(what) + " '" + name + "': " + std::strerror(errno));
}

}  // namespace

ScanInput::ScanInput(const std::string& path) : path_(path), name_(path == "-" ? "standard input" : path) {
  // 1. One descriptor for the whole read.
  if (path == "-") {
    descriptor_.fd = STDIN_FILENO;
  } else {
    descriptor_.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor_.fd < 0) failWithErrno("cannot open", name_);
    descriptor_.owned = true;
  }
  struct stat info {};
  if (::fstat(descriptor_.fd, &info) != 0) failWithErrno("cannot read", name_);
  if (S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    failWithErrno("cannot read", name_);
  }
  // Standard input redirected from a file may not start at its beginning.
  if (S_ISREG(info.st_mode)) {
    const off_t start = std::max<off_t>(0, ::lseek(descriptor_.fd, 0, SEEK_CUR));
    regular_ = true;
    start_ = static_cast<uint64_t>(start);
    size_ = static_cast<uint64_t>(std::max<off_t>(0, info.st_size - start));
  }

  // 2. The head, kept for the readers: a pipe may hand it over in pieces.
  head_.resize(kHeadBytes);
  std::size_t got = 0;
  while (got < kHeadBytes) {
    const std::size_t n = readDescriptor(head_.data() + got, kHeadBytes - got);
    if (n == 0) break;
    got += n;
  }
  head_.resize(got);
}

ScanInput::Descriptor::~Descriptor() {
  if (owned) ::close(fd);
}

std::size_t ScanInput::readDescriptor(char* out, std::size_t n) {
  for (;;) {
    const ssize_t got = ::read(descriptor_.fd, out, n);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) failWithErrno("cannot read", name_);
  }
}

std::size_t ScanInput::read(char* out, std::size_t n) {
  std::size_t done = 0;
  if (position_ < head_.size()) {
    done = std::min<std::size_t>(n, head_.size() - static_cast<std::size_t>(position_));
    std::memcpy(out, head_.data() + position_, done);
  }
  // Past the head, straight from the descriptor (once the head is short, the
  // input has ended there).
  if (done < n && head_.size() == kHeadBytes) done += readDescriptor(out + done, n - done);
  position_ += done;
  return done;
}

uint64_t ScanInput::remaining() const {
  if (!regular_) return UINT64_MAX;
  return size_ > position_ ? size_ - position_ : 0;
}

std::size_t ScanInput::readAt(uint64_t offset, char* out, std::size_t n) {
  if (!regular_ || offset >= size_) return 0;
  n = static_cast<std::size_t>(std::min<uint64_t>(n, size_ - offset));
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(descriptor_.fd, out + done, n - done, static_cast<off_t>(start_ + offset + done));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      failWithErrno("cannot read", name_);
    }
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::string ScanInput::readAll() {
  std::string data;
  if (regular_) {
    const auto bytes = static_cast<std::size_t>(std::max<uint64_t>(size_, head_.size()));
    data.reserve(bytes);
    adviseHugePages(data.data(), bytes);
  }
  // A file that grows meanwhile is read to its new end, like a pipe.
  constexpr std::size_t kStep = std::size_t{1} << 16;
  for (;;) {
    const std::size_t have = data.size();
    data.resize(have + (regular_ && have < size_ ? static_cast<std::size_t>(size_ - have) : kStep));
    const std::size_t got = read(data.data() + have, data.size() - have);
    data.resize(have + got);
    if (got == 0) return data;
  }
}

}  // namespace graniq::readers
