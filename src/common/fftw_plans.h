// FFTW's buffers and plans as the library uses them: aligned arrays owned by a
// smart pointer, and plans made and destroyed under one lock for the whole
// library. Header-only, so that every room that transforms shares the lock.
#pragma once

#include "common/error.h"
#include "common/large_buffer.h"

#include <fftw3.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

namespace graniq {

// FFTW's planner is not thread-safe; executing a plan, also on new arrays of
// the plan's alignment, is. Every planner call of the library holds this lock.
inline std::mutex& fftwPlannerMutex() {
  static std::mutex mutex;
  return mutex;
}

struct FftwFree {
  void operator()(void* p) const { fftw_free(p); }
};
template <class T>
using FftwArray = std::unique_ptr<T[], FftwFree>;

// count elements from fftw_malloc, aligned as FFTW's SIMD transforms want them,
// so that a plan made on one such array may run on any other.
template <class T>
FftwArray<T> fftwAllocate(std::size_t count, const char* what) {
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
    fail(ErrorCode::TooLarge, std::string(what) + ": " + std::to_string(count) + " elements cannot be addressed");
  }
  T* p = static_cast<T*>(fftw_malloc(count * sizeof(T)));
  if (p == nullptr) {
    fail(ErrorCode::TooLarge, std::string(what) + ": " + std::to_string(count * sizeof(T)) +
                                  " bytes do not fit into memory");
  }
  adviseHugePages(p, count * sizeof(T));
  return FftwArray<T>(p);
}

// Owns a plan; the caller creates it under fftwPlannerMutex(), the destructor
// takes the lock itself.
class FftwPlan {
 public:
  FftwPlan(fftw_plan plan, const char* what) : plan_(plan) {
    if (plan_ == nullptr) fail(ErrorCode::Internal, std::string(what) + ": FFTW could not plan the transform");
  }
  FftwPlan(const FftwPlan&) = delete;
  FftwPlan& operator=(const FftwPlan&) = delete;
  ~FftwPlan() {
    std::lock_guard<std::mutex> lock(fftwPlannerMutex());
    fftw_destroy_plan(plan_);
  }
  fftw_plan get() const { return plan_; }

 private:
  fftw_plan plan_;
};

// n as FFTW's int lengths, or a failure naming `what`.
inline int fftwLength(std::size_t n, const char* what) {
  if (n > static_cast<std::size_t>(INT_MAX)) {
    fail(ErrorCode::TooLarge, std::string("map: ") + what + " of " + std::to_string(n) +
                                  " nodes is beyond FFTW's lengths");
  }
  return static_cast<int>(n);
}

// The smallest length at least n whose only prime factors are 2, 3, 5 and 7,
// on which FFTW's transforms are fastest.
inline std::size_t fftwFriendlySize(std::size_t n) {
  for (std::size_t m = std::max<std::size_t>(n, 1);; ++m) {
    std::size_t rest = m;
    for (std::size_t p : {2, 3, 5, 7}) {
      while (rest % p == 0) rest /= p;
    }
    if (rest == 1) return m;
  }
}

}  // namespace graniq
