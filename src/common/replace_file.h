// Replacing a file as a whole, so that a reader of the target sees either the
// old contents or the new, never a part, and a link at the target's name is
// replaced rather than written through. Header-only and free of the library's
// types: the X3P writer and the host programs' result files share it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace graniq {

// Writes a new file through `write` and renames it over `target`.
// `write` gets the name of a new, empty temporary file in the target's folder
// (permissions as for any new file of the user's), fills it and closes it; it
// throws to give up. The temporary is then flushed to disk and renamed over
// `target`: a symbolic link named `target` is replaced by the file, never
// followed. On any failure the old target stays as it was, no temporary is
// left behind, and the exception (std::runtime_error from the steps here,
// whatever `write` threw otherwise) is passed on; the steps' messages name
// `target`.
inline void replaceFile(const std::string& target, const std::function<void(const std::string& temporary)>& write) {
  // 1. A temporary of our own beside the target: the rename stays within one file system.
  const std::filesystem::path path(target);
  static std::atomic<unsigned> serial{0};
  std::string temporary;
  for (;;) {
    temporary = (path.parent_path() / ("." + path.filename().string() + ".tmp" + std::to_string(::getpid()) + "." +
                                       std::to_string(serial++)))
                    .string();
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      break;
    }
    if (errno != EEXIST) {
      throw std::runtime_error("cannot create a temporary file beside '" + target + "': " + std::strerror(errno));
    }
  }

  // 2. Its contents, on disk, then in place of the target.
  const auto fail = [&](const std::string& what) {
    const std::string text = std::strerror(errno);
    std::remove(temporary.c_str());
    throw std::runtime_error(what + " '" + target + "': " + text);
  };
  try {
    write(temporary);
  } catch (...) {
    std::remove(temporary.c_str());
    throw;
  }
  const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot reopen the new contents of");
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  errno = error;
  if (error != 0) fail("cannot flush the new contents of");
  if (std::rename(temporary.c_str(), target.c_str()) != 0) fail("cannot replace");
}

}  // namespace graniq
