"""Reading scan files with the CLI's own readers (libgraniq_scan)."""

import ctypes
import dataclasses
import os

import numpy as np

from . import _library


class ScanFileError(OSError):
    """A scan file cannot be opened, read or understood; str() names the file and the cause."""


@dataclasses.dataclass(frozen=True)
class Scan:
    points: np.ndarray   # (N, 3) x, y, z in millimetres
    invalid_count: int   # points the file marks as not measured, left out of `points`


def read_scan(path):
    """Reads a scan file: .pcd, .ply, .x3p, or text "x y z" in millimetres (an optional
    header line of column names is skipped). X3P lengths (metres) are converted."""
    lib = _library.scan_reader()
    points = ctypes.POINTER(_library.Point)()
    count = ctypes.c_uint64()
    invalid = ctypes.c_uint64()
    if lib.gqscan_read(os.fsencode(path), ctypes.byref(points), ctypes.byref(count),
                       ctypes.byref(invalid)) != 0:
        raise ScanFileError(lib.gqscan_last_error().decode("utf-8", errors="replace"))
    try:
        if count.value == 0:
            array = np.empty((0, 3))
        else:
            flat = ctypes.cast(points, ctypes.POINTER(ctypes.c_double))
            array = np.ctypeslib.as_array(flat, shape=(count.value, 3)).copy()
    finally:
        lib.gqscan_free(points)
    return Scan(points=array, invalid_count=invalid.value)
