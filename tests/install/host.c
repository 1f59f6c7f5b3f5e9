/* An external C host built against an installed tree through pkg-config:
 * analyses a small synthetic scan and prints Sa. */
#include <stdio.h>

#include "host_scan.h"

int main(void) {
  static gq_point pts[HOST_POINTS];
  gq_options opts;
  gq_result r;
  hostScan(pts);
  hostOptions(&opts);
  if (gq_analyze_points(pts, HOST_POINTS, &opts, &r) != 0) {
    fprintf(stderr, "analysis failed: %s\n", gq_last_error());
    return 1;
  }
  printf("c-host version %d Sa %.6f um over %llu nodes\n", GRANIQ_NATIVE_VERSION_NUMBER, r.sa,
         (unsigned long long)r.point_count);
  gq_free_result(&r);
  return 0;
}
