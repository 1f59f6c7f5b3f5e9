/*
 * graniq_scan.h - reading scan files into points, C interface.
 *
 * The readers of the graniq program for other hosts: instrument height maps
 * (X3P, SUR, PLU, AL3D, MetroPro DAT, OPD, Nanoscope, FRT), point clouds (PCD,
 * PLY) and text files become points in millimetres, ready for
 * gq_analyze_points(). An X3P writer saves a height map in return.
 *
 * Typical use:
 *
 *     gqscan_scan scan;
 *     if (gqscan_read("part.sur", NULL, &scan) == 0) {
 *         gq_analyze_points(scan.points, scan.count, &opts, &r);
 *         gqscan_free(&scan);
 *     } else {
 *         fprintf(stderr, "%s\n", gqscan_last_error());
 *     }
 *
 * The records below are a binary interface with the same conventions as
 * graniq_native.h (little-endian, 8-byte doubles, 64-bit pointers and counts,
 * natural alignment); their layouts are checked at the end of this header.
 * The library writes nothing to the standard streams.
 *
 * This header compiles as C99 and as C++.
 */
#ifndef GRANIQ_SCAN_H
#define GRANIQ_SCAN_H

#include <stddef.h>
#include <stdint.h>

#include "graniq_native.h"

#if defined(_WIN32)
#  if defined(GRANIQ_SCAN_BUILD)
#    define GQSCAN_API __declspec(dllexport)
#  else
#    define GQSCAN_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define GQSCAN_API __attribute__((visibility("default")))
#else
#  define GQSCAN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Reading settings, 16 bytes, filled by the host (start from
 * gqscan_default_read_options()) and only read by the library.
 */
typedef struct gqscan_read_options {
  uint64_t struct_size;     /* sizeof(gqscan_read_options) as the host compiled it
                               (set by gqscan_default_read_options); at least 16 */
  double matrix_spacing_mm; /* text height matrices: node spacing in millimetres,
                               finite and >= 0; 0 = refuse matrices */
} gqscan_read_options;

/*
 * One scan, 144 bytes, written by the library. `points` and `heights_mm` are
 * allocated by the library and released only by gqscan_free(). A raster comes
 * both ways: as its height map (for gqs_evaluate_map) and as the points of its
 * measured pixels (for gq_analyze_points).
 */
typedef struct gqscan_scan {
  gq_point* points;       /* millimetres; never NULL after a successful read */
  uint64_t count;         /* entries of points */
  uint64_t invalid_count; /* points the file marks as not measured (and NaN rows of
                             text files); left out of points */
  uint64_t columns;       /* raster columns (along x); 0 for a scattered cloud */
  uint64_t rows;          /* raster rows (along y); 0 for a scattered cloud */
  double dx_mm;           /* raster pixel spacing along x, millimetres; 0 for a scattered cloud */
  double dy_mm;           /* raster pixel spacing along y, millimetres; 0 for a scattered cloud */
  char format[16];        /* NUL-terminated: "x3p", "sur", "plu", "al3d", "metropro",
                             "opd", "di", "frt", "pcd", "ply", "text" */
  char channel[64];       /* NUL-terminated: the height channel read ("Topography",
                             "ZSensor"), "" when the format names none */
  double* heights_mm;     /* a raster: its rows * columns heights, millimetres, row-major (row r,
                             column c at r * columns + c), NaN where the file marks a pixel as not
                             measured; NULL for a scattered cloud */
} gqscan_scan;

/*
 * Fills `options` with the defaults (struct_size set, matrices refused).
 * NULL does nothing. Thread safety: touches nothing but `options`.
 */
GQSCAN_API void gqscan_default_read_options(gqscan_read_options* options);

/*
 * Reads the scan file `path` (NUL-terminated, not NULL). The format is taken
 * from the file's first bytes when they carry a signature, else from the
 * suffix; gqscan_supported_formats() lists them. A raster becomes the points
 * x = column * dx, y = row * dy, z = height (millimetres); its invalid pixels
 * are left out and counted.
 *
 * options: NULL for the defaults; otherwise read up to its struct_size.
 * scan:    not NULL. On success it is filled and owns `points`, which the
 *          host releases with gqscan_free(). On failure it is all zero.
 *
 * Returns 0 on success and 1 on failure; then gqscan_last_error() on the same
 * thread tells why, naming the file and the field, line or offset at fault.
 * Thread safety: may be called from several threads at once on different
 * records; calls share no state apart from each thread's error text.
 */
GQSCAN_API int32_t gqscan_read(const char* path, const gqscan_read_options* options, gqscan_scan* scan);

/*
 * Releases the points of a record filled by gqscan_read() and zeroes the
 * record. NULL is allowed and does nothing; a second call only zeroes again.
 * Must not run while another thread still reads the record.
 */
GQSCAN_API void gqscan_free(gqscan_scan* scan);

/*
 * The calling thread's last error text, NUL-terminated, never NULL (empty
 * when nothing has failed on this thread). A successful call does not clear
 * it. The text is owned by the library and stays valid until the next failing
 * call on the same thread or until the thread ends; do not free it.
 */
GQSCAN_API const char* gqscan_last_error(void);

/*
 * Every format this library reads, with its suffixes, as one line of text
 * for error and help texts. Static: owned by the library, valid for the life
 * of the process, the same on every call. Thread safe.
 */
GQSCAN_API const char* gqscan_supported_formats(void);

/*
 * 1 when a folder listing should pick `path` up as a scan (judged by its
 * suffix, case ignored; the file is not opened), else 0 (also for NULL).
 * Thread safe.
 */
GQSCAN_API int32_t gqscan_is_scan_file_name(const char* path);

/*
 * Writes an ISO 25178-72 X3P file: main.xml (feature type SUR, incremental x
 * and y axes, absolute z axis of float64 values) and bindata/data.bin, with
 * the md5 checksums the standard asks for.
 *
 * path:       NUL-terminated, not NULL; an existing file is replaced
 *             atomically (a temporary file beside it, then a rename).
 * heights_mm: rows * columns heights in millimetres, row-major (row r,
 *             column c at r * columns + c); NaN marks an invalid node and is
 *             written as invalid; infinities are refused. Only read.
 * rows, columns: both > 0.
 * dx_mm, dy_mm:  lateral spacing in millimetres, finite and > 0.
 *
 * Returns 0 on success and 1 on failure with gqscan_last_error().
 * Thread safety: calls writing different paths may run at once.
 */
GQSCAN_API int32_t gqscan_write_x3p(const char* path, const double* heights_mm, uint64_t rows, uint64_t columns,
                                    double dx_mm, double dy_mm);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* Layout checks: the records are a binary contract with the host. */
#if defined(__cplusplus)
#  define GQSCAN_STATIC_ASSERT(cond, name) static_assert(cond, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#  define GQSCAN_STATIC_ASSERT(cond, name) _Static_assert(cond, #name)
#else
#  define GQSCAN_STATIC_ASSERT(cond, name) typedef char gqscan_static_assert_##name[(cond) ? 1 : -1]
#endif

GQSCAN_STATIC_ASSERT(sizeof(gqscan_read_options) == 16, read_options_size);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_read_options, struct_size) == 0, read_options_struct_size);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_read_options, matrix_spacing_mm) == 8, read_options_matrix_spacing_mm);

GQSCAN_STATIC_ASSERT(sizeof(gqscan_scan) == 144, scan_size);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_scan, points) == 0, scan_points);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_scan, count) == 8, scan_count);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_scan, invalid_count) == 16, scan_invalid_count);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_scan, columns) == 24, scan_columns);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_scan, rows) == 32, scan_rows);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_scan, dx_mm) == 40, scan_dx_mm);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_scan, dy_mm) == 48, scan_dy_mm);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_scan, format) == 56, scan_format);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_scan, channel) == 72, scan_channel);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_scan, heights_mm) == 136, scan_heights_mm);

#undef GQSCAN_STATIC_ASSERT

#endif /* GRANIQ_SCAN_H */
