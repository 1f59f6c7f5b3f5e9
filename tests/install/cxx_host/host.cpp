// An external C++ host built against an installed tree through
// find_package(GraniqNative): one failing call (its error text) and one analysis.
#include <graniq_native.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main() {
  gq_options opts;
  std::memset(&opts, 0, sizeof opts);
  opts.resolution = 0.0002;
  opts.lag_count = 10;
  opts.lag_width = 0.0002;
  opts.highpass_cutoff = 0.008;
  opts.lowpass_cutoff = 0.0008;
  opts.use_grid_path = 1;

  gq_result r;
  if (gq_analyze_points(nullptr, 0, &opts, &r) == 0 ||
      std::strcmp(gq_last_error(), "Graniq native core requires at least 20 points") != 0) {
    std::fprintf(stderr, "expected the too-few-points error, got '%s'\n", gq_last_error());
    return 1;
  }

  std::vector<gq_point> pts;
  for (int iy = 0; iy < 61; ++iy)
    for (int ix = 0; ix < 61; ++ix)
      pts.push_back({ix * 0.1, iy * 0.1, 0.002 * ((ix * 7 + iy * 3) % 11 - 5) / 5.0});
  if (gq_analyze_points(pts.data(), pts.size(), &opts, &r) != 0) {
    std::fprintf(stderr, "analysis failed: %s\n", gq_last_error());
    return 1;
  }
  std::printf("cxx-host Sa %.6f um over %llu nodes\n", r.sa, static_cast<unsigned long long>(r.point_count));
  gq_free_result(&r);
  return 0;
}
