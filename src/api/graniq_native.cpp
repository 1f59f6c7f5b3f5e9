// The exported C functions: argument checks, the catch-all frame around the
// analysis and the per-thread error text. Nothing may cross extern "C" as an exception.
#include "graniq_native.h"

#include "api/analysis_driver.h"
#include "common/call_context.h"
#include "common/error_text.h"

#include <cstring>
#include <exception>
#include <string>

namespace {

thread_local std::string last_error;

void releaseArrays(gq_result* result) noexcept { graniq::releaseResultArrays(*result); }

int32_t fail(const char* message) noexcept {
  graniq::setErrorText(last_error, message);
  return 1;
}

int32_t fail(gq_result* result, const char* message) noexcept {
  releaseArrays(result);
  return fail(message);
}

}  // namespace

extern "C" {

GQ_API int32_t gq_analyze_points(const gq_point* points, uint64_t count, const gq_options* options,
                                 gq_result* result) {
  if (result == nullptr || (points == nullptr && count != 0) || options == nullptr) {
    return fail("Invalid native API arguments");
  }
  std::memset(result, 0, sizeof(*result));
  // The first interface's diagnostics are contract: standard streams and the
  // distance file in the working directory, whatever call the thread is in.
  const graniq::CallBinding firstInterface(nullptr);
  try {
    graniq::analyzePoints(points, count, *options, *result);
    return 0;
  } catch (const std::exception& e) {
    return fail(result, e.what());
  } catch (...) {
    return fail(result, "Unknown Pointdeck native error");
  }
}

GQ_API void gq_free_result(gq_result* result) {
  if (result != nullptr) releaseArrays(result);
}

GQ_API const char* gq_last_error(void) { return last_error.c_str(); }

}  // extern "C"
