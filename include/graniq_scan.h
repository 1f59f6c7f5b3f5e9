/*
 * graniq_scan.h - reading scan files into points, C interface.
 *
 * The readers of the graniq program for other hosts: instrument height maps
 * (optical profilers and AFMs), point clouds and text files become points in
 * millimetres, ready for gq_analyze_points(); gqscan_supported_formats() lists
 * the formats. Of a file with several channels (height, amplitude, phase, ...)
 * the topography is read, or the channel the host asks for. An X3P writer
 * saves a height map in return.
 *
 * Typical use:
 *
 *     gqscan_scan scan;
 *     scan.struct_size = sizeof scan;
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
 * Reading settings, 24 bytes, filled by the host (start from
 * gqscan_default_read_options()) and only read by the library, never kept
 * past the call.
 *
 * The record grows at its end; a field that a zeroed record leaves at zero
 * means its default. The library reads the fields that lie within the host's
 * struct_size and takes the defaults for the rest, so a host compiled against
 * the first layout (16 bytes, up to matrix_spacing_mm) reads as it did.
 */
typedef struct gqscan_read_options {
  uint64_t struct_size;     /* sizeof(gqscan_read_options) as the host compiled it
                               (set by gqscan_default_read_options); at least 16 */
  double matrix_spacing_mm; /* node spacing in millimetres of text height matrices whose
                               header gives no size, and of rasters whose format stores
                               none (NumPy); finite and >= 0; 0 = refuse those */
  const char* channel;      /* the channel to read, NUL-terminated: NULL or "" for the
                               default (the topography: of the channels named as heights the
                               measured one before the drive signal, forward before backward);
                               all decimal digits for the 0-based position in the file's
                               channels (gqscan_scan.channels); else a channel's name, case
                               ignored. A channel that is not a length is refused. Owned by
                               the host, read during the call only. Since the 24-byte layout. */
} gqscan_read_options;

/*
 * One channel of a file, 96 bytes, written by the library. The layout of
 * these entries goes with the scan record's: a later header that grows this
 * record also grows gqscan_scan, and the library writes the entries in the
 * layout of the host's gqscan_scan struct_size.
 */
typedef struct gqscan_channel {
  uint64_t struct_size; /* sizeof(gqscan_channel) of the layout written */
  char name[64];        /* NUL-terminated: the name the file gives ("ZSensor", "Phase"),
                           control bytes escaped, cut to fit; "" when it gives none */
  char unit[16];        /* NUL-terminated: the unit of its values as the file gives it
                           ("nm", "m", "V", "deg"); "" when it gives none */
  char kind[8];         /* NUL-terminated: "height" (a length the default may choose),
                           "length" (a length read only when asked for) or "other" (not a
                           length: never read as a topography) */
} gqscan_channel;

/* gqscan_scan.fast_axis: the axis of the height map along which the
 * instrument drew its scan lines. */
enum { GQSCAN_FAST_AXIS_UNKNOWN = 0, GQSCAN_FAST_AXIS_X = 1, GQSCAN_FAST_AXIS_Y = 2 };

/*
 * One scan, 232 bytes, written by the library except struct_size, which the
 * host sets before each gqscan_read(). `points`, `heights_mm` and `channels`
 * are allocated by the library and released only by gqscan_free(). A raster
 * comes both ways: as its height map (for gqs_evaluate_map) and as the points
 * of its measured pixels (for gq_analyze_points).
 *
 * The record grows at its end. A host compiled against a later header passes
 * its larger struct_size (at most 65536): this library writes the fields it
 * knows and zeroes the rest of the host's record; a host compiled against an
 * earlier one passes its smaller struct_size and gets the fields of its
 * layout only. 160, the first layout (up to heights_mm), is the smallest size
 * accepted; a record whose struct_size lies outside 160 to 65536 is refused
 * and not written.
 */
typedef struct gqscan_scan {
  uint64_t struct_size;   /* sizeof(gqscan_scan) as the host compiled it; set by the host,
                             kept by the library */
  gq_point* points;       /* millimetres; never NULL after a successful read */
  uint64_t count;         /* entries of points */
  uint64_t invalid_count; /* points the file marks as not measured (and points with a NaN
                             coordinate, LAS points flagged withheld); left out of points */
  uint64_t columns;       /* raster columns (along x); 0 for a scattered cloud */
  uint64_t rows;          /* raster rows (along y); 0 for a scattered cloud */
  double dx_mm;           /* raster pixel spacing along x, millimetres; 0 for a scattered cloud */
  double dy_mm;           /* raster pixel spacing along y, millimetres; 0 for a scattered cloud */
  char format[16];        /* NUL-terminated: the reader's short name ("x3p", "sur", "di",
                             "gwy", ..., "pcd", "ply", "las", "text") */
  char channel[64];       /* NUL-terminated: the height channel read ("Topography",
                             "ZSensor"; a text export's "# Channel:" line), "" when the
                             file names none */
  char source_unit[8];    /* NUL-terminated: the length unit the file's coordinates were
                             written in before they became millimetres: "m", "mm", "um",
                             "nm", ..., "ft" (international foot), "us-ft" (US survey foot),
                             "mixed" when the axes differ; "mm" for point files that name
                             none, "m" for X3P and LAS without a coordinate system, "" for
                             instrument rasters (their headers' units, already applied) */
  double* heights_mm;     /* a raster: its rows * columns heights, millimetres, row-major (row r,
                             column c at r * columns + c), NaN where the file marks a pixel as not
                             measured; NULL for a scattered cloud */
  /* Since the 184-byte layout: */
  gqscan_channel* channels; /* every channel of the file, in file order, for the formats that
                               list them (the AFM formats, GWY, SDF, BCR, NumPy); NULL with
                               channel_count 0 for the others, which hold one height channel */
  uint64_t channel_count;   /* entries of channels */
  uint64_t channel_index;   /* the position in channels of the channel read (its name is
                               `channel`); 0 when channel_count is 0 */
  /* Since the 224-byte layout: */
  char calibration_date[40]; /* NUL-terminated: the instrument's last calibration as the file gives
                                it, an ISO 8601 date and time ("2024-03-01T09:30:00+01:00"); ""
                                when the file gives none (every format but X3P) or gives a text
                                that is not one */
  /* Since the 232-byte layout: */
  int32_t fast_axis;  /* the fast-scan axis of a scanning instrument (an AFM), the axis of heights_mm
                         along which it drew its lines one after another, each with its own offset:
                         GQSCAN_FAST_AXIS_X, each row one scan line; GQSCAN_FAST_AXIS_Y, each column
                         one. From the header where the format records it (Park Systems' swapped
                         axes, a GWY file's metadata), else from the scan order the format stores
                         (DI, NID, IBW images, Park Systems TIFF, WSxM: row by row). A scan angle
                         rotates the scan on the sample, not the stored lines, and changes nothing.
                         GQSCAN_FAST_AXIS_UNKNOWN (0) for scattered clouds, for instruments that do
                         not scan line by line (the optical formats, X3P, SDF, BCR, NumPy, text) and
                         for a GWY file that does not say */
  int32_t reserved0;  /* written 0 */
} gqscan_scan;

/*
 * Fills `options` with the defaults (struct_size set, matrices refused).
 * NULL does nothing. Thread safety: touches nothing but `options`.
 */
GQSCAN_API void gqscan_default_read_options(gqscan_read_options* options);

/*
 * Reads the scan file `path` (NUL-terminated, not NULL; "-" reads the
 * process's standard input to its end, or as far as the format needs). The
 * path is opened once and read front to back where the format allows, so
 * pipes, FIFOs and process substitutions (/dev/fd/N) read like files. The
 * format is taken from the file's first bytes when they carry a signature,
 * else from the suffix; gqscan_supported_formats() lists them. A raster
 * becomes the points x = column * dx, y = row * dy, z = height
 * (millimetres); its invalid pixels are left out and counted.
 *
 * options: NULL for the defaults; otherwise read up to its struct_size. A
 *          channel the file lacks, or one that is not a length, fails the
 *          read with a text that lists the file's channels.
 * scan:    not NULL, struct_size set (see gqscan_scan). On success it is
 *          filled and owns `points`, which the host releases with
 *          gqscan_free(). On failure every byte of it but struct_size is
 *          zero (none is written when struct_size itself is refused).
 *
 * Returns 0 on success and 1 on failure; then gqscan_last_error() on the same
 * thread tells why, naming the file and the field, line or offset at fault.
 * Thread safety: may be called from several threads at once on different
 * records; calls share no state apart from each thread's error text (and
 * standard input, which only one call at a time should read).
 */
GQSCAN_API int32_t gqscan_read(const char* path, const gqscan_read_options* options, gqscan_scan* scan);

/*
 * Releases the points, heights and channels of a record filled by gqscan_read() and zeroes the
 * record up to its struct_size, keeping struct_size, so that it can be read
 * into again. NULL is allowed and does nothing, and so is a record whose
 * struct_size is refused as gqscan_read() refuses it; a second call only
 * zeroes again. Must not run while another thread still reads the record.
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

/*
 * What an X3P file written by gqscan_write_x3p_with_metadata() says about
 * where its heights came from, filled by the host and only read. The record
 * may grow at its end: the host sets struct_size (at least 32, at most 65536)
 * and the library reads no field beyond it.
 */
typedef struct gqscan_x3p_metadata {
  uint64_t struct_size;         /* sizeof(gqscan_x3p_metadata) as the host compiled it */
  const char* source_file;      /* the scan the heights were evaluated from, written to
                                   Record2/Comment as "source: ..."; NULL or "": none */
  const char* calibration_date; /* Record2/CalibrationDate: the source's calibration date as an ISO
                                   8601 date and time (gqscan_scan.calibration_date); NULL or "":
                                   the element is left out, for no date is better than a wrong one */
  const char* comment;          /* more lines for Record2/Comment (filters, form, area), NULL: none */
} gqscan_x3p_metadata;

/*
 * gqscan_write_x3p() with a description of the heights' origin in main.xml's
 * Record2. Record2/Date is the time of writing; the comment starts with
 * "Heights of the evaluated surface", then the source line, then `comment`.
 * Bytes of the texts that could drive a terminal (control codes but line
 * ends and tabs, bytes that are not UTF-8) are written as \xHH.
 *
 * metadata: NULL is gqscan_write_x3p(); else struct_size as described above,
 *           and a calibration date that is not an ISO 8601 date and time is an
 *           error naming it.
 * Returns 0 on success and 1 on failure with gqscan_last_error().
 * Thread safety: as gqscan_write_x3p().
 */
GQSCAN_API int32_t gqscan_write_x3p_with_metadata(const char* path, const double* heights_mm, uint64_t rows,
                                                  uint64_t columns, double dx_mm, double dy_mm,
                                                  const gqscan_x3p_metadata* metadata);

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

GQSCAN_STATIC_ASSERT(sizeof(gqscan_read_options) == 24, read_options_size);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_read_options, struct_size) == 0, read_options_struct_size);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_read_options, matrix_spacing_mm) == 8, read_options_matrix_spacing_mm);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_read_options, channel) == 16, read_options_channel);

GQSCAN_STATIC_ASSERT(sizeof(gqscan_channel) == 96, channel_size);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_channel, struct_size) == 0, channel_struct_size);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_channel, name) == 8, channel_name);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_channel, unit) == 72, channel_unit);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_channel, kind) == 88, channel_kind);

GQSCAN_STATIC_ASSERT(sizeof(gqscan_scan) == 232, scan_size);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_scan, struct_size) == 0, scan_struct_size);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_scan, points) == 8, scan_points);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_scan, count) == 16, scan_count);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_scan, invalid_count) == 24, scan_invalid_count);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_scan, columns) == 32, scan_columns);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_scan, rows) == 40, scan_rows);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_scan, dx_mm) == 48, scan_dx_mm);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_scan, dy_mm) == 56, scan_dy_mm);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_scan, format) == 64, scan_format);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_scan, channel) == 80, scan_channel);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_scan, source_unit) == 144, scan_source_unit);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_scan, heights_mm) == 152, scan_heights_mm);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_scan, channels) == 160, scan_channels);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_scan, channel_count) == 168, scan_channel_count);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_scan, channel_index) == 176, scan_channel_index);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_scan, calibration_date) == 184, scan_calibration_date);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_scan, fast_axis) == 224, scan_fast_axis);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_scan, reserved0) == 228, scan_reserved0);
GQSCAN_STATIC_ASSERT(sizeof(gqscan_x3p_metadata) == 32, x3p_metadata_size);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_x3p_metadata, source_file) == 8, x3p_metadata_source_file);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_x3p_metadata, calibration_date) == 16, x3p_metadata_calibration_date);
GQSCAN_STATIC_ASSERT(offsetof(gqscan_x3p_metadata, comment) == 24, x3p_metadata_comment);

#undef GQSCAN_STATIC_ASSERT

#endif /* GRANIQ_SCAN_H */
