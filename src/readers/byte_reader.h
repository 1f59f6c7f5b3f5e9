// Bounds-checked reading of binary file layouts: every read that would pass
// the end of the bytes throws ReadError instead.
#pragma once

#include "readers/raster.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace graniq::readers {

class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes, bool little_endian = true)
      : bytes_(bytes), little_endian_(little_endian) {}

  std::size_t size() const { return bytes_.size(); }
  std::size_t offset() const { return offset_; }
  std::size_t remaining() const { return bytes_.size() - offset_; }
  void setLittleEndian(bool little) { little_endian_ = little; }

  // Moves to `offset` (at most the size: the end itself is a valid place).
  void seek(std::size_t offset) {
    if (offset > bytes_.size()) fail("offset " + std::to_string(offset) + " lies beyond the end");
    offset_ = offset;
  }
  void skip(std::size_t n) { seek(checkedEnd(n)); }

  // The next arithmetic value in the reader's byte order.
  template <typename T>
  T read() {
    static_assert(std::is_arithmetic_v<T>, "numbers only");
    const std::size_t end = checkedEnd(sizeof(T));
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, bytes_.data() + offset_, sizeof(T));
    if (!little_endian_) {
      for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(raw[i], raw[sizeof(T) - 1 - i]);
    }
    T value;
    std::memcpy(&value, raw, sizeof(T));
    offset_ = end;
    return value;
  }

  // The value of type T at `offset`, without moving.
  template <typename T>
  T readAt(std::size_t offset) {
    const std::size_t keep = offset_;
    seek(offset);
    const T value = read<T>();
    offset_ = keep;
    return value;
  }

  // The next n bytes as they stand.
  std::string_view bytes(std::size_t n) {
    const std::size_t end = checkedEnd(n);
    const std::string_view view = bytes_.substr(offset_, n);
    offset_ = end;
    return view;
  }

  // A fixed-width text field of n bytes, cut at its first NUL, trailing blanks removed.
  std::string text(std::size_t n) {
    std::string_view view = bytes(n);
    view = view.substr(0, view.find('\0'));
    while (!view.empty() && (view.back() == ' ' || view.back() == '\t' || view.back() == '\r' || view.back() == '\n'))
      view.remove_suffix(1);
    return std::string(view);
  }

 private:
  std::size_t checkedEnd(std::size_t n) const {
    if (n > bytes_.size() - offset_) {
      fail("needs " + std::to_string(n) + " bytes at offset " + std::to_string(offset_) + ", but the file has " +
           std::to_string(bytes_.size()) + " bytes");
    }
    return offset_ + n;
  }
  [[noreturn]] static void fail(const std::string& what) { throw ReadError("the file is truncated or damaged: " + what); }

  std::string_view bytes_;
  std::size_t offset_ = 0;
  bool little_endian_;
};

// rows * columns * bytes_each, or ReadError when the product overflows or
// exceeds `available`; the check every reader makes before sizing a buffer.
inline std::size_t checkedPixelBytes(std::size_t rows, std::size_t columns, std::size_t bytes_each,
                                     std::size_t available) {
  if (rows == 0 || columns == 0) throw ReadError("the height map has no pixels (" + std::to_string(columns) + " x " +
                                                 std::to_string(rows) + ")");
  if (columns > available / rows || rows * columns > available / bytes_each) {
    throw ReadError("the header promises " + std::to_string(columns) + " x " + std::to_string(rows) +
                    " pixels, more than the file holds");
  }
  return rows * columns * bytes_each;
}

}  // namespace graniq::readers
