"""Loading the native libraries and the records of their C interfaces.

Three libraries, one prefix: libgraniq_native (the analysis, gq_), its companion
libgraniq_surface (extensible options, the evaluated surface and the parameter
set, gqs_) and libgraniq_scan (the scan file readers, gqscan_).
"""

import ctypes
import os
import threading

try:
    from ._version import VERSION  # written by the build
except ImportError:  # the source tree, never built
    VERSION = "0+unknown"
_SONAME_MAJOR = VERSION.split(".")[0] if VERSION[0].isdigit() else "0"

class Point(ctypes.Structure):
    _fields_ = [("x", ctypes.c_double), ("y", ctypes.c_double), ("z", ctypes.c_double)]


class Options(ctypes.Structure):
    _fields_ = [
        ("resolution", ctypes.c_double),
        ("mesh_leaf_size", ctypes.c_double),
        ("remesh_edge_length", ctypes.c_double),
        ("lag_count", ctypes.c_int32),
        ("padding0", ctypes.c_int32),
        ("lag_width", ctypes.c_double),
        ("highpass_cutoff", ctypes.c_double),
        ("lowpass_cutoff", ctypes.c_double),
        ("remove_outliers", ctypes.c_int32),
        ("reserved", ctypes.c_uint8 * 12),
        ("use_grid_path", ctypes.c_int32),
        ("padding1", ctypes.c_int32),
    ]


class Result(ctypes.Structure):
    _fields_ = [
        ("sa", ctypes.c_double),
        ("sq", ctypes.c_double),
        ("svr", ctypes.c_double),
        ("input_count", ctypes.c_uint64),
        ("point_count", ctypes.c_uint64),
        ("lag_count", ctypes.c_uint64),
        ("lag_values", ctypes.POINTER(ctypes.c_double)),
        ("lag_flags", ctypes.POINTER(ctypes.c_int64)),
        ("height_count", ctypes.c_uint64),
        ("heights", ctypes.POINTER(ctypes.c_double)),
    ]


assert ctypes.sizeof(Point) == 24 and ctypes.sizeof(Options) == 80 and ctypes.sizeof(Result) == 80


class ReadOptions(ctypes.Structure):
    _fields_ = [("struct_size", ctypes.c_uint64), ("matrix_spacing_mm", ctypes.c_double),
                ("channel", ctypes.c_char_p)]


class ChannelRecord(ctypes.Structure):
    _fields_ = [
        ("struct_size", ctypes.c_uint64),
        ("name", ctypes.c_char * 64),
        ("unit", ctypes.c_char * 16),
        ("kind", ctypes.c_char * 8),
    ]


class ScanRecord(ctypes.Structure):
    _fields_ = [
        ("struct_size", ctypes.c_uint64),
        ("points", ctypes.POINTER(Point)),
        ("count", ctypes.c_uint64),
        ("invalid_count", ctypes.c_uint64),
        ("columns", ctypes.c_uint64),
        ("rows", ctypes.c_uint64),
        ("dx_mm", ctypes.c_double),
        ("dy_mm", ctypes.c_double),
        ("format", ctypes.c_char * 16),
        ("channel", ctypes.c_char * 64),
        ("source_unit", ctypes.c_char * 8),
        ("heights_mm", ctypes.POINTER(ctypes.c_double)),
        ("channels", ctypes.POINTER(ChannelRecord)),
        ("channel_count", ctypes.c_uint64),
        ("channel_index", ctypes.c_uint64),
        ("calibration_date", ctypes.c_char * 40),
        ("fast_axis", ctypes.c_int32),
        ("reserved0", ctypes.c_int32),
    ]


assert ctypes.sizeof(ReadOptions) == 24 and ctypes.sizeof(ScanRecord) == 232 and ctypes.sizeof(ChannelRecord) == 96

# gqscan_scan.fast_axis (and gqs_options.fast_axis): the names of the option table's values
FAST_AXES = ("unknown", "x", "y")


class LibraryNotFound(OSError):
    """A native library could not be loaded; the message lists where it was looked for."""


def _package_dir():
    return os.path.dirname(os.path.abspath(__file__))


def _installed_dir(name):
    try:
        from . import _installed  # written by cmake --install
    except ImportError:
        return None
    return getattr(_installed, name, None)


def _candidates(env_var, stem, beside=None):
    """Where to look for lib<stem>.so, in order, as (description, path-or-name)."""
    file_name = "lib%s.so" % stem
    found = []
    explicit = os.environ.get(env_var)
    if explicit:
        # An explicit choice is the only one tried: a silent fallback would hide a typo.
        return [("%s=%s" % (env_var, explicit), explicit)]
    if beside:
        found.append(("beside %s" % beside, os.path.join(os.path.dirname(beside), file_name)))
    found.append(("next to the package", os.path.join(_package_dir(), file_name)))
    libdir = _installed_dir("LIBDIR")
    if libdir:
        found.append(("the installed tree", os.path.join(libdir, file_name)))
    found.append(("the system's library path", "%s.%s" % (file_name, _SONAME_MAJOR)))
    return found


def _load(env_var, stem, beside=None):
    tried = []
    for description, target in _candidates(env_var, stem, beside):
        if os.sep in target and not os.path.exists(target):
            tried.append("%s (%s: no such file)" % (description, target))
            continue
        try:
            return ctypes.CDLL(target), target
        except OSError as error:
            tried.append("%s (%s: %s)" % (description, target, error))
    raise LibraryNotFound(
        "cannot load lib%s.so; looked at: %s. Set %s to the library's path."
        % (stem, "; ".join(tried), env_var))


def _declare(lib, name, restype, *argtypes):
    function = getattr(lib, name)
    function.restype = restype
    function.argtypes = list(argtypes)


_lock = threading.Lock()
_loaded = {}


def _library(key, env_var, stem, declare):
    """lib<stem>, loaded once: env_var, else beside libgraniq_native, else next to the
    package, else the installed tree's library folder, else the system."""
    beside = None
    if key != "native":
        path = native_path()
        beside = path if os.sep in path else None
    with _lock:
        if key not in _loaded:
            lib, path = _load(env_var, stem, beside)
            declare(lib)
            _loaded[key] = (lib, path)
        return _loaded[key][0]


def _declare_native(lib):
    _declare(lib, "gq_analyze_points", ctypes.c_int32, ctypes.POINTER(Point), ctypes.c_uint64,
             ctypes.POINTER(Options), ctypes.POINTER(Result))
    _declare(lib, "gq_free_result", None, ctypes.POINTER(Result))
    _declare(lib, "gq_last_error", ctypes.c_char_p)


def native():
    """libgraniq_native: GRANIQ_LIBRARY, else next to the package, else the installed tree, else the system."""
    return _library("native", "GRANIQ_LIBRARY", "graniq_native", _declare_native)


def native_path():
    native()
    return _loaded["native"][1]


def _declare_scan(lib):
    _declare(lib, "gqscan_read", ctypes.c_int32, ctypes.c_char_p, ctypes.POINTER(ReadOptions),
             ctypes.POINTER(ScanRecord))
    _declare(lib, "gqscan_free", None, ctypes.POINTER(ScanRecord))
    _declare(lib, "gqscan_last_error", ctypes.c_char_p)
    _declare(lib, "gqscan_default_read_options", None, ctypes.POINTER(ReadOptions))
    _declare(lib, "gqscan_is_scan_file_name", ctypes.c_int32, ctypes.c_char_p)
    _declare(lib, "gqscan_supported_formats", ctypes.c_char_p)
    _declare(lib, "gqscan_write_x3p", ctypes.c_int32, ctypes.c_char_p, ctypes.POINTER(ctypes.c_double),
             ctypes.c_uint64, ctypes.c_uint64, ctypes.c_double, ctypes.c_double)


def scan_reader():
    """libgraniq_scan (the scan file readers): GRANIQ_SCAN_LIBRARY, else beside libgraniq_native, ..."""
    return _library("scan", "GRANIQ_SCAN_LIBRARY", "graniq_scan", _declare_scan)


_PARAMETER_FIELDS = ("sa", "sq", "sp", "sv", "sz", "ssk", "sku", "sdq", "sdr", "sal", "str", "std", "smr", "smc",
                     "sxp", "vm", "vv", "vmp", "vmc", "vvc", "vvv", "sk", "spk", "svk", "smr1", "smr2")

# gqs_trace_fn and gqs_progress_fn.
TRACE_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int32, ctypes.c_char_p)
PROGRESS_FN = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_double)


class SurfaceOptions(ctypes.Structure):
    """gqs_options. Options are set by name through gqs_set_option, never by field here:
    the option table (gqs_option_info_at) is the one place that knows them."""
    _fields_ = [
        ("struct_size", ctypes.c_uint64),
        ("base", Options),
        ("measured_only", ctypes.c_int32),
        ("reserved0", ctypes.c_int32),
        ("settings", ctypes.c_double * 13),  # smr_c_um .. autocorrelation_threshold
        ("tiles", ctypes.c_int32),
        ("surface", ctypes.c_int32),
        ("area", ctypes.c_int32),
        ("form", ctypes.c_int32),
        ("form_degree", ctypes.c_int32),
        ("reserved1", ctypes.c_int32),
        ("trace", TRACE_FN),
        ("trace_context", ctypes.c_void_p),
        ("progress", PROGRESS_FN),
        ("progress_context", ctypes.c_void_p),
        ("distance_file", ctypes.c_char_p),
        ("outliers", ctypes.c_int32),
        ("align_rows", ctypes.c_int32),
        ("operator_settings", ctypes.c_double * 4),  # spike_threshold .. threshold_high_percent
        ("align_degree", ctypes.c_int32),
        ("fast_axis", ctypes.c_int32),
        ("highpass_filter", ctypes.c_int32),
        ("reserved2", ctypes.c_int32),
    ]


class OptionInfo(ctypes.Structure):
    _fields_ = [
        ("struct_size", ctypes.c_uint64),
        ("name", ctypes.c_char_p),
        ("flag", ctypes.c_char_p),
        ("unit", ctypes.c_char_p),
        ("kind", ctypes.c_int32),
        ("given_bit", ctypes.c_uint32),
        ("minimum", ctypes.c_double),
        ("maximum", ctypes.c_double),
        ("minimum_excluded", ctypes.c_int32),
        ("maximum_excluded", ctypes.c_int32),
        ("default_value", ctypes.c_double),
        ("values", ctypes.c_char_p),
        ("help", ctypes.c_char_p),
        ("derivation", ctypes.c_char_p),
        ("accepts_none", ctypes.c_int32),
        ("reserved0", ctypes.c_int32),
    ]


class Parameters(ctypes.Structure):
    _fields_ = [("struct_size", ctypes.c_uint64)] + [(name, ctypes.c_double) for name in _PARAMETER_FIELDS]


class Evaluation(ctypes.Structure):
    _fields_ = [
        ("struct_size", ctypes.c_uint64),
        ("result", Result),
        ("rows", ctypes.c_uint64),
        ("columns", ctypes.c_uint64),
        ("dx_mm", ctypes.c_double),
        ("dy_mm", ctypes.c_double),
        ("x0_mm", ctypes.c_double),
        ("y0_mm", ctypes.c_double),
        ("heights_mm", ctypes.POINTER(ctypes.c_double)),
        ("node_state", ctypes.POINTER(ctypes.c_uint8)),
        ("area", ctypes.c_int32),
        ("form", ctypes.c_int32),
        ("measured_count", ctypes.c_uint64),
        ("filled_count", ctypes.c_uint64),
        ("invalid_count", ctypes.c_uint64),
        ("evaluated_fraction", ctypes.c_double),
        ("distance_count", ctypes.c_uint64),
        ("distances_mm", ctypes.POINTER(ctypes.c_double)),
        ("positions_mm", ctypes.POINTER(ctypes.c_double)),
        ("parameters", ctypes.POINTER(Parameters)),
        ("spike_count", ctypes.c_uint64),
        ("island_count", ctypes.c_uint64),
        ("threshold_count", ctypes.c_uint64),
        ("outlier_count", ctypes.c_uint64),
        ("align_rows", ctypes.c_int32),
        ("fast_axis", ctypes.c_int32),
        ("evaluated_surface", ctypes.c_int32),
        ("highpass_filter", ctypes.c_int32),
        ("filter_iterations", ctypes.c_int32),
        ("reserved0", ctypes.c_int32),
    ]


assert ctypes.sizeof(SurfaceOptions) == 320 and ctypes.sizeof(Evaluation) == 280
assert ctypes.sizeof(OptionInfo) == 104 and ctypes.sizeof(Parameters) == 216

# gqs_option_info.kind
(OPTION_LENGTH, OPTION_COUNT, OPTION_PERCENT, OPTION_NUMBER, OPTION_SWITCH, OPTION_FLAG, OPTION_PATH,
 OPTION_RANGE) = range(1, 9)

# gqs_evaluation.evaluated_surface
EVALUATED_SURFACES = {1: "S-L", 2: "S-F"}


class PointFileInfo(ctypes.Structure):
    _fields_ = [("struct_size", ctypes.c_uint64), ("scanned", ctypes.c_int32), ("reserved0", ctypes.c_int32),
                ("file_bytes", ctypes.c_uint64), ("count", ctypes.c_uint64), ("invalid_count", ctypes.c_uint64),
                ("xmin_mm", ctypes.c_double), ("xmax_mm", ctypes.c_double), ("ymin_mm", ctypes.c_double),
                ("ymax_mm", ctypes.c_double), ("zmin_mm", ctypes.c_double), ("zmax_mm", ctypes.c_double),
                ("columns", ctypes.c_uint64), ("rows", ctypes.c_uint64), ("dx_mm", ctypes.c_double),
                ("dy_mm", ctypes.c_double), ("format", ctypes.c_char * 16), ("source_unit", ctypes.c_char * 8)]


assert ctypes.sizeof(PointFileInfo) == 144


def _declare_surface(lib):
    _declare(lib, "gqs_version_string", ctypes.c_char_p)
    _declare(lib, "gqs_default_options_sized", None, ctypes.POINTER(SurfaceOptions), ctypes.c_uint64)
    _declare(lib, "gqs_option_count", ctypes.c_int32)
    _declare(lib, "gqs_option_info_at", ctypes.POINTER(OptionInfo), ctypes.c_int32)
    _declare(lib, "gqs_set_option", ctypes.c_int32, ctypes.POINTER(SurfaceOptions), ctypes.c_char_p, ctypes.c_char_p)
    _declare(lib, "gqs_get_option", ctypes.c_int32, ctypes.POINTER(SurfaceOptions), ctypes.c_char_p,
             ctypes.POINTER(ctypes.c_double), ctypes.POINTER(ctypes.c_char_p))
    _declare(lib, "gqs_get_option_range", ctypes.c_int32, ctypes.POINTER(SurfaceOptions), ctypes.c_char_p,
             ctypes.POINTER(ctypes.c_double), ctypes.POINTER(ctypes.c_double))
    _declare(lib, "gqs_evaluate", ctypes.c_int32, ctypes.POINTER(Point), ctypes.c_uint64,
             ctypes.POINTER(SurfaceOptions), ctypes.POINTER(Evaluation))
    _declare(lib, "gqs_evaluate_map", ctypes.c_int32, ctypes.POINTER(ctypes.c_double), ctypes.POINTER(ctypes.c_uint8),
             ctypes.c_uint64, ctypes.c_uint64, ctypes.c_double, ctypes.c_double, ctypes.POINTER(SurfaceOptions),
             ctypes.POINTER(Evaluation))
    _declare(lib, "gqs_free_evaluation", None, ctypes.POINTER(Evaluation))
    _declare(lib, "gqs_map_parameters", ctypes.c_int32, ctypes.POINTER(ctypes.c_double),
             ctypes.POINTER(ctypes.c_uint8), ctypes.c_uint64, ctypes.c_uint64, ctypes.c_double, ctypes.c_double,
             ctypes.POINTER(SurfaceOptions), ctypes.POINTER(Parameters))
    _declare(lib, "gqs_last_error", ctypes.c_char_p)
    _declare(lib, "gqs_last_error_code", ctypes.c_int32)
    _declare(lib, "gqs_error_name", ctypes.c_char_p, ctypes.c_int32)
    _declare(lib, "gqs_explain_error", ctypes.c_char_p, ctypes.c_int32)
    _declare(lib, "gqs_derive_options", ctypes.c_int32, ctypes.POINTER(Point), ctypes.c_uint64, ctypes.c_double,
             ctypes.c_double, ctypes.c_uint32, ctypes.POINTER(SurfaceOptions), ctypes.POINTER(ctypes.c_uint32))
    _declare(lib, "gqs_derive_map_options", ctypes.c_int32, ctypes.POINTER(ctypes.c_double),
             ctypes.POINTER(ctypes.c_uint8), ctypes.c_uint64, ctypes.c_uint64, ctypes.c_double, ctypes.c_double,
             ctypes.c_uint32, ctypes.POINTER(SurfaceOptions), ctypes.POINTER(ctypes.c_uint32))
    _declare(lib, "gqs_last_warnings", ctypes.c_char_p)
    _declare(lib, "gqs_open_point_file", ctypes.c_int32, ctypes.c_char_p, ctypes.POINTER(ReadOptions),
             ctypes.POINTER(ctypes.c_void_p))
    _declare(lib, "gqs_get_point_file_info", ctypes.c_int32, ctypes.c_void_p, ctypes.POINTER(PointFileInfo))
    _declare(lib, "gqs_derive_file_options", ctypes.c_int32, ctypes.c_void_p, ctypes.c_uint32,
             ctypes.POINTER(SurfaceOptions), ctypes.POINTER(ctypes.c_uint32))
    _declare(lib, "gqs_evaluate_file", ctypes.c_int32, ctypes.c_void_p, ctypes.POINTER(SurfaceOptions),
             ctypes.POINTER(Evaluation))
    _declare(lib, "gqs_close_point_file", None, ctypes.c_void_p)
    _declare(lib, "gqs_parameter_count", ctypes.c_int32)
    _declare(lib, "gqs_parameter_name", ctypes.c_char_p, ctypes.c_int32)
    _declare(lib, "gqs_parameter_unit", ctypes.c_char_p, ctypes.c_int32)


def surface():
    """libgraniq_surface (the companion interface): GRANIQ_SURFACE_LIBRARY, else beside
    libgraniq_native, else next to the package, else the installed tree, else the system."""
    return _library("surface", "GRANIQ_SURFACE_LIBRARY", "graniq_surface", _declare_surface)


def option_table():
    """The library's option table: a list of dicts (name, flag, unit, kind, given_bit, minimum,
    maximum, default, values, help, derivation, accepts_none), in the library's order."""
    lib = surface()
    table = []
    for i in range(lib.gqs_option_count()):
        info = lib.gqs_option_info_at(i).contents
        text = lambda b: b.decode("utf-8")  # noqa: E731
        table.append(dict(name=text(info.name), flag=text(info.flag), unit=text(info.unit), kind=info.kind,
                          given_bit=info.given_bit, minimum=info.minimum, maximum=info.maximum,
                          default=info.default_value,
                          values=tuple(v for v in text(info.values).split("|") if v),
                          help=text(info.help), derivation=text(info.derivation),
                          accepts_none=bool(info.accepts_none)))
    return table
