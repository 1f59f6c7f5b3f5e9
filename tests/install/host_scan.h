/* The scan and options both external hosts analyse, so that they must agree.
 * Plain C99 that also compiles as C++. */
#ifndef GRANIQ_INSTALL_HOST_SCAN_H
#define GRANIQ_INSTALL_HOST_SCAN_H

#include <graniq_native.h>

enum { HOST_SIDE = 61, HOST_POINTS = HOST_SIDE * HOST_SIDE };

/* A 6 x 6 mm lattice at 0.1 mm with a +-2 um sawtooth pattern. */
static void hostScan(gq_point* pts) {
  for (int i = 0; i < HOST_POINTS; ++i) {
    const int ix = i % HOST_SIDE, iy = i / HOST_SIDE;
    pts[i].x = ix * 0.1;
    pts[i].y = iy * 0.1;
    pts[i].z = 0.002 * ((ix * 7 + iy * 3) % 11 - 5) / 5.0;
  }
}

/* The recommended grid-path options, padding and reserved bytes zero. */
static void hostOptions(gq_options* opts) {
  const gq_options defaults = GQ_OPTIONS_DEFAULT;
  *opts = defaults;
}

#endif
