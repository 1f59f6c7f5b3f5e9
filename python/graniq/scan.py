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
    columns: int = 0     # raster columns (along x); 0 for a scattered cloud
    rows: int = 0        # raster rows (along y); 0 for a scattered cloud
    dx_mm: float = 0.0   # raster spacing along x, millimetres; 0 for a scattered cloud
    dy_mm: float = 0.0   # along y
    format: str = ""     # "x3p", "sur", "plu", ..., "pcd", "ply", "text"
    channel: str = ""    # the height channel read, "" when the format names none


def read_scan(path, spacing_mm=None):
    """Reads a scan file in any format of libgraniq_scan (instrument height maps such as
    .x3p, .sur, .plu, .al3d; .pcd, .ply; text "x y z" in millimetres, an optional header
    line of column names is skipped). Lengths come back in millimetres. A text height
    matrix (rows of heights) needs its node spacing `spacing_mm` in millimetres."""
    lib = _library.scan_reader()
    options = _library.ScanReadOptions()
    lib.gqscan_default_read_options(ctypes.byref(options))
    if spacing_mm is not None:
        options.matrix_spacing_mm = spacing_mm
    record = _library.ScanRecord()
    if lib.gqscan_read(os.fsencode(path), ctypes.byref(options), ctypes.byref(record)) != 0:
        raise ScanFileError(lib.gqscan_last_error().decode("utf-8", errors="replace"))
    try:
        if record.count == 0:
            array = np.empty((0, 3))
        else:
            flat = ctypes.cast(record.points, ctypes.POINTER(ctypes.c_double))
            array = np.ctypeslib.as_array(flat, shape=(record.count, 3)).copy()
        return Scan(points=array, invalid_count=record.invalid_count, columns=record.columns,
                    rows=record.rows, dx_mm=record.dx_mm, dy_mm=record.dy_mm,
                    format=record.format.decode("ascii", errors="replace"),
                    channel=record.channel.decode("utf-8", errors="replace"))
    finally:
        lib.gqscan_free(ctypes.byref(record))
