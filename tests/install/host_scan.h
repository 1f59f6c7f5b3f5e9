/* The scan and options both external hosts analyse, so that they must agree.
 * Plain C99 that also compiles as C++. */
#ifndef GRANIQ_INSTALL_HOST_SCAN_H
#define GRANIQ_INSTALL_HOST_SCAN_H

#include <string.h>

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
  memset(opts, 0, sizeof *opts);
  opts->resolution = 0.0002;
  opts->mesh_leaf_size = 0.001;
  opts->remesh_edge_length = 0.001;
  opts->lag_count = 10;
  opts->lag_width = 0.0002;
  opts->highpass_cutoff = 0.008;
  opts->lowpass_cutoff = 0.0008;
  opts->use_grid_path = 1;
}

#endif
