// A scan file opened once: a path, or "-" for standard input. Its first bytes
// are read ahead for recognising the format and kept, and reading goes on
// from the same descriptor, so pipes, FIFOs, process substitutions
// (/dev/fd/N) and standard input are read in a single pass like any file.
#pragma once

#include "readers/byte_stream.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace graniq::readers {

class ScanInput final : public ByteSource {
 public:
  // How many first bytes the format recognition sees.
  static constexpr std::size_t kHeadBytes = 4096;

  // Opens `path` ("-": the process's standard input, which is read but not
  // closed) and reads its head. ReadError naming the path when it cannot be
  // opened or read, or is a folder.
  explicit ScanInput(const std::string& path);
  ScanInput(const ScanInput&) = delete;
  ScanInput& operator=(const ScanInput&) = delete;

  // The path as given ("-" for standard input), for suffix tests.
  const std::string& path() const { return path_; }
  // The name messages use: the path, or "standard input".
  const std::string& name() const { return name_; }
  // Up to the first kHeadBytes bytes.
  std::string_view head() const { return head_; }

  // The input's length in bytes when it is a regular file, else UINT64_MAX.
  uint64_t size() const { return regular_ ? size_ : UINT64_MAX; }

  // Every byte of the input, the head included; for readers that need the
  // whole file (zip archives, instrument rasters). Only before any read().
  std::string readAll();

  // ByteSource: the input from its first byte on, head included.
  std::size_t read(char* out, std::size_t n) override;
  uint64_t remaining() const override;
  bool seekable() const override { return regular_; }
  std::size_t readAt(uint64_t offset, char* out, std::size_t n) override;

 private:
  // The descriptor, closed with the input (standard input is left open).
  struct Descriptor {
    int fd = -1;
    bool owned = false;
    Descriptor() = default;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();
  };

  std::size_t readDescriptor(char* out, std::size_t n);

  std::string path_;
  std::string name_;
  Descriptor descriptor_;
  bool regular_ = false;     // a regular file: its size is known
  uint64_t start_ = 0;       // where reading started in a regular file (standard input may not be at 0)
  uint64_t size_ = 0;        // bytes from start_ to the end, regular files only
  std::string head_;
  uint64_t position_ = 0;    // bytes handed out by read()
};

}  // namespace graniq::readers
