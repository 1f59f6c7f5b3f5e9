/*
 * graniq_native.h - areal roughness of scanned surfaces, C interface.
 *
 * The host hands over a point cloud (x, y, z in millimetres) and an options
 * record; the library returns Sa, Sq, the variogram parameter Svr, a per-lag
 * series and the residual heights of the evaluated surface.
 *
 * Typical use:
 *
 *     gq_result r;
 *     if (gq_analyze_points(pts, n, &opts, &r) == 0) {
 *         printf("Sa %g um, Sq %g um\n", r.sa, r.sq);
 *         gq_free_result(&r);
 *     } else {
 *         fprintf(stderr, "%s\n", gq_last_error());
 *     }
 *
 * The records below are a binary interface: little-endian, 8-byte IEEE
 * doubles, 64-bit pointers and counts, natural alignment. Their sizes and
 * offsets are checked at compile time at the end of this header.
 *
 * Diagnostics: every analysis writes plain trace lines to the process's
 * standard output (and a few to standard error). Hosts that need those
 * streams for themselves should redirect them around the call.
 *
 * This header compiles as C99 and as C++.
 */
#ifndef GRANIQ_NATIVE_H
#define GRANIQ_NATIVE_H

#include <stddef.h>
#include <stdint.h>

#define GRANIQ_NATIVE_VERSION_MAJOR 0
#define GRANIQ_NATIVE_VERSION_MINOR 3
#define GRANIQ_NATIVE_VERSION_PATCH 0
#define GRANIQ_NATIVE_VERSION_NUMBER                                      \
  (GRANIQ_NATIVE_VERSION_MAJOR * 10000 + GRANIQ_NATIVE_VERSION_MINOR * 100 + \
   GRANIQ_NATIVE_VERSION_PATCH)

#if defined(_WIN32)
#  if defined(GRANIQ_NATIVE_BUILD)
#    define GQ_API __declspec(dllexport)
#  else
#    define GQ_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define GQ_API __attribute__((visibility("default")))
#else
#  define GQ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One measured point, 24 bytes. Pass a contiguous array (stride 24). */
typedef struct gq_point {
  double x; /* millimetres */
  double y; /* millimetres */
  double z; /* millimetres, the height */
} gq_point;

/*
 * Analysis settings, 80 bytes, filled by the host and only read by the
 * library. Every length is in METRES (the points are in millimetres; the
 * library converts them before it uses any of these).
 */
typedef struct gq_options {
  double resolution;         /* lateral sampling distance, m; > 0. Voxel size of
                                the thinning every call does; on the grid path
                                also the grid spacing. Typical: 0.0002 */
  double mesh_leaf_size;     /* variogram path: voxel size of the points the
                                reference surface is built from, m. Typical: 0.001 */
  double remesh_edge_length; /* variogram path: target edge length of the
                                remeshed reference surface, m. Typical: 0.001 */
  int32_t lag_count;         /* number of lags of the per-lag series, 0 to 100000. Typical: 10 */
  int32_t padding0;          /* not read */
  double lag_width;          /* width of one lag, m; > 0. Typical: 0.0002 */
  double highpass_cutoff;    /* grid path: long cut-off wavelength (removes
                                waviness), m; > 0. Typical: 0.008 */
  double lowpass_cutoff;     /* grid path: short cut-off wavelength (removes
                                the shortest waves, applied first), m; > 0.
                                Typical: 0.0008 */
  int32_t remove_outliers;   /* variogram path: nonzero removes statistical
                                outliers first */
  uint8_t reserved[12];      /* not read */
  int32_t use_grid_path;     /* nonzero: grid path; zero: variogram path */
  int32_t padding1;          /* not read */
} gq_options;

/*
 * The recommended options for millimetre-sized scans (lengths in metres), as
 * a brace initialiser: `gq_options options = GQ_OPTIONS_DEFAULT;`. Hosts that
 * derive options from the scan start from these. Grid path, 0.2 mm resolution
 * and lags, 0.8 mm and 8 mm cut-offs, 10 lags.
 */
#define GQ_OPTIONS_DEFAULT                                              \
  {                                                                     \
    0.0002,  /* resolution */                                           \
    0.001,   /* mesh_leaf_size */                                       \
    0.001,   /* remesh_edge_length */                                   \
    10,      /* lag_count */                                            \
    0,       /* padding0 */                                             \
    0.0002,  /* lag_width */                                            \
    0.008,   /* highpass_cutoff */                                      \
    0.0008,  /* lowpass_cutoff */                                       \
    0,       /* remove_outliers */                                      \
    {0},     /* reserved */                                             \
    1,       /* use_grid_path */                                        \
    0        /* padding1 */                                             \
  }

/*
 * Analysis result, 80 bytes, written by the library. The three arrays are
 * allocated by the library and released only by gq_free_result().
 */
typedef struct gq_result {
  double sa;             /* arithmetic mean height Sa, micrometres */
  double sq;             /* root mean square height Sq, micrometres */
  double svr;            /* variogram parameter Svr, micrometres */
  uint64_t input_count;  /* the count passed in */
  uint64_t point_count;  /* points (or grid nodes) evaluated by the path */
  uint64_t lag_count;    /* entries of lag_values and lag_flags */
  double* lag_values;    /* per-lag roughness, micrometres */
  int64_t* lag_flags;    /* one per lag, every entry 1 */
  uint64_t height_count; /* entries of heights */
  double* heights;       /* residual heights, millimetres */
} gq_result;

/*
 * Runs one analysis.
 *
 * points:  `count` records; may be NULL only when count is 0. Copied; the
 *          library keeps no pointer to it.
 * count:   number of points; at least 20 are needed.
 * options: not NULL; see gq_options for units and ranges.
 * result:  not NULL. On success it is filled and owns three arrays (each
 *          non-NULL, even when its count is 0) that the host must release with
 *          gq_free_result(). On failure after argument validation it is all
 *          zero. When result, points or options is invalid the record is not
 *          touched at all.
 *
 * Returns 0 on success and 1 on failure; then gq_last_error() on the same
 * thread tells why. The library's own error texts are:
 *   "Invalid native API arguments"                    result NULL, options NULL,
 *                                                     or points NULL with count > 0
 *   "Graniq native core requires at least 20 points"  count < 20
 *   "Invalid option <field>: <value> ..."            an option out of range
 *   "vector too long"                                 lag_count < 0
 *   "Invalid input point <i>: ..."                    a non-finite coordinate
 *   "Graniq grid roughness calculation failed"        grid path delivered no result
 *   "Graniq roughness calculation failed"             variogram path delivered no result
 *   "Unknown Pointdeck native error"                  an unexpected failure
 * and further texts from the analysis stages (for instance a grid that cannot
 * be completed); the texts of the underlying libraries pass through unchanged.
 *
 * Files: a variogram-path call (use_grid_path = 0) that reaches its distance
 * stage writes the signed distance of every measured point to
 * "globalMeshingVariogramDistance0.pcd" (ASCII PCD, metres) in the process's
 * current directory, replacing the file atomically; the call fails when the
 * file cannot be written completely. The grid path writes no file.
 *
 * Thread safety: may be called from several threads at once on different
 * result records; calls share no state apart from each thread's error text, a
 * process-wide total of distance-query time that is only printed, and the
 * distance file, which always holds one complete call's distances.
 */
GQ_API int32_t gq_analyze_points(const gq_point* points, uint64_t count,
                                 const gq_options* options, gq_result* result);

/*
 * Releases the arrays of a result filled by gq_analyze_points() and zeroes
 * the record. NULL is allowed and does nothing; a second call on the same
 * record only zeroes it again. Must not run while another thread still
 * reads the record.
 */
GQ_API void gq_free_result(gq_result* result);

/*
 * The calling thread's last error text, NUL-terminated, never NULL (empty
 * when nothing has failed on this thread). A successful call does not clear
 * it. The text is owned by the library and stays valid until the next failing
 * call on the same thread or until the thread ends; do not free it.
 */
GQ_API const char* gq_last_error(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* Layout checks: the records are a binary contract with the host. */
#if defined(__cplusplus)
#  define GQ_STATIC_ASSERT(cond, name) static_assert(cond, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#  define GQ_STATIC_ASSERT(cond, name) _Static_assert(cond, #name)
#else
#  define GQ_STATIC_ASSERT(cond, name) typedef char gq_static_assert_##name[(cond) ? 1 : -1]
#endif

GQ_STATIC_ASSERT(sizeof(gq_point) == 24, point_size);
GQ_STATIC_ASSERT(offsetof(gq_point, x) == 0, point_x);
GQ_STATIC_ASSERT(offsetof(gq_point, y) == 8, point_y);
GQ_STATIC_ASSERT(offsetof(gq_point, z) == 16, point_z);

GQ_STATIC_ASSERT(sizeof(gq_options) == 80, options_size);
GQ_STATIC_ASSERT(offsetof(gq_options, resolution) == 0, options_resolution);
GQ_STATIC_ASSERT(offsetof(gq_options, mesh_leaf_size) == 8, options_mesh_leaf_size);
GQ_STATIC_ASSERT(offsetof(gq_options, remesh_edge_length) == 16, options_remesh_edge_length);
GQ_STATIC_ASSERT(offsetof(gq_options, lag_count) == 24, options_lag_count);
GQ_STATIC_ASSERT(offsetof(gq_options, padding0) == 28, options_padding0);
GQ_STATIC_ASSERT(offsetof(gq_options, lag_width) == 32, options_lag_width);
GQ_STATIC_ASSERT(offsetof(gq_options, highpass_cutoff) == 40, options_highpass_cutoff);
GQ_STATIC_ASSERT(offsetof(gq_options, lowpass_cutoff) == 48, options_lowpass_cutoff);
GQ_STATIC_ASSERT(offsetof(gq_options, remove_outliers) == 56, options_remove_outliers);
GQ_STATIC_ASSERT(offsetof(gq_options, reserved) == 60, options_reserved);
GQ_STATIC_ASSERT(offsetof(gq_options, use_grid_path) == 72, options_use_grid_path);
GQ_STATIC_ASSERT(offsetof(gq_options, padding1) == 76, options_padding1);

GQ_STATIC_ASSERT(sizeof(gq_result) == 80, result_size);
GQ_STATIC_ASSERT(offsetof(gq_result, sa) == 0, result_sa);
GQ_STATIC_ASSERT(offsetof(gq_result, sq) == 8, result_sq);
GQ_STATIC_ASSERT(offsetof(gq_result, svr) == 16, result_svr);
GQ_STATIC_ASSERT(offsetof(gq_result, input_count) == 24, result_input_count);
GQ_STATIC_ASSERT(offsetof(gq_result, point_count) == 32, result_point_count);
GQ_STATIC_ASSERT(offsetof(gq_result, lag_count) == 40, result_lag_count);
GQ_STATIC_ASSERT(offsetof(gq_result, lag_values) == 48, result_lag_values);
GQ_STATIC_ASSERT(offsetof(gq_result, lag_flags) == 56, result_lag_flags);
GQ_STATIC_ASSERT(offsetof(gq_result, height_count) == 64, result_height_count);
GQ_STATIC_ASSERT(offsetof(gq_result, heights) == 72, result_heights);

#undef GQ_STATIC_ASSERT

#endif /* GRANIQ_NATIVE_H */
