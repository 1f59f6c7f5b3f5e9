#include "readers/byte_stream.h"

#include <algorithm>
#include <cstring>

namespace graniq::readers {

std::size_t MemorySource::read(char* out, std::size_t n) {
  const std::size_t k = std::min(n, bytes_.size());
  if (k > 0) std::memcpy(out, bytes_.data(), k);
  bytes_.remove_prefix(k);
  return k;
}

std::size_t MemorySource::readAt(uint64_t offset, char* out, std::size_t n) {
  if (offset >= all_.size()) return 0;
  const std::size_t k = std::min<std::size_t>(n, all_.size() - static_cast<std::size_t>(offset));
  std::memcpy(out, all_.data() + offset, k);
  return k;
}

std::size_t ByteStream::fill(std::size_t n) {
  if (end_ - begin_ >= n || at_end_) return end_ - begin_;
  // Unread bytes move to the front; the buffer grows only for a longer run.
  if (begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (capacity_ < n) {
    // A source that knows its length gets no more room than it can fill.
    std::size_t capacity = std::max({n, 2 * capacity_, kBufferBytes});
    const uint64_t rest = source_.remaining();
    if (rest != UINT64_MAX) capacity = std::max<std::size_t>(n, std::min<uint64_t>(capacity, end_ + rest + 1));
    std::unique_ptr<char[]> larger(new char[capacity]);
    if (end_ > 0) std::memcpy(larger.get(), buffer_.get(), end_);
    buffer_ = std::move(larger);
    capacity_ = capacity;
  }
  while (end_ < n && !at_end_) {
    const std::size_t got = source_.read(buffer_.get() + end_, capacity_ - end_);
    if (got == 0) at_end_ = true;
    end_ += got;
  }
  return end_;
}

bool ByteStream::line(std::string_view& out, std::size_t max_bytes, const char* what) {
  std::size_t searched = 0;
  for (;;) {
    const std::size_t available = end_ - begin_;
    const char* start = buffer_.get() + begin_;
    if (const void* newline = available > searched ? std::memchr(start + searched, '\n', available - searched) : nullptr) {
      const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(newline) - start);
      out = std::string_view(start, length);
      begin_ += length + 1;
      consumed_ += length + 1;
      return true;
    }
    searched = available;
    if (available > max_bytes) {
      throw ReadError(std::string(what) + " is longer than " + std::to_string(max_bytes) + " bytes");
    }
    if (fill(available + 1) == available) {
      if (available == 0) return false;
      out = std::string_view(buffer_.get() + begin_, available);
      begin_ = end_;
      consumed_ += available;
      return true;
    }
  }
}

std::string_view ByteStream::take(std::size_t n) {
  const std::size_t k = std::min(n, fill(n));
  const std::string_view view(buffer_.get() + begin_, k);
  begin_ += k;
  consumed_ += k;
  return view;
}

uint64_t ByteStream::skip(uint64_t n) {
  uint64_t done = 0;
  while (done < n) {
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(n - done, kBufferBytes));
    const std::size_t got = take(want).size();
    if (got == 0) break;
    done += got;
  }
  return done;
}

uint64_t ByteStream::remaining() const {
  const uint64_t rest = source_.remaining();
  return rest == UINT64_MAX ? UINT64_MAX : rest + (end_ - begin_);
}

}  // namespace graniq::readers
