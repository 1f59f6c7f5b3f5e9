// Reading a file's bytes front to back, once: the point readers take their
// headers line by line and their records in runs, from a file, a pipe or
// bytes already in memory, holding no more than one buffer of them.
#pragma once

#include "readers/raster.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace graniq::readers {

// Where the bytes come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `n` next bytes into `out`; fewer only at the end, 0 once it is
  // reached. ReadError when the source fails.
  virtual std::size_t read(char* out, std::size_t n) = 0;
  // How many bytes are left when the source knows it (a regular file or
  // memory), else UINT64_MAX. Lets a reader check a header's claims before
  // it reads, or allocates, anything of their size.
  virtual uint64_t remaining() const = 0;
  // For sources that can (regular files, memory): up to `n` bytes from
  // `offset` (counted from the first byte) into `out`, without moving; the
  // number read. Others return 0 and say so through seekable().
  virtual bool seekable() const { return false; }
  virtual std::size_t readAt(uint64_t offset, char* out, std::size_t n) {
    (void)offset, (void)out, (void)n;
    return 0;
  }
};

// Bytes already in memory; `bytes` must outlive the source.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : all_(bytes), bytes_(bytes) {}
  std::size_t read(char* out, std::size_t n) override;
  uint64_t remaining() const override { return bytes_.size(); }
  bool seekable() const override { return true; }
  std::size_t readAt(uint64_t offset, char* out, std::size_t n) override;

 private:
  std::string_view all_;
  std::string_view bytes_;  // what read() has not handed out yet
};

// A buffered front-to-back reader over a source. Views it hands out stay
// valid until the next call.
class ByteStream {
 public:
  static constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

  explicit ByteStream(ByteSource& source) : source_(source) {}

  // The next line without its '\n' (a '\r' before it stays); false at the
  // end. A line longer than `max_bytes` is a ReadError naming `what`.
  bool line(std::string_view& out, std::size_t max_bytes, const char* what);

  // The next `n` bytes as one view (the buffer grows for more than
  // kBufferBytes); fewer only when the source ends first.
  std::string_view take(std::size_t n);

  // Skips up to `n` bytes; returns how many there were.
  uint64_t skip(uint64_t n);

  // Bytes consumed so far.
  uint64_t offset() const { return consumed_; }

  // Bytes left after the offset when the source knows it, else UINT64_MAX.
  uint64_t remaining() const;

  ByteSource& source() { return source_; }

 private:
  // Makes at least `n` unread bytes available unless the source ends first;
  // returns how many there are.
  std::size_t fill(std::size_t n);

  ByteSource& source_;
  std::unique_ptr<char[]> buffer_;  // not zeroed: only bytes read into it are looked at
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;  // first unread byte in buffer_
  std::size_t end_ = 0;    // one past the last valid byte in buffer_
  uint64_t consumed_ = 0;
  bool at_end_ = false;
};

}  // namespace graniq::readers
