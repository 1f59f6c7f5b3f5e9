/*
 * graniq_surface.h - the evaluated surface, the areal parameter set, options
 * fitted to the scan and the option table, C interface of libgraniq_surface.
 *
 * A companion of graniq_native.h. It evaluates two kinds of input:
 *   - a point cloud (gqs_evaluate), through the same driver as
 *     gq_analyze_points(): in the rectangle area mode with default options it
 *     fills the same result record, bit for bit;
 *   - a height map (gqs_evaluate_map), an instrument raster evaluated as the
 *     raster it is: its own spacing, no triangulation, invalid pixels kept as
 *     invalid nodes;
 *   - a point file read in parts (gqs_open_point_file, gqs_evaluate_file), the
 *     point cloud's evaluation in memory that follows the thinned cloud, not
 *     the file.
 * Beside the result record it hands back the evaluated surface (the grid with
 * the state of each node, or the signed distances with their projected
 * positions), what was evaluated, and the ISO 25178-2 parameter set.
 *
 * Typical use:
 *
 *     gqs_options opts;
 *     gqs_default_options(&opts);
 *     uint32_t derived = 0;
 *     if (gqs_derive_options(pts, n, 0.0, 0.0, 0, &opts, &derived) != 0) {
 *         fprintf(stderr, "%s\n%s\n", gqs_last_error(), gqs_explain_error(gqs_last_error_code()));
 *         return 1;
 *     }
 *     fputs(gqs_last_warnings(), stderr);
 *     gqs_evaluation ev = {0};
 *     ev.struct_size = sizeof ev;
 *     if (gqs_evaluate(pts, n, &opts, &ev) == 0) {
 *         printf("Sa %g um, Sz %g um\n", ev.result.sa, ev.parameters->sz);
 *         gqs_free_evaluation(&ev);
 *     }
 *
 * Records: a binary interface with the conventions of graniq_native.h
 * (little-endian, 8-byte IEEE doubles, 64-bit pointers and counts, natural
 * alignment); layouts are checked at the end of this header. Every record that
 * may grow starts with `struct_size`, the size of the record as the side that
 * allocated it was compiled: new fields are only ever appended, a library
 * reads and writes no byte beyond the host's struct_size, and a host reads a
 * field only when the record's struct_size covers it. Hosts set struct_size
 * (gqs_default_options does it for the options; `ev.struct_size = sizeof ev`
 * for an evaluation).
 *
 * Units: points and everything named *_mm are in millimetres; the lengths
 * inside gq_options are in METRES, as in graniq_native.h.
 *
 * Errors: every function that can fail returns 0 on success and 1 on failure;
 * gqs_last_error() and gqs_last_error_code() on the same thread then tell why.
 * Switch on the code (stable), never on the text (it may be reworded). The text
 * is owned by the library and stays valid until the next failing gqs_ call on
 * the same thread or until the thread ends; do not free it. Both are separate
 * from gq_last_error().
 *
 * Diagnostics: the library writes nothing on its own. Trace lines go to the
 * options' trace callback, progress to its progress callback, and the
 * variogram path's distance file to the options' distance_file; each is off
 * when NULL, which is the default.
 *
 * Thread safety: every function may be called from several threads at once on
 * different records.
 *
 * This header compiles as C99 and as C++.
 */
#ifndef GRANIQ_SURFACE_H
#define GRANIQ_SURFACE_H

#include <stddef.h>
#include <stdint.h>

#include "graniq_native.h"
#include "graniq_scan.h"

/* The version of this header; gqs_version_number() gives the library's. The
 * companion's version speaks for the set: the three libraries are released
 * together under one version. */
#define GRANIQ_SURFACE_VERSION_MAJOR 0
#define GRANIQ_SURFACE_VERSION_MINOR 3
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

/* ---- Version ---------------------------------------------------------- */

/* The loaded library's version as MAJOR * 10000 + MINOR * 100 + PATCH, and as
 * text ("0.2.0"); compare with GRANIQ_SURFACE_VERSION_NUMBER to tell which
 * library a host loaded. Static text. Thread-safe. */
GQS_API uint32_t gqs_version_number(void);
GQS_API const char* gqs_version_string(void);

/* ---- Errors ------------------------------------------------------------ */

/* Stable error codes of the gqs_ functions (gqs_last_error_code()). */
enum {
  GQS_OK = 0,
  GQS_ERROR_ARGUMENT = 1,      /* a NULL pointer, a bad struct_size, a map of no size */
  GQS_ERROR_OPTION = 2,        /* an option out of its range */
  GQS_ERROR_CUTOFFS = 3,       /* the S-filter cut-off is not shorter than the L-filter one */
  GQS_ERROR_TOO_FEW_POINTS = 4,/* fewer points (or valid nodes) than an analysis takes */
  GQS_ERROR_INPUT = 5,         /* a point or height that is not finite, or out of range */
  GQS_ERROR_NO_AREA = 6,       /* the scan spans no area in the plane, or the form cannot be fitted */
  GQS_ERROR_GRID = 7,          /* the rectangle mode finds no complete grid at this resolution, or
                                  gaps too narrow to fill, or a grid of a single row */
  GQS_ERROR_TOO_LARGE = 8,     /* the grid, the pairs or the buffers would not fit into memory */
  GQS_ERROR_SURFACE = 9,       /* variogram path: no reference surface, no point kept, normals */
  GQS_ERROR_FILTER = 10,       /* a cut-off that does not suit the spacing */
  GQS_ERROR_FILE = 11,         /* the distance file could not be written */
  GQS_ERROR_CANCELLED = 12,    /* the progress callback asked to stop */
  GQS_ERROR_INTERNAL = 13,     /* anything else (a fault of the library) */
  GQS_ERROR_READ = 14          /* a point file that cannot be read (truncated, damaged, changed
                                  while it was read); the text names the file and the place */
};

/* The calling thread's last gqs_ error text, NUL-terminated, never NULL (empty
 * when nothing has failed on this thread), and its code (GQS_OK when nothing
 * has failed). A successful call clears neither. */
GQS_API const char* gqs_last_error(void);
GQS_API int32_t gqs_last_error_code(void);

/* The code's name ("GQS_ERROR_GRID") and one sentence in the user's terms on
 * what to change; "" for an unknown code. Static text. Thread-safe. */
GQS_API const char* gqs_error_name(int32_t code);
GQS_API const char* gqs_explain_error(int32_t code);

/* ---- Options ----------------------------------------------------------- */

/* Host callbacks. Both may be called from any of the library's threads, but
 * never two at a time for one call, and never after the call returned. */

/* One trace line, without its end of line; stream 1 for the lines
 * gq_analyze_points writes to standard output, 2 for those it writes to
 * standard error. */
typedef void (*gqs_trace_fn)(void* context, int32_t stream, const char* line);

/* Progress of one call: `stage` a short static name ("conditioning",
 * "surface", "filtering", "parameters", "variogram", ...), `done` the share of
 * the whole call done, from 0 to 1, never decreasing. Return 0 to go on,
 * nonzero to stop the call, which then fails with GQS_ERROR_CANCELLED. */
typedef int32_t (*gqs_progress_fn)(void* context, const char* stage, double done);

/*
 * Everything an evaluation takes, filled by the host (start from
 * gqs_default_options()) and only read by the library, except by the option
 * functions below, which write options. Percentages are 0 to 100 and refer to
 * the areal material ratio. gqs_option_info() describes every option: its
 * name, command-line flag, unit, bounds, default and help.
 */
typedef struct gqs_options {
  uint64_t struct_size;   /* sizeof(gqs_options) as the host compiled it; gqs_default_options sets it.
                             A smaller size (an older host; at least 88, the end of `base`) is accepted:
                             fields beyond it take their defaults. A larger one (at most 65536) is
                             accepted only when the bytes beyond this version's record are zero. */
  gq_options base;        /* everything gq_analyze_points takes; defaults GQ_OPTIONS_DEFAULT */
  int32_t measured_only;  /* rectangle mode: nonzero leaves the nodes set by the hole filling out of
                             the parameters, Sa and Sq; default 0, every node */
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
  int32_t tiles;          /* point clouds: GQS_TILES_AUTOMATIC (default), GQS_TILES_OFF or GQS_TILES_ON */
  int32_t surface;        /* point clouds: GQS_SURFACE_ADVANCING_FRONT (default) or GQS_SURFACE_HEIGHT_FIELD */
  /* Since 0.2. */
  int32_t area;           /* GQS_AREA_RECTANGLE (default) or GQS_AREA_MEASURED */
  int32_t form;           /* the form removed before the filters: GQS_FORM_DEFAULT (plane for maps,
                             principal axes for clouds), GQS_FORM_PLANE or GQS_FORM_POLYNOMIAL (least
                             squares over the valid grid nodes; a cloud is then not rotated),
                             GQS_FORM_NONE, or GQS_FORM_PRINCIPAL_AXES (clouds only: the cloud is
                             rotated into its principal axes before the grid is sampled) */
  int32_t form_degree;    /* GQS_FORM_POLYNOMIAL: total degree, 2 to 6; default 2 */
  int32_t reserved1;      /* not read */
  gqs_trace_fn trace;     /* NULL (default): no trace lines */
  void* trace_context;    /* handed to `trace` */
  gqs_progress_fn progress; /* NULL (default): no progress */
  void* progress_context; /* handed to `progress` */
  const char* distance_file; /* variogram path: the file (ASCII PCD) the signed distances are written
                                to, replaced atomically; NULL (default): none is written. The library
                                keeps no pointer after the call. */
  /* Since 0.3: the operators that separate a height map's artefacts from its surface, and the
     L-filter's kind. They act on height maps (gqs_evaluate_map); on a point cloud the map operators
     (outliers, align_rows) must stay off, and the cloud's outliers are remove_outliers'. */
  int32_t outliers;       /* GQS_OUTLIERS_NONE (default) or GQS_OUTLIERS_AUTO: spikes and islands of a
                             height map become invalid nodes before the form is removed */
  int32_t align_rows;     /* GQS_ALIGN_NONE (default), GQS_ALIGN_MEDIAN, GQS_ALIGN_MEDIAN_DIFFERENCE or
                             GQS_ALIGN_POLYNOMIAL: the scan lines along fast_axis are aligned first */
  double spike_threshold; /* outliers: a node is a spike when it departs from the median of its
                             neighbours by more than this many robust spreads; > 0 */
  double island_percent;  /* outliers: a valid region smaller than this share of the measured area
                             (percent) is an island; 0 to 100 */
  double threshold_low_percent;  /* material-ratio threshold: nodes above the height at this material
                                    ratio become invalid; default 0 (none) */
  double threshold_high_percent; /* nodes below the height at this material ratio become invalid;
                                    default 100 (none); low < high */
  int32_t align_degree;   /* GQS_ALIGN_POLYNOMIAL: the polynomial's degree, 0 to 5; default 1 */
  int32_t fast_axis;      /* the map's fast-scan axis, as gqscan_scan.fast_axis gives it:
                             GQS_FAST_AXIS_UNKNOWN (default: the lines are aligned along x),
                             GQS_FAST_AXIS_X (each row one scan line) or GQS_FAST_AXIS_Y */
  int32_t highpass_filter;/* the L-filter: GQS_HIGHPASS_GAUSSIAN (default, ISO 16610-61) or
                             GQS_HIGHPASS_ROBUST (a robust Gaussian regression filter) */
  int32_t reserved2;      /* not read */
} gqs_options;

/* Values of the switches of gqs_options; 0 is each one's default. */
enum { GQS_TILES_AUTOMATIC = 0, GQS_TILES_OFF = 1, GQS_TILES_ON = 2 };
enum { GQS_SURFACE_ADVANCING_FRONT = 0, GQS_SURFACE_HEIGHT_FIELD = 1 };
enum { GQS_AREA_RECTANGLE = 0, GQS_AREA_MEASURED = 1 };
enum {
  GQS_FORM_DEFAULT = 0,
  GQS_FORM_PLANE = 1,
  GQS_FORM_POLYNOMIAL = 2,
  GQS_FORM_NONE = 3,
  GQS_FORM_PRINCIPAL_AXES = 4
};
/* Since 0.3. */
enum { GQS_OUTLIERS_NONE = 0, GQS_OUTLIERS_AUTO = 1 };
enum { GQS_ALIGN_NONE = 0, GQS_ALIGN_MEDIAN = 1, GQS_ALIGN_MEDIAN_DIFFERENCE = 2, GQS_ALIGN_POLYNOMIAL = 3 };
enum { GQS_FAST_AXIS_UNKNOWN = 0, GQS_FAST_AXIS_X = 1, GQS_FAST_AXIS_Y = 2 };
enum { GQS_HIGHPASS_GAUSSIAN = 0, GQS_HIGHPASS_ROBUST = 1 };

/* A cut-off of +infinity (INFINITY of <math.h>; "none" to gqs_set_option) leaves its filter out:
 * lowpass_cutoff none evaluates without the S-filter, highpass_cutoff none without the L-filter (the
 * S-F surface). gq_analyze_points refuses it. Since 0.3. */

/*
 * Fills the host's record of `size` bytes (the record as the host compiled it,
 * 88 to 65536) with the defaults: struct_size = size, base = GQ_OPTIONS_DEFAULT,
 * everything else as commented above, bytes beyond this version's record zero.
 * NULL or a size outside 88 to 65536 does nothing. Thread-safe. Since 0.3.
 */
GQS_API void gqs_default_options_sized(gqs_options* options, uint64_t size);

/*
 * Fills *options with the defaults, struct_size = sizeof(gqs_options): a macro
 * that hands gqs_default_options_sized() the size of the record this header
 * declares, so that a library of a later version never writes beyond it. The
 * function of that name fills the 264-byte record of version 0.2, for the
 * hosts built before the macro. NULL does nothing. Thread-safe.
 */
GQS_API void gqs_default_options(gqs_options* options);
#define gqs_default_options(options) gqs_default_options_sized((options), sizeof(gqs_options))

/* What an option holds (gqs_option_info.kind). */
enum {
  GQS_OPTION_LENGTH = 1,   /* a length in metres, > 0 */
  GQS_OPTION_COUNT = 2,    /* a whole number */
  GQS_OPTION_PERCENT = 3,  /* a percentage */
  GQS_OPTION_NUMBER = 4,   /* any other number (a height in micrometres, a threshold) */
  GQS_OPTION_SWITCH = 5,   /* one of named values (gqs_option_info.values) */
  GQS_OPTION_FLAG = 6,     /* off (0) or on (1) */
  GQS_OPTION_PATH = 7,     /* a file path; the record keeps the host's pointer */
  GQS_OPTION_RANGE = 8     /* two percentages LOW:HIGH, in two adjacent doubles; since 0.3 */
};

/* One option of gqs_options, as the option table describes it. */
typedef struct gqs_option_info {
  uint64_t struct_size;    /* sizeof(gqs_option_info) as the library knows it */
  const char* name;        /* the option's name: the record field ("highpass_cutoff"), the Python
                              keyword, and the key in the command line's JSON */
  const char* flag;        /* the command-line flag ("--highpass-cutoff") */
  const char* unit;        /* "m", "um", "%", or "" */
  int32_t kind;            /* GQS_OPTION_* */
  uint32_t given_bit;      /* GQS_GIVEN_* bit when the derivation can derive it, else 0 */
  double minimum;          /* the smallest value allowed */
  double maximum;          /* the largest value allowed */
  int32_t minimum_excluded;/* 1 when `minimum` itself is not allowed (lengths: > 0) */
  int32_t maximum_excluded;/* 1 when `maximum` itself is not allowed */
  double default_value;    /* gqs_default_options's value (a switch: its value's number) */
  const char* values;      /* a switch: its value names, "|"-separated, in the order of
                              their numbers 0, 1, 2, ...; otherwise "" */
  const char* help;        /* one line for the user */
  const char* derivation;  /* one line: how the derivation sets it, "" when it does not */
  /* Since 0.3. */
  int32_t accepts_none;    /* 1 for a length that also takes "none" (+infinity: its stage is left out) */
  int32_t reserved0;       /* 0 */
} gqs_option_info;

/* The number of options, and option `index` (0 to count - 1) or NULL outside;
 * the table's order is stable within a version. Static, never freed. Thread-safe. */
GQS_API int32_t gqs_option_count(void);
GQS_API const gqs_option_info* gqs_option_info_at(int32_t index);

/*
 * Sets the option `name` (a gqs_option_info name) of *options from its text:
 * a number in the option's unit ("0.0002", "1e-4", "10"), a switch's value name
 * ("measured"; '_' and '-' are the same), a flag's "0", "1", "true" or "false".
 * The value is checked against the option's bounds. *options is read and
 * written under the struct_size rules and not changed on failure.
 * Returns 0 or 1 (GQS_ERROR_OPTION naming the option and the value,
 * GQS_ERROR_ARGUMENT for an unknown name or NULL). Thread-safe.
 */
GQS_API int32_t gqs_set_option(gqs_options* options, const char* name, const char* value);

/*
 * The value of option `name` in *options as a number (a switch: its value's
 * number; a flag: 0 or 1) in *value, and for a switch its value name in
 * *value_name (static text; "" for other kinds; either pointer may be NULL).
 * Returns 0 or 1 (GQS_ERROR_ARGUMENT). Thread-safe.
 */
GQS_API int32_t gqs_get_option(const gqs_options* options, const char* name, double* value,
                               const char** value_name);

/*
 * The two ends of a GQS_OPTION_RANGE option `name` (gqs_get_option gives its low end alone).
 * Returns 0 or 1 (GQS_ERROR_ARGUMENT for NULL, an unknown name or an option of another kind).
 * Thread-safe. Since 0.3.
 */
GQS_API int32_t gqs_get_option_range(const gqs_options* options, const char* name, double* low, double* high);

/* ---- The parameter set ------------------------------------------------- */

/*
 * The areal parameter set (ISO 25178-2 names), written by the library: after
 * struct_size, GQS_PARAMETER_COUNT doubles in the order of
 * gqs_parameter_name(); new parameters are appended.
 */
typedef struct gqs_parameters {
  uint64_t struct_size;        /* set by whoever allocated the record (the host for
                                  gqs_map_parameters, the library in an evaluation) */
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

/* Number of parameters this header knows; gqs_parameter_count() gives the library's. */
#define GQS_PARAMETER_COUNT 26

/*
 * The number of parameters the library computes, and the name of parameter
 * `index` (0 to count - 1) as ISO 25178-2 writes it ("Sa", "Sdr", "Vmp",
 * "Smr1") and the unit it is reported in ("um", "mm", "%", "deg", "ml/m2", "1"
 * for no unit); NULL for an index outside. Static text. Thread-safe.
 */
GQS_API int32_t gqs_parameter_count(void);
GQS_API const char* gqs_parameter_name(int32_t index);
GQS_API const char* gqs_parameter_unit(int32_t index);

/* ---- Evaluations ------------------------------------------------------- */

/* State of one node of an evaluated grid. */
enum { GQS_NODE_INVALID = 0, GQS_NODE_MEASURED = 1, GQS_NODE_FILLED = 2 };

/*
 * One evaluation, written by gqs_evaluate() and gqs_evaluate_map(). The host
 * sets struct_size (`gqs_evaluation ev = {0}; ev.struct_size = sizeof ev;`);
 * everything else is the library's. Every array is allocated by the library and released only by
 * gqs_free_evaluation().
 */
typedef struct gqs_evaluation {
  uint64_t struct_size;    /* set by the host: sizeof(gqs_evaluation) as it compiled it, at least
                              GQS_EVALUATION_MINIMUM_SIZE */
  gq_result result;        /* Sa, Sq, Svr, the per-lag series and the residual heights of the
                              evaluated nodes (or kept points) only: no NaN, no invalid node */
  /* The evaluated grid (point-cloud grid path and maps; 0 / NULL on the variogram path). */
  uint64_t rows, columns;  /* of the evaluated grid */
  double dx_mm, dy_mm;     /* node spacing, millimetres */
  double x0_mm, y0_mm;     /* position of node (0, 0), millimetres: for a map, in the map's own
                              frame (node (r, c) of the input at c * dx_mm, r * dy_mm); for a cloud,
                              in the analysis frame (centred, rotated into the principal axes when
                              that form was removed); node (r, c) lies at x0_mm + c * dx_mm,
                              y0_mm + r * dy_mm */
  double* heights_mm;      /* rows * columns residual heights, millimetres, row-major (row r,
                              column c at r * columns + c); NaN at GQS_NODE_INVALID nodes */
  uint8_t* node_state;     /* rows * columns GQS_NODE_* states */
  /* What was evaluated. */
  int32_t area;            /* the area mode used: GQS_AREA_* */
  int32_t form;            /* the form removed: GQS_FORM_* (never GQS_FORM_DEFAULT) */
  uint64_t measured_count; /* evaluated nodes that were measured */
  uint64_t filled_count;   /* evaluated nodes set by the hole filling (rectangle mode) */
  uint64_t invalid_count;  /* nodes of the grid left out (not measured, or outside the evaluated
                              area) */
  double evaluated_fraction; /* the measured area evaluated, as a share of the scan's own measured
                                area: a map's valid pixels, a cloud's grid nodes that its surface
                                covers; 0 to 1 */
  /* Variogram path (0 / NULL on the grid path and for maps). */
  uint64_t distance_count; /* == result.height_count */
  double* distances_mm;    /* signed distance of each kept point to the reference surface,
                              millimetres; the same values as result.heights */
  double* positions_mm;    /* 3 * distance_count: x, y, z of each kept point's projection onto the
                              reference surface, millimetres, centred frame (the scan's centroid
                              at the origin, the scan's axes) */
  /* The parameter set of the evaluated nodes (NULL on the variogram path). Its Sa and Sq are the
     result's. */
  const gqs_parameters* parameters;
  /* Since 0.3: what the operators did and which surface was evaluated (0 where they do not apply). */
  uint64_t spike_count;    /* height maps: nodes made invalid as spikes (outliers) */
  uint64_t island_count;   /* height maps: nodes made invalid as islands (outliers) */
  uint64_t threshold_count;/* grid path and maps: nodes made invalid by the material-ratio threshold */
  uint64_t outlier_count;  /* point clouds: points removed by remove_outliers before the surface */
  int32_t align_rows;      /* height maps: the alignment applied, GQS_ALIGN_* */
  int32_t fast_axis;       /* ... along GQS_FAST_AXIS_X or GQS_FAST_AXIS_Y (0 when none was applied) */
  int32_t evaluated_surface; /* GQS_EVALUATED_SL (S- and L-filter, or no S-filter), GQS_EVALUATED_SF (no
                              L-filter); 0 on the variogram path */
  int32_t highpass_filter; /* the L-filter's kind, GQS_HIGHPASS_* (none when evaluated_surface is SF) */
  int32_t filter_iterations; /* GQS_HIGHPASS_ROBUST: the iterations it took; else 0 */
  int32_t reserved0;       /* 0 */
} gqs_evaluation;

/* Values of gqs_evaluation.evaluated_surface (ISO 25178-2's scale-limited surfaces). Since 0.3. */
enum { GQS_EVALUATED_SL = 1, GQS_EVALUATED_SF = 2 };

/* The smallest evaluation record a host may pass: the record of version 0.2. Fields beyond a
 * host's struct_size are not written. */
#define GQS_EVALUATION_MINIMUM_SIZE 224

/*
 * Evaluates a point cloud.
 *
 * points:     `count` records, millimetres; may be NULL only when count is 0. Copied.
 * options:    NULL for gqs_default_options(); else read under the struct_size rules.
 * evaluation: not NULL, struct_size set. On success it is filled and owns its arrays
 *             (result's three as gq_analyze_points; on the grid path heights_mm, node_state and
 *             parameters, on the variogram path distances_mm and positions_mm, each non-NULL
 *             even when empty); release with gqs_free_evaluation(). On failure after the
 *             argument checks every field after struct_size is zero.
 *
 * Area modes (options->area): GQS_AREA_RECTANGLE crops the grid to a complete
 * rectangle and fills the holes inside (with default form, measured_only 0 and
 * no callbacks, the record's `result` is bit for bit gq_analyze_points'); a
 * scan without such a rectangle fails (GQS_ERROR_GRID). GQS_AREA_MEASURED
 * evaluates every node the reconstructed surface covers: nothing is cropped
 * or filled, gaps and ragged borders stay GQS_NODE_INVALID.
 *
 * Returns 0 or 1 (gqs_last_error_code()). Thread safety: as gq_analyze_points(),
 * except that no file is written unless options->distance_file names one.
 */
GQS_API int32_t gqs_evaluate(const gq_point* points, uint64_t count, const gqs_options* options,
                             gqs_evaluation* evaluation);

/*
 * Evaluates a height map (an instrument raster) at its own spacing: the form
 * (options->form; default a least-squares plane over the valid nodes) is
 * removed, then the S- and L-filters (ISO 16610-61 Gaussians over the valid
 * nodes, weights renormalised at edges and gaps), then the parameters, Sa, Sq
 * and Svr over the valid nodes. base.resolution is not used (the spacing is
 * the map's); base.use_grid_path must be nonzero. options->area: measured (every
 * valid node; invalid ones stay invalid) or rectangle (the largest complete
 * rectangle, holes inside it filled). tiles and surface are not used.
 *
 * heights_mm: rows * columns heights, millimetres, row-major (row r at y = r * dy_mm,
 *             column c at x = c * dx_mm); not NULL. Read only; invalid nodes may hold anything.
 * valid:      rows * columns flags (nonzero = measured), or NULL: every finite height is
 *             valid. A NaN height is always invalid; an infinite valid height is an error.
 * rows, columns: at least 2 each.
 * dx_mm, dy_mm:  pixel spacing, millimetres; finite, > 0, not underflowing in metres.
 * evaluation: as gqs_evaluate(); result.input_count is the number of valid nodes.
 *
 * Returns 0 or 1 (gqs_last_error_code()). Thread-safe.
 */
GQS_API int32_t gqs_evaluate_map(const double* heights_mm, const uint8_t* valid, uint64_t rows,
                                 uint64_t columns, double dx_mm, double dy_mm, const gqs_options* options,
                                 gqs_evaluation* evaluation);

/*
 * Releases the arrays of an evaluation and zeroes every field after
 * struct_size. NULL is allowed and does nothing; a second call only zeroes it
 * again. Only for records filled by gqs_evaluate() or gqs_evaluate_map() (not
 * gq_free_result() on its `result`). Must not run while another thread still
 * reads the record.
 */
GQS_API void gqs_free_evaluation(gqs_evaluation* evaluation);

/*
 * The parameter set of a host-supplied height map, as it stands (no form
 * removal, no filter).
 *
 * heights_mm: rows * columns heights, millimetres from the reference plane,
 *             row-major; not NULL. Read only; invalid nodes may hold anything.
 * valid:      rows * columns flags (nonzero = valid), or NULL (every node valid).
 * rows, columns: at least 2 each.
 * dx_mm, dy_mm: node spacing along a row and down a column, millimetres; finite, > 0,
 *             and not so small that it underflows in metres.
 * options:    NULL for the defaults; only the parameter settings (and
 *             struct_size) are read.
 * parameters: not NULL, struct_size set by the host (at least 8 + 8 * 26); written up to
 *             it on success, zeroed after struct_size on failure after the NULL check.
 *
 * Returns 0 or 1 (gqs_last_error_code()). Thread-safe.
 */
GQS_API int32_t gqs_map_parameters(const double* heights_mm, const uint8_t* valid, uint64_t rows,
                                   uint64_t columns, double dx_mm, double dy_mm, const gqs_options* options,
                                   gqs_parameters* parameters);

/* ---- Point files read in parts ---------------------------------------- */

/*
 * A point file (text, PLY, PCD, LAS) evaluated as it is read: the points go
 * through the conditioning in chunks, and only the cloud thinned at the
 * resolution is held whole, so memory follows the thinned cloud, not the
 * file. The results are gqs_derive_options' and gqs_evaluate's for the file's
 * points as gqscan_read delivers them: the derivation's exactly, the
 * evaluation's to the rounding of each voxel's mean (the in-memory thinning
 * sums in single precision, this one in double). The variogram path
 * (base.use_grid_path 0) takes the points whole, as gqs_evaluate does, and
 * gives its results bit for bit; its memory follows the file.
 *
 * The file is read more than once: a first pass for the count, the bounds and
 * the centroid, then one for the thinning (and, when a scattered cloud's
 * resolution is derived, one more that holds the points for the
 * nearest-neighbour spacing). A regular file is opened again for each pass
 * and must not change meanwhile (GQS_ERROR_READ). Any other input (a pipe,
 * "-" for standard input) is read once, its points kept in an unnamed scratch
 * file (24 bytes a point) in the system's temporary folder.
 *
 * Typical use:
 *
 *     gqs_point_file* file = NULL;
 *     if (gqs_open_point_file("scan.ply", NULL, &file) != 0) { ... gqs_last_error() ... }
 *     gqs_options opts;
 *     gqs_default_options(&opts);
 *     gqs_evaluation ev = {0};
 *     ev.struct_size = sizeof ev;
 *     if (gqs_derive_file_options(file, 0, &opts, NULL) == 0 && gqs_evaluate_file(file, &opts, &ev) == 0) {
 *         ...
 *         gqs_free_evaluation(&ev);
 *     }
 *     gqs_close_point_file(file);
 *
 * Progress: each call that reads the file reports the share of its bytes read
 * through options->progress (stage "reading" for the first pass, then
 * "conditioning"); for a pipe the first pass reports only its end.
 *
 * Thread safety: a handle is used by one thread at a time; different handles
 * may be used on different threads at once.
 */
typedef struct gqs_point_file gqs_point_file;

/* What a point file holds, written by gqs_point_file_info(). */
typedef struct gqs_point_file_info {
  uint64_t struct_size;    /* set by the host: sizeof(gqs_point_file_info) as it compiled it */
  int32_t scanned;         /* 1 once the first pass ran (the counts and bounds below are set) */
  int32_t reserved0;       /* written 0 */
  uint64_t file_bytes;     /* the input's length, UINT64_MAX when unknown (a pipe) */
  uint64_t count;          /* points read (valid ones) */
  uint64_t invalid_count;  /* points left out, as gqscan_scan's invalid_count */
  double xmin_mm, xmax_mm, ymin_mm, ymax_mm, zmin_mm, zmax_mm; /* bounds of the points read */
  uint64_t columns, rows;  /* text height matrices: nodes per row and rows; else 0 */
  double dx_mm, dy_mm;     /* text height matrices: node spacing; else 0 */
  char format[16];         /* NUL-terminated: "text", "ply", "pcd", "las" */
  char source_unit[8];     /* NUL-terminated: as gqscan_scan's source_unit */
} gqs_point_file_info;

/*
 * Opens the point file `path` ("-": standard input) and reads its header.
 * read_options: NULL for the defaults, else read as gqscan_read() reads them.
 * file:         not NULL; receives the handle (NULL on failure). The handle
 *               owns the open file until gqs_close_point_file().
 * Returns 0 or 1: GQS_ERROR_READ for a file that cannot be opened or whose
 * header cannot be used, GQS_ERROR_ARGUMENT for NULL arguments and for a
 * height map format (X3P and the instrument rasters: read those with
 * gqscan_read() and evaluate them with gqs_evaluate_map()). Thread-safe.
 */
GQS_API int32_t gqs_open_point_file(const char* path, const gqscan_read_options* read_options,
                                    gqs_point_file** file);

/*
 * Writes what is known of the file into *info, up to info->struct_size (at
 * least 8; bytes beyond this version's record are zeroed). Before the first
 * pass only file_bytes, format and source_unit are set.
 * Returns 0 or 1 (GQS_ERROR_ARGUMENT).
 */
GQS_API int32_t gqs_get_point_file_info(const gqs_point_file* file, gqs_point_file_info* info);

/*
 * gqs_derive_options() for the file's points (a text height matrix's with its
 * node spacing as the raster spacing). Arguments and results as there; the
 * first pass runs unless it ran, and its progress goes to options->progress.
 */
GQS_API int32_t gqs_derive_file_options(gqs_point_file* file, uint32_t given, gqs_options* options,
                                        uint32_t* derived);

/*
 * gqs_evaluate() for the file's points: arguments, record and ownership as
 * there; result.input_count is the number of points read. May be called more
 * than once (each call reads the file again).
 */
GQS_API int32_t gqs_evaluate_file(gqs_point_file* file, const gqs_options* options, gqs_evaluation* evaluation);

/* Closes the file and releases the handle; NULL does nothing. */
GQS_API void gqs_close_point_file(gqs_point_file* file);

/* ---- Options fitted to the scan --------------------------------------- */

/* Bits of the derivation's `given` and `*derived`: one per option it can derive. */
enum {
  GQS_GIVEN_RESOLUTION = 1,
  GQS_GIVEN_LOWPASS_CUTOFF = 2,
  GQS_GIVEN_HIGHPASS_CUTOFF = 4,
  GQS_GIVEN_LAG_WIDTH = 8,
  GQS_GIVEN_LAG_COUNT = 16,
  GQS_GIVEN_MESH_LEAF_SIZE = 32,
  GQS_GIVEN_REMESH_EDGE_LENGTH = 64,
  GQS_GIVEN_AREA = 128,
  GQS_GIVEN_OUTLIERS = 256,     /* since 0.3 */
  GQS_GIVEN_ALIGN_ROWS = 512    /* since 0.3 */
};

/*
 * Options that fit a point cloud. The options whose bits are set in `given`
 * are the user's and are kept as they are; the others are derived from the
 * scan and written into *options. The rules (gqs_option_info's `derivation`
 * gives each in one line):
 *   - a raster's points (raster spacing given) and height maps: the
 *     resolution is the larger pixel spacing (every pixel kept); the S-filter
 *     the smallest of 1, 2, 2.5, 5, 8 x 10^k that is at least three times it;
 *     the L-filter the smallest of ..., 0.025, 0.08, 0.25, 0.8, 2.5, 8 mm, ...
 *     that is at least 25 x the S-filter. Neither depends on the field of
 *     view, so a scan and a part of it get the same cut-offs; a warning says
 *     when the L-filter does not fit twice into the measured area's shorter
 *     side;
 *   - a scattered cloud (raster spacing 0), measured in its principal-axis
 *     frame when the form removed is the principal axes (the default), else in
 *     x and y: the L-filter cut-off is the largest of ..., 0.025, 0.08, 0.25,
 *     0.8, 2.5, 8 mm that fits twice into the scan's shorter side s, at most
 *     8 mm; the S-filter a tenth of it (when only one is given, the other
 *     follows it by that ratio); the resolution the larger of the median
 *     nearest-neighbour spacing in that plane and S / 4;
 *   - a cut-off given as none (+infinity) leaves the other to the rules above;
 *   - lag_width the resolution; lag_count 10, fewer when the lags would reach
 *     beyond s / 4; mesh_leaf_size and remesh_edge_length 5 x the resolution;
 *   - area: GQS_AREA_MEASURED;
 *   - outliers and align_rows: GQS_OUTLIERS_NONE and GQS_ALIGN_NONE (the map
 *     operators act on height maps only; see gqs_derive_map_options).
 * The other settings are not touched.
 *
 * points:      `count` records, millimetres, at least 2 and not all at one place
 *              in the plane; not NULL. Read only.
 * raster_dx_mm, raster_dy_mm: the pixel spacing when the points are a raster's,
 *              both finite and > 0, or both 0 for a scattered cloud.
 * given:       GQS_GIVEN_* bits; other bits are an error.
 * options:     not NULL; read and written under the struct_size rules.
 * derived:     may be NULL; else receives the bits of the derived options.
 *
 * Returns 0 or 1; fails, among others, when the S-filter cut-off is at or
 * above the L-filter one (GQS_ERROR_CUTOFFS, naming both). Nothing is written
 * on failure. On success gqs_last_warnings() holds the warnings.
 * Thread-safe; the cost is a nearest-neighbour query for at most about 20000
 * points of a scattered cloud.
 */
GQS_API int32_t gqs_derive_options(const gq_point* points, uint64_t count, double raster_dx_mm,
                                   double raster_dy_mm, uint32_t given, gqs_options* options,
                                   uint32_t* derived);

/*
 * Options that fit a height map, for gqs_evaluate_map(): the raster rules of
 * gqs_derive_options() with the measured area's shorter side (the bounding
 * box of the valid nodes) as s; outliers GQS_OUTLIERS_AUTO; align_rows
 * GQS_ALIGN_MEDIAN_DIFFERENCE when options->fast_axis is known (the scan file
 * said it: an AFM scan, whose lines carry offsets), else GQS_ALIGN_NONE.
 * Arguments as gqs_evaluate_map() and gqs_derive_options().
 */
GQS_API int32_t gqs_derive_map_options(const double* heights_mm, const uint8_t* valid, uint64_t rows,
                                       uint64_t columns, double dx_mm, double dy_mm, uint32_t given,
                                       gqs_options* options, uint32_t* derived);

/*
 * The warnings of the calling thread's last successful derivation or
 * evaluation, one per line, each ending in a newline; "" when there were none:
 * a cut-off longer than the scan's (measured area's) shorter side, a band
 * narrower than 5:1, a resolution coarser than a tenth of the side, lags
 * reaching beyond it, less than half of the measured area evaluated. Owned by
 * the library, valid until the next derivation or evaluation on the same
 * thread; do not free it.
 */
GQS_API const char* gqs_last_warnings(void);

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

GQS_STATIC_ASSERT(sizeof(gqs_options) == 320, options_size);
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
GQS_STATIC_ASSERT(offsetof(gqs_options, area) == 208, options_area);
GQS_STATIC_ASSERT(offsetof(gqs_options, form) == 212, options_form);
GQS_STATIC_ASSERT(offsetof(gqs_options, form_degree) == 216, options_form_degree);
GQS_STATIC_ASSERT(offsetof(gqs_options, reserved1) == 220, options_reserved1);
GQS_STATIC_ASSERT(offsetof(gqs_options, trace) == 224, options_trace);
GQS_STATIC_ASSERT(offsetof(gqs_options, trace_context) == 232, options_trace_context);
GQS_STATIC_ASSERT(offsetof(gqs_options, progress) == 240, options_progress);
GQS_STATIC_ASSERT(offsetof(gqs_options, progress_context) == 248, options_progress_context);
GQS_STATIC_ASSERT(offsetof(gqs_options, distance_file) == 256, options_distance_file);
GQS_STATIC_ASSERT(offsetof(gqs_options, outliers) == 264, options_outliers);
GQS_STATIC_ASSERT(offsetof(gqs_options, align_rows) == 268, options_align_rows);
GQS_STATIC_ASSERT(offsetof(gqs_options, spike_threshold) == 272, options_spike_threshold);
GQS_STATIC_ASSERT(offsetof(gqs_options, island_percent) == 280, options_island_percent);
GQS_STATIC_ASSERT(offsetof(gqs_options, threshold_low_percent) == 288, options_threshold_low_percent);
GQS_STATIC_ASSERT(offsetof(gqs_options, threshold_high_percent) == 296, options_threshold_high_percent);
GQS_STATIC_ASSERT(offsetof(gqs_options, align_degree) == 304, options_align_degree);
GQS_STATIC_ASSERT(offsetof(gqs_options, fast_axis) == 308, options_fast_axis);
GQS_STATIC_ASSERT(offsetof(gqs_options, highpass_filter) == 312, options_highpass_filter);
GQS_STATIC_ASSERT(offsetof(gqs_options, reserved2) == 316, options_reserved2);

GQS_STATIC_ASSERT(sizeof(gqs_option_info) == 104, option_info_size);
GQS_STATIC_ASSERT(offsetof(gqs_option_info, name) == 8, option_info_name);
GQS_STATIC_ASSERT(offsetof(gqs_option_info, kind) == 32, option_info_kind);
GQS_STATIC_ASSERT(offsetof(gqs_option_info, minimum) == 40, option_info_minimum);
GQS_STATIC_ASSERT(offsetof(gqs_option_info, default_value) == 64, option_info_default_value);
GQS_STATIC_ASSERT(offsetof(gqs_option_info, derivation) == 88, option_info_derivation);
GQS_STATIC_ASSERT(offsetof(gqs_option_info, accepts_none) == 96, option_info_accepts_none);

GQS_STATIC_ASSERT(sizeof(gqs_parameters) == 8 + GQS_PARAMETER_COUNT * 8, parameters_size);
GQS_STATIC_ASSERT(offsetof(gqs_parameters, sa) == 8, parameters_sa);
GQS_STATIC_ASSERT(offsetof(gqs_parameters, std) == 8 + 11 * 8, parameters_std);
GQS_STATIC_ASSERT(offsetof(gqs_parameters, vm) == 8 + 15 * 8, parameters_vm);
GQS_STATIC_ASSERT(offsetof(gqs_parameters, smr2) == 8 + 25 * 8, parameters_smr2);

GQS_STATIC_ASSERT(sizeof(gqs_evaluation) == 280, evaluation_size);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, struct_size) == 0, evaluation_struct_size);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, result) == 8, evaluation_result);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, rows) == 88, evaluation_rows);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, columns) == 96, evaluation_columns);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, dx_mm) == 104, evaluation_dx_mm);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, dy_mm) == 112, evaluation_dy_mm);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, x0_mm) == 120, evaluation_x0_mm);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, y0_mm) == 128, evaluation_y0_mm);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, heights_mm) == 136, evaluation_heights_mm);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, node_state) == 144, evaluation_node_state);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, area) == 152, evaluation_area);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, form) == 156, evaluation_form);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, measured_count) == 160, evaluation_measured_count);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, filled_count) == 168, evaluation_filled_count);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, invalid_count) == 176, evaluation_invalid_count);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, evaluated_fraction) == 184, evaluation_evaluated_fraction);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, distance_count) == 192, evaluation_distance_count);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, distances_mm) == 200, evaluation_distances_mm);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, positions_mm) == 208, evaluation_positions_mm);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, parameters) == 216, evaluation_parameters);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, spike_count) == GQS_EVALUATION_MINIMUM_SIZE, evaluation_spike_count);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, island_count) == 232, evaluation_island_count);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, threshold_count) == 240, evaluation_threshold_count);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, outlier_count) == 248, evaluation_outlier_count);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, align_rows) == 256, evaluation_align_rows);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, fast_axis) == 260, evaluation_fast_axis);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, evaluated_surface) == 264, evaluation_evaluated_surface);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, highpass_filter) == 268, evaluation_highpass_filter);
GQS_STATIC_ASSERT(offsetof(gqs_evaluation, filter_iterations) == 272, evaluation_filter_iterations);

GQS_STATIC_ASSERT(sizeof(gqs_point_file_info) == 144, point_file_info_size);
GQS_STATIC_ASSERT(offsetof(gqs_point_file_info, file_bytes) == 16, point_file_info_file_bytes);
GQS_STATIC_ASSERT(offsetof(gqs_point_file_info, xmin_mm) == 40, point_file_info_xmin_mm);
GQS_STATIC_ASSERT(offsetof(gqs_point_file_info, columns) == 88, point_file_info_columns);
GQS_STATIC_ASSERT(offsetof(gqs_point_file_info, format) == 120, point_file_info_format);
GQS_STATIC_ASSERT(offsetof(gqs_point_file_info, source_unit) == 136, point_file_info_source_unit);

#undef GQS_STATIC_ASSERT

#endif /* GRANIQ_SURFACE_H */
