// Scratch arrays of many megabytes for the map stages.
#pragma once

#include "common/error.h"

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace graniq {

constexpr std::size_t kHugePageBytes = std::size_t{1} << 21;

// Asks the system to back the huge-page-aligned part of [p, p + bytes) with
// huge pages; to be called before the memory is first touched. On this kind
// of machine a first touch of a 4 KiB page costs more than the arithmetic a
// map stage does on it, so the arrays of a map's size are advised wherever they
// are allocated. Ranges below a huge page are left alone.
inline void adviseHugePages(const void* p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t start = (begin + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  const std::uintptr_t end = (begin + bytes) / kHugePageBytes * kHugePageBytes;
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

// Room for `count` elements in `v`, advised as above before anything is
// written into it.
template <class T>
void reserveLarge(std::vector<T>& v, std::size_t count) {
  if (v.capacity() >= count) return;
  v.reserve(count);
  adviseHugePages(v.data(), count * sizeof(T));
}

// An array of count elements for the caller to fill before reading, in memory
// the system may back with huge pages: a map's worth of 4 KiB pages costs a
// page fault each on first touch, and passes that stride across rows a TLB
// miss each.
template <class T>
class LargeBuffer {
  static_assert(std::is_trivially_default_constructible<T>::value && std::is_trivially_destructible<T>::value,
                "LargeBuffer holds plain values only");

 public:
  LargeBuffer() = default;
  LargeBuffer(std::size_t count, const std::string& what) {
    if (count == 0) return;
    if (count > (std::numeric_limits<std::size_t>::max() - 2 * kHugePageBytes) / sizeof(T)) {
      fail(ErrorCode::TooLarge, what + ": " + std::to_string(count) + " elements cannot be addressed");
    }
    // A mapping of its own, one huge page longer, so that the array can start
    // on a huge page's boundary; the allocator's heap would not keep the advice.
    mapped_ = (count * sizeof(T) + 2 * kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      mapped_ = 0;
      fail(ErrorCode::TooLarge, what + ": " + std::to_string(count * sizeof(T)) + " bytes do not fit into memory");
    }
    base_ = p;
    adviseHugePages(p, mapped_);
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    data_ = reinterpret_cast<T*>((begin + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes);
  }
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;
  ~LargeBuffer() {
    if (base_ != nullptr) munmap(base_, mapped_);
  }
  T* data() const { return data_; }
  T& operator[](std::size_t i) const { return data_[i]; }

 private:
  void* base_ = nullptr;
  std::size_t mapped_ = 0;
  T* data_ = nullptr;
};

}  // namespace graniq
