// libgraniq_scan: the host programs' scan readers behind a small C interface,
// so that other hosts (the Python package) read scans exactly as the CLI does.

#include "scan_reader.h"

#include <cstdlib>
#include <cstring>
#include <string>

#define GQSCAN_API extern "C" __attribute__((visibility("default")))

namespace {
thread_local std::string lastError;
}

// Reads `path` into a malloc'ed array of points in millimetres (release it with
// gqscan_free). Returns 0 on success, 1 on failure with gqscan_last_error() set.
GQSCAN_API int32_t gqscan_read(const char* path, gq_point** points, uint64_t* count,
                               uint64_t* invalid_count) {
  if (!path || !points || !count || !invalid_count) {
    lastError = "Invalid scan reader arguments";
    return 1;
  }
  *points = nullptr;
  *count = 0;
  *invalid_count = 0;
  try {
    const Scan scan = readScan(path);
    auto* copy = static_cast<gq_point*>(std::malloc(sizeof(gq_point) * (scan.points.size() + 1)));
    if (!copy) throw std::bad_alloc();
    if (!scan.points.empty()) std::memcpy(copy, scan.points.data(), sizeof(gq_point) * scan.points.size());
    *points = copy;
    *count = scan.points.size();
    *invalid_count = scan.invalidCount;
    return 0;
  } catch (const std::exception& e) {
    lastError = e.what();
  } catch (...) {
    lastError = "unknown error while reading the scan";
  }
  return 1;
}

GQSCAN_API void gqscan_free(gq_point* points) { std::free(points); }

// The calling thread's last error text; never NULL.
GQSCAN_API const char* gqscan_last_error(void) { return lastError.c_str(); }
