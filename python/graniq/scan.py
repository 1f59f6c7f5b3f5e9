"""Reading scan files with the library's own readers (libgraniq_scan)."""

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
    columns: int = 0     # raster shape; 0 x 0 for a scattered cloud
    rows: int = 0
    dx_mm: float = 0.0   # raster pixel spacing, millimetres; 0 for a scattered cloud
    dy_mm: float = 0.0
    format: str = ""     # "x3p", "sur", "plu", ..., "pcd", "ply", "text"
    channel: str = ""    # the height channel read, "" when the format names none
    heights: np.ndarray = None  # a raster: (rows, columns) heights, millimetres, NaN where not measured
    valid: np.ndarray = None    # a raster: (rows, columns) True where measured

    @property
    def is_raster(self):
        return self.dx_mm > 0 and self.dy_mm > 0


def read_scan(path, spacing_mm=None):
    """Reads a scan file: an instrument raster (.x3p, .sur, .plu, .al3d, .dat, .opd, .di, .frt),
    a point cloud (.pcd, .ply) or text "x y z" in millimetres. A text height matrix (more than
    four numbers a line) needs its node spacing, `spacing_mm`."""
    lib = _library.scan_reader()
    options = _library.ReadOptions()
    lib.gqscan_default_read_options(ctypes.byref(options))
    if spacing_mm is not None:
        options.matrix_spacing_mm = float(spacing_mm)
    record = _library.ScanRecord()
    if lib.gqscan_read(os.fsencode(path), ctypes.byref(options), ctypes.byref(record)) != 0:
        raise ScanFileError(lib.gqscan_last_error().decode("utf-8", errors="replace"))
    try:
        if record.count == 0:
            array = np.empty((0, 3))
        else:
            flat = ctypes.cast(record.points, ctypes.POINTER(ctypes.c_double))
            array = np.ctypeslib.as_array(flat, shape=(record.count, 3)).copy()
        heights = valid = None
        if record.heights_mm:
            heights = np.ctypeslib.as_array(record.heights_mm, shape=(record.rows, record.columns)).copy()
            valid = ~np.isnan(heights)
        return Scan(points=array, invalid_count=record.invalid_count, columns=record.columns, rows=record.rows,
                    dx_mm=record.dx_mm, dy_mm=record.dy_mm, format=record.format.decode("ascii", "replace"),
                    channel=record.channel.decode("utf-8", "replace"), heights=heights, valid=valid)
    finally:
        lib.gqscan_free(ctypes.byref(record))


def is_scan_file_name(path):
    """Whether a folder listing picks this file up as a scan (by its suffix)."""
    return bool(_library.scan_reader().gqscan_is_scan_file_name(os.fsencode(path)))


def scans_in(arguments):
    """Files as given; folders replaced by the scan files directly inside them, sorted by name.
    The same listing as the graniq program's."""
    scans = []
    for argument in arguments:
        if not os.path.isdir(argument):
            scans.append(argument)
            continue
        found = sorted(os.path.join(argument, name) for name in os.listdir(argument)
                       if not name.startswith(".") and is_scan_file_name(name)
                       and not os.path.isdir(os.path.join(argument, name)))
        if not found:
            raise ScanFileError("folder '%s' holds no scan files" % argument)
        scans.extend(found)
    return scans
