/* An external C host built against an installed tree through pkg-config:
 * analyses a small synthetic scan and prints Sa. */
#include <stdio.h>
#include <string.h>

#include <graniq_native.h>

int main(void) {
  enum { SIDE = 61 };
  static gq_point pts[SIDE * SIDE];
  for (int i = 0; i < SIDE * SIDE; ++i) {
    const int ix = i % SIDE, iy = i / SIDE;
    pts[i].x = ix * 0.1;
    pts[i].y = iy * 0.1;
    pts[i].z = 0.002 * ((ix * 7 + iy * 3) % 11 - 5) / 5.0;
  }
  gq_options opts;
  memset(&opts, 0, sizeof opts);
  opts.resolution = 0.0002;
  opts.mesh_leaf_size = 0.001;
  opts.remesh_edge_length = 0.001;
  opts.lag_count = 10;
  opts.lag_width = 0.0002;
  opts.highpass_cutoff = 0.008;
  opts.lowpass_cutoff = 0.0008;
  opts.use_grid_path = 1;

  gq_result r;
  if (gq_analyze_points(pts, SIDE * SIDE, &opts, &r) != 0) {
    fprintf(stderr, "analysis failed: %s\n", gq_last_error());
    return 1;
  }
  printf("c-host version %d Sa %.6f um over %llu nodes\n", GRANIQ_NATIVE_VERSION_NUMBER, r.sa,
         (unsigned long long)r.point_count);
  gq_free_result(&r);
  return 0;
}
