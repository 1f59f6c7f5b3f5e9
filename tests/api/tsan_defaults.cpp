// Built into every program of a ThreadSanitizer build, so that it applies to any
// run, test discovery included, without options in the environment.
#include <tbb/global_control.h>

// The sanitizer only follows synchronisation in code built with it, and oneTBB
// is not: every hand-over of a loop's work to a pool thread would be reported
// as a race. Each call therefore runs its parallel loops on its calling thread
// here, and the sanitizer checks what the pool cannot hide: that calls made at
// once from several host threads share nothing. (That the loops themselves give
// the same result on any number of threads is tested in every build.)
namespace {
const tbb::global_control one_thread_per_call(tbb::global_control::max_allowed_parallelism, 1);
}  // namespace

extern "C" const char* __tsan_default_suppressions() {
  return
      // PCL's I/O module loads OpenNI2, which locks and unlocks its mutexes from
      // different threads in its static set-up and tear-down.
      "called_from_lib:libOpenNI2.so.0\n";
}
