/*
 * graniq_surface.h - the evaluated surface, the areal parameter set and
 * options fitted to the scan, C interface of libgraniq_surface.
 *
 * A companion of graniq_native.h: gqs_evaluate() runs the same analysis as
 * gq_analyze_points() and fills the same result record, bit for bit, and
 * beside it hands back the evaluated surface (the grid with the state of each
 * node, or the signed distances with their projected positions) and the areal
 * parameters of the grid.
 *
 * Typical use:
 *
 *     gqs_options opts;
 *     gqs_default_options(&opts);
 *     uint32_t derived = 0;
 *     if (gqs_derive_options(pts, n, 0.0, 0.0, 0, &opts, &derived) != 0) {
 *         fprintf(stderr, "%s\n", gqs_last_error());
 *         return 1;
 *     }
 *     fputs(gqs_last_warnings(), stderr);
 *     gqs_evaluation ev;
 *     if (gqs_evaluate(pts, n, &opts, &ev) == 0) {
 *         printf("Sa %g um, Sz %g um\n", ev.result.sa, ev.parameters.sz);
 *         gqs_free_evaluation(&ev);
 *     } else {
 *         fprintf(stderr, "%s\n%s\n", gqs_last_error(), gqs_explain_error(gqs_last_error()));
 *     }
 *
 * The records below are a binary interface with the same conventions as
 * graniq_native.h (little-endian, 8-byte IEEE doubles, 64-bit pointers and
 * counts, natural alignment); their layout is checked at the end of this
 * header. gqs_options carries its own size, so that a host compiled against an
 * older, shorter record keeps working with a newer library.
 *
 * Units: points and everything named *_mm are in millimetres; the lengths
 * inside gq_options are in METRES, as in graniq_native.h.
 *
 * Errors: every function that can fail returns 0 on success and 1 on failure;
 * gqs_last_error() on the same thread then tells why. The error text is owned
 * by the library and stays valid until the next failing gqs_ call on the same
 * thread or until the thread ends; do not free it. It is separate from
 * gq_last_error().
 *
 * Thread safety: every function may be called from several threads at once on
 * different records; the variogram path's distance file is shared as
 * described at gq_analyze_points().
 *
 * This header compiles as C99 and as C++.
 */
#ifndef GRANIQ_SURFACE_H
#define GRANIQ_SURFACE_H

#include <stddef.h>
#include <stdint.h>

#include "graniq_native.h"

#define GRANIQ_SURFACE_VERSION_MAJOR 0
#define GRANIQ_SURFACE_VERSION_MINOR 1
#define GRANIQ_SURFACE_VERSION_PATCH 0
#define GRANIQ_SURFACE_VERSION_NUMBER                                        \
  (GRANIQ_SURFACE_VERSION_MAJOR * 10000 + GRANIQ_SURFACE_VERSION_MINOR * 100 + \
   GRANIQ_SURFACE_VERSION_PATCH)

#if defined(_WIN32)
#  if defined(GRANIQ_SURFACE_BUILD)
#    define GQS_API __declspec(dllexport)
#  else
#    define GQS_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define GQS_API __attribute__((visibility("default")))
#else
#  define GQS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Everything an evaluation takes, 208 bytes, filled by the host (start from
 * gqs_default_options()) and only read by the library, except by
 * gqs_derive_options(), which writes the options it derives into `base`.
 * Percentages are 0 to 100 and refer to the areal material ratio.
 */
typedef struct gqs_options {
  uint64_t struct_size;   /* sizeof(gqs_options) as the host compiled it; gqs_default_options sets it.
                             A smaller size (an older host; at least 88, the end of `base`) is accepted:
                             fields beyond it take their defaults. A larger one (at most 65536) is
                             accepted only when the bytes beyond this version's record are zero. */
  gq_options base;        /* everything gq_analyze_points takes; defaults GQ_OPTIONS_DEFAULT */
  int32_t measured_only;  /* nonzero: parameters over the measured nodes only (the nodes set by
                             the hole filling left out); default 0, every node, as Sa and Sq */
  int32_t reserved0;      /* not read */
  double smr_c_um;        /* Smr(c): height c, micrometres above the reference plane; default 0 */
  double smc_mr_percent;  /* Smc(mr), default 10 */
  double sxp_p_percent;   /* Sxp(p, q): p, default 2.5 */
  double sxp_q_percent;   /* Sxp(p, q): q, default 50; p <= q */
  double vm_mr_percent;   /* Vm(mr), default 10 */
  double vv_mr_percent;   /* Vv(mr), default 10 */
  double vmp_p_percent;   /* Vmp(p), default 10 */
  double vmc_p_percent;   /* Vmc(p, q): p, default 10 */
  double vmc_q_percent;   /* Vmc(p, q): q, default 80; p <= q */
  double vvc_p_percent;   /* Vvc(p, q): p, default 10 */
  double vvc_q_percent;   /* Vvc(p, q): q, default 80; p <= q */
  double vvv_q_percent;   /* Vvv(q), default 80 */
  double autocorrelation_threshold; /* s for Sal and Str, at least 0 and below 1; default 0.2 */
  int32_t tiles;          /* grid path: GQS_TILES_AUTOMATIC (default: tile by tile above 262144
                             points, the whole cloud at once below), GQS_TILES_OFF or GQS_TILES_ON */
  int32_t surface;        /* grid path: GQS_SURFACE_ADVANCING_FRONT (default, a 3-D reconstruction;
                             unmeasured pits stay gaps) or GQS_SURFACE_HEIGHT_FIELD (a 2-D Delaunay
                             triangulation in the scan's plane, for height maps) */
} gqs_options;

/* Values of gqs_options.tiles and gqs_options.surface; 0 is the default. */
enum { GQS_TILES_AUTOMATIC = 0, GQS_TILES_OFF = 1, GQS_TILES_ON = 2 };
enum { GQS_SURFACE_ADVANCING_FRONT = 0, GQS_SURFACE_HEIGHT_FIELD = 1 };

/*
 * Fills *options with the defaults: struct_size = sizeof(gqs_options), base =
 * GQ_OPTIONS_DEFAULT, the parameter settings as commented above. NULL does
 * nothing. Thread-safe.
 */
GQS_API void gqs_default_options(gqs_options* options);

/* State of one node of the evaluated grid. */
enum { GQS_NODE_MEASURED = 1, GQS_NODE_FILLED = 2 };

/*
 * The areal parameter set (ISO 25178-2 names), 208 bytes, written by the
 * library. Heights and lengths as commented; the field order is fixed.
 */
typedef struct gqs_parameters {
  double sa, sq, sp, sv, sz;   /* heights, micrometres */
  double ssk, sku;             /* skewness and kurtosis, no unit */
  double sdq;                  /* root mean square gradient, no unit */
  double sdr;                  /* developed interfacial area ratio, percent */
  double sal;                  /* autocorrelation length, millimetres */
  double str;                  /* texture aspect ratio, no unit */
  double std;                  /* texture direction, degrees */
  double smr;                  /* material ratio at smr_c_um, percent */
  double smc;                  /* inverse material ratio at smc_mr_percent, micrometres */
  double sxp;                  /* extreme peak height, micrometres */
  double vm, vv, vmp, vmc, vvc, vvv; /* volumes, millilitres per square metre */
  double sk, spk, svk;         /* core height, reduced peak and dale heights, micrometres */
  double smr1, smr2;           /* material ratios of the core, percent */
} gqs_parameters;

/* Number of fields of gqs_parameters, all doubles, in the order above. */
#define GQS_PARAMETER_COUNT 26

/*
 * The name of field `index` (0 to GQS_PARAMETER_COUNT - 1) of gqs_parameters
 * as ISO 25178-2 writes it ("Sa", "Sdr", "Vmp", "Smr1"), and the unit it is
 * reported in ("um", "mm", "%", "deg", "ml/m2", "1" for no unit); NULL for an
 * index outside. Static text, never freed. Thread-safe.
 */
GQS_API const char* gqs_parameter_name(int32_t index);
GQS_API const char* gqs_parameter_unit(int32_t index);

/*
 * One evaluation, 384 bytes, written by gqs_evaluate(). Every array is
 * allocated by the library and released only by gqs_free_evaluation().
 */
typedef struct gqs_evaluation {
  gq_result result;        /* exactly what gq_analyze_points fills */
  /* Grid path: the evaluated surface (0 / NULL on the variogram path). */
  uint64_t rows, columns;  /* of the evaluated grid; rows * columns == result.height_count */
  double dx_mm, dy_mm;     /* node spacing, millimetres (the resolution) */
  double x0_mm, y0_mm;     /* position of node (0, 0) in the analysis frame (centred, rotated
                              into the principal axes), millimetres; node (r, c) lies at
                              x0_mm + c * dx_mm, y0_mm + r * dy_mm */
  double* heights_mm;      /* rows * columns heights, millimetres, row-major (row r, column c at
                              r * columns + c); the same values as result.heights */
  uint8_t* node_state;     /* rows * columns: GQS_NODE_MEASURED (sampled from the surface) or
                              GQS_NODE_FILLED (set by the hole filling) */
  /* Variogram path (0 / NULL on the grid path). */
  uint64_t distance_count; /* == result.height_count */
  double* distances_mm;    /* signed distance of each kept point to the reference surface,
                              millimetres; the same values as result.heights */
  double* positions_mm;    /* 3 * distance_count: x, y, z of each kept point's projection onto the
                              reference surface, millimetres, centred frame (the scan's centroid
                              at the origin, the scan's axes) */
  int32_t has_parameters;  /* 1 when `parameters` is filled (the grid path), else 0 */
  int32_t reserved0;       /* 0 */
  gqs_parameters parameters; /* of the grid's nodes (all, or the measured ones with
                                measured_only); zero when has_parameters is 0 */
} gqs_evaluation;

/*
 * Runs one analysis, as gq_analyze_points() with options->base, and hands back
 * the evaluated surface and the parameter set.
 *
 * points:     `count` records, millimetres; may be NULL only when count is 0. Copied.
 * options:    NULL for gqs_default_options(); else read under the struct_size rules.
 * evaluation: not NULL. On success it is filled and owns its arrays (result's
 *             three as gq_analyze_points; on the grid path heights_mm and
 *             node_state, on the variogram path distances_mm and positions_mm,
 *             each non-NULL even when empty); release with gqs_free_evaluation().
 *             On any failure after the NULL check it is all zero.
 *
 * Returns 0 or 1 (gqs_last_error()): the texts of gq_analyze_points (without
 * its "Invalid native API arguments"), "Invalid gqs_evaluate arguments: ..."
 * naming the argument, "Invalid gqs_options struct_size: ..." and
 * "Invalid option <field>: <value> ..." for a parameter setting.
 * Thread safety: as gq_analyze_points().
 */
GQS_API int32_t gqs_evaluate(const gq_point* points, uint64_t count, const gqs_options* options,
                             gqs_evaluation* evaluation);

/*
 * Releases the arrays of an evaluation and zeroes the record. NULL is allowed
 * and does nothing; a second call only zeroes it again. Only for records filled
 * by gqs_evaluate() (not gq_free_result() on its `result`). Must not run while
 * another thread still reads the record.
 */
GQS_API void gqs_free_evaluation(gqs_evaluation* evaluation);

/*
 * The parameter set of a host-supplied height map.
 *
 * heights_mm: rows * columns heights, millimetres from the reference plane,
 *             row-major; not NULL. Read only; invalid nodes may hold anything.
 * valid:      rows * columns flags (nonzero = valid), or NULL (every node valid).
 * rows, columns: at least 2 each.
 * dx_mm, dy_mm: node spacing along a row and down a column, millimetres; finite, > 0,
 *             and not so small that it underflows in metres.
 * options:    NULL for the defaults; only the parameter settings (and
 *             struct_size) are read, not base and not measured_only.
 * parameters: not NULL; written on success, zeroed on failure after the NULL check.
 *
 * Returns 0 or 1 (gqs_last_error()). Thread-safe.
 */
GQS_API int32_t gqs_map_parameters(const double* heights_mm, const uint8_t* valid, uint64_t rows,
                                   uint64_t columns, double dx_mm, double dy_mm, const gqs_options* options,
                                   gqs_parameters* parameters);

/*
 * The calling thread's last gqs_ error text, NUL-terminated, never NULL
 * (empty when nothing has failed on this thread). A successful call does not
 * clear it. Owned by the library, valid until the next failing gqs_ call on
 * the same thread or until the thread ends; do not free it.
 */
GQS_API const char* gqs_last_error(void);

/* Bits of gqs_derive_options()'s `given` and `*derived`: one per option of gq_options. */
enum {
  GQS_GIVEN_RESOLUTION = 1,
  GQS_GIVEN_LOWPASS_CUTOFF = 2,
  GQS_GIVEN_HIGHPASS_CUTOFF = 4,
  GQS_GIVEN_LAG_WIDTH = 8,
  GQS_GIVEN_LAG_COUNT = 16,
  GQS_GIVEN_MESH_LEAF_SIZE = 32,
  GQS_GIVEN_REMESH_EDGE_LENGTH = 64
};

/*
 * Options that fit the scan. The options whose bits are set in `given` are the
 * user's and are kept as they are in options->base; the others are derived
 * from the scan and written there (lengths in metres):
 *   - the scan's shorter side s: the smaller of its extents in x and y (a raster:
 *     (columns - 1) dx and (rows - 1) dy; a cloud: its bounding box);
 *   - highpass_cutoff (L): the largest of ..., 0.025, 0.08, 0.25, 0.8, 2.5, 8 mm
 *     that fits twice into s, at most 8 mm; lowpass_cutoff (S): L / 10 (when
 *     only one of them is given, the other follows from it by that ratio);
 *   - resolution: the larger of the scan's own spacing (a raster: the larger of
 *     dx and dy; a cloud: the median distance from a point to its nearest
 *     neighbour in the plane) and S / 4;
 *   - lag_width: the resolution; lag_count: 10, fewer when the lags would reach
 *     beyond s / 4 (at least 1);
 *   - mesh_leaf_size and remesh_edge_length: 5 x the resolution.
 * The parameter settings and use_grid_path are not touched.
 *
 * points:      `count` records, millimetres, at least 2 and not all at one place
 *              in the plane; not NULL. Read only.
 * raster_dx_mm, raster_dy_mm: the pixel spacing when the scan is a raster, both
 *              finite and > 0, or both 0 for a scattered cloud.
 * given:       GQS_GIVEN_* bits; other bits are an error.
 * options:     not NULL; read and written under the struct_size rules.
 * derived:     may be NULL; else receives the bits of the derived options.
 *
 * Returns 0 or 1 (gqs_last_error()); fails, among others, when the lowpass
 * cut-off is at or above the highpass one, naming both. Nothing is written on
 * failure. On success gqs_last_warnings() holds the warnings.
 * Thread-safe; the cost is a nearest-neighbour query for at most about 20000
 * points of a scattered cloud.
 */
GQS_API int32_t gqs_derive_options(const gq_point* points, uint64_t count, double raster_dx_mm,
                                   double raster_dy_mm, uint32_t given, gqs_options* options,
                                   uint32_t* derived);

/*
 * The warnings of the calling thread's last successful gqs_derive_options(),
 * one per line, each ending in a newline; "" when there were none: a cut-off
 * longer than the scan's shorter side, a resolution coarser than a tenth of
 * it, lags reaching beyond it. Owned by the library, valid until the next
 * gqs_derive_options() on the same thread; do not free it.
 */
GQS_API const char* gqs_last_warnings(void);

/*
 * One sentence in the user's terms for an error text of this library or of
 * graniq_native (which option or what in the scan to change), or "" when
 * there is none; NULL gives "". Static text, never freed. Thread-safe.
 */
GQS_API const char* gqs_explain_error(const char* library_error);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* Layout checks: the records are a binary contract with the host. */
#if defined(__cplusplus)
#  define GQS_STATIC_ASSERT(cond, name) static_assert(cond, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#  define GQS_STATIC_ASSERT(cond, name) _Static_assert(cond, #name)
#else
#  define GQS_STATIC_ASSERT(cond, name) typedef char gqs_static_assert_##name[(cond) ? 1 : -1]
#endif

GQS_STATIC_ASSERT(sizeof(gqs_options) == 208, options_size);
GQS_STATIC_ASSERT(offsetof(gqs_options, struct_size) == 0, options_struct_size);
GQS_STATIC_ASSERT(offsetof(gqs_options, base) == 8, options_base);
GQS_STATIC_ASSERT(offsetof(gqs_options, measured_only) == 88, options_measured_only);
GQS_STATIC_ASSERT(offsetof(gqs_options, reserved0) == 92, options_reserved0);
GQS_STATIC_ASSERT(offsetof(gqs_options, smr_c_um) == 96, options_smr_c_um);
GQS_STATIC_ASSERT(offsetof(gqs_options, smc_mr_percent) == 104, options_smc_mr_percent);
GQS_STATIC_ASSERT(offsetof(gqs_options, sxp_p_percent) == 112, options_sxp_p_percent);
GQS_STATIC_ASSERT(offsetof(gqs_options, sxp_q_percent) == 120, options_sxp_q_percent);
GQS_STATIC_ASSERT(offsetof(gqs_options, vm_mr_percent) == 128, options_vm_mr_percent);
GQS_STATIC_ASSERT(offsetof(gqs_options, vv_mr_percent) == 136, options_vv_mr_percent);
GQS_STATIC_ASSERT(offsetof(gqs_options, vmp_p_percent) == 144, options_vmp_p_percent);
GQS_STATIC_ASSERT(offsetof(gqs_options, vmc_p_percent) == 152, options_vmc_p_percent);
GQS_STATIC_ASSERT(offsetof(gqs_options, vmc_q_percent) == 160, options_vmc_q_percent);
GQS_STATIC_ASSERT(offsetof(gqs_options, vvc_p_percent) == 168, options_vvc_p_percent);
GQS_STATIC_ASSERT(offsetof(gqs_options, vvc_q_percent) == 176, options_vvc_q_percent);
GQS_STATIC_ASSERT(offsetof(gqs_options, vvv_q_percent) == 184, options_vvv_q_percent);
GQS_STATIC_ASSERT(offsetof(gqs_options, autocorrelation_threshold) == 192, options_autocorrelation_threshold);
GQS_STATIC_ASSERT(offsetof(gqs_options, tiles) == 200, options_tiles);
GQS_STATIC_ASSERT(offsetof(gqs_options, surface) == 204, options_surface);

GQS_STATIC_ASSERT(sizeof(gqs_parameters) == GQS_PARAMETER_COUNT * 8, parameters_size);
GQS_STATIC_ASSERT(offsetof(gqs_parameters, sa) == 0, parameters_sa);
GQS_STATIC_ASSERT(offsetof(gqs_parameters, std) == 11 * 8, parameters_std);
GQS_STATIC_ASSERT(offsetof(gqs_parameters, vm) == 15 * 8, parameters_vm);
GQS_STATIC_ASSERT(offsetof(gqs_parameters, smr2) == 25 * 8, parameters_smr2);

GQS_STATIC_ASSERT(sizeof(gqs_evaluation) == 384, evaluation_size);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, result) == 0, evaluation_result);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, rows) == 80, evaluation_rows);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, columns) == 88, evaluation_columns);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, dx_mm) == 96, evaluation_dx_mm);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, dy_mm) == 104, evaluation_dy_mm);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, x0_mm) == 112, evaluation_x0_mm);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, y0_mm) == 120, evaluation_y0_mm);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, heights_mm) == 128, evaluation_heights_mm);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, node_state) == 136, evaluation_node_state);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, distance_count) == 144, evaluation_distance_count);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, distances_mm) == 152, evaluation_distances_mm);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, positions_mm) == 160, evaluation_positions_mm);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, has_parameters) == 168, evaluation_has_parameters);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, reserved0) == 172, evaluation_reserved0);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, parameters) == 176, evaluation_parameters);

#undef GQS_STATIC_ASSERT

#endif /* GRANIQ_SURFACE_H */
