"""Loading the native libraries and the records of their C interface."""

import ctypes
import ctypes.util
import os
import threading

# The version of the C interface these records describe.
VERSION = "0.1.0"
_SONAME_MAJOR = "0"


class Point(ctypes.Structure):
    _fields_ = [("x", ctypes.c_double), ("y", ctypes.c_double), ("z", ctypes.c_double)]


class ScanReadOptions(ctypes.Structure):
    _fields_ = [("struct_size", ctypes.c_uint64), ("matrix_spacing_mm", ctypes.c_double)]


class ScanRecord(ctypes.Structure):
    _fields_ = [
        ("points", ctypes.POINTER(Point)),
        ("count", ctypes.c_uint64),
        ("invalid_count", ctypes.c_uint64),
        ("columns", ctypes.c_uint64),
        ("rows", ctypes.c_uint64),
        ("dx_mm", ctypes.c_double),
        ("dy_mm", ctypes.c_double),
        ("format", ctypes.c_char * 16),
        ("channel", ctypes.c_char * 64),
    ]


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


class LibraryNotFound(OSError):
    """The native library could not be loaded; the message lists where it was looked for."""


def _package_dir():
    return os.path.dirname(os.path.abspath(__file__))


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
    try:
        from . import _installed  # written by cmake --install
        found.append(("the installed tree", os.path.join(_installed.LIBDIR, file_name)))
    except ImportError:
        pass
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


_lock = threading.Lock()
_native = None
_native_path = None
_scan = None


def native():
    """libgraniq_native, loaded once: GRANIQ_LIBRARY, else next to the package, else the
    installed tree's library folder, else the system."""
    global _native, _native_path
    with _lock:
        if _native is None:
            lib, path = _load("GRANIQ_LIBRARY", "graniq_native")
            lib.gq_analyze_points.argtypes = [ctypes.POINTER(Point), ctypes.c_uint64,
                                              ctypes.POINTER(Options), ctypes.POINTER(Result)]
            lib.gq_analyze_points.restype = ctypes.c_int32
            lib.gq_free_result.argtypes = [ctypes.POINTER(Result)]
            lib.gq_free_result.restype = None
            lib.gq_last_error.argtypes = []
            lib.gq_last_error.restype = ctypes.c_char_p
            _native, _native_path = lib, path
        return _native


def scan_reader():
    """libgraniq_scan (the CLI's file readers): GRANIQ_SCAN_LIBRARY, else beside libgraniq_native,
    else next to the package, else the system."""
    global _scan
    native()
    with _lock:
        if _scan is None:
            beside = _native_path if os.sep in _native_path else None
            lib, _ = _load("GRANIQ_SCAN_LIBRARY", "graniq_scan", beside)
            lib.gqscan_default_read_options.argtypes = [ctypes.POINTER(ScanReadOptions)]
            lib.gqscan_default_read_options.restype = None
            lib.gqscan_read.argtypes = [ctypes.c_char_p, ctypes.POINTER(ScanReadOptions),
                                        ctypes.POINTER(ScanRecord)]
            lib.gqscan_read.restype = ctypes.c_int32
            lib.gqscan_free.argtypes = [ctypes.POINTER(ScanRecord)]
            lib.gqscan_free.restype = None
            lib.gqscan_last_error.argtypes = []
            lib.gqscan_last_error.restype = ctypes.c_char_p
            _scan = lib
        return _scan
