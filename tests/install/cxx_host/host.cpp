// An external C++ host built against an installed tree through
// find_package(GraniqNative): one failing call (its error text) and one analysis.
#include "host_scan.h"

#include <cstdio>
#include <cstring>
#include <vector>

int main() {
  gq_options opts;
  hostOptions(&opts);
  gq_result r;
  if (gq_analyze_points(nullptr, 0, &opts, &r) == 0 ||
      std::strcmp(gq_last_error(), "Graniq native core requires at least 20 points") != 0) {
    std::fprintf(stderr, "expected the too-few-points error, got '%s'\n", gq_last_error());
    return 1;
  }

  std::vector<gq_point> pts(HOST_POINTS);
  hostScan(pts.data());
  if (gq_analyze_points(pts.data(), pts.size(), &opts, &r) != 0) {
    std::fprintf(stderr, "analysis failed: %s\n", gq_last_error());
    return 1;
  }
  std::printf("cxx-host Sa %.6f um over %llu nodes\n", r.sa, static_cast<unsigned long long>(r.point_count));
  gq_free_result(&r);
  return 0;
}
