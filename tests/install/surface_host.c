/* An external C host of the companion library, built against an installed
 * tree through pkg-config: the same scan and options as host.c, so it must
 * print the same Sa, and the grid's shape beside it. */
#include <stdio.h>

#include <graniq_surface.h>

/* The line's tag; an older host (built with an older header) says so. */
#ifndef HOST_NAME
#define HOST_NAME "surface-host"
#endif

#include "host_scan.h"

int main(void) {
  static gq_point pts[HOST_POINTS];
  gqs_options opts;
  gqs_evaluation ev = {0};
  uint32_t derived = 0;
  ev.struct_size = sizeof ev;
  hostScan(pts);
  gqs_default_options(&opts);
  /* The first interface's area, so that Sa is the C host's. */
  opts.area = GQS_AREA_RECTANGLE;
  if (gqs_derive_options(pts, HOST_POINTS, 0.1, 0.1, GQS_GIVEN_AREA, &opts, &derived) != 0) {
    fprintf(stderr, "derivation failed: %s\n", gqs_last_error());
    return 1;
  }
  hostOptions(&opts.base);
  if (gqs_evaluate(pts, HOST_POINTS, &opts, &ev) != 0) {
    fprintf(stderr, "evaluation failed: %s\n", gqs_last_error());
    return 1;
  }
  printf(HOST_NAME " version %d Sa %.6f um over %llu nodes, %llu x %llu\n", GRANIQ_SURFACE_VERSION_NUMBER,
         ev.result.sa, (unsigned long long)ev.result.point_count, (unsigned long long)ev.rows,
         (unsigned long long)ev.columns);
  gqs_free_evaluation(&ev);
  return 0;
}
