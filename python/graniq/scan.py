"""Reading scan files with the library's own readers (libgraniq_scan)."""

import ctypes
import dataclasses
import os

import numpy as np

from . import _library


class ScanFileError(OSError):
    """A scan file cannot be opened, read or understood; str() names the file and the cause."""


@dataclasses.dataclass(frozen=True)
class Channel:
    name: str   # as the file names it ("ZSensor", "Phase")
    unit: str   # the unit of its values as the file gives it ("nm", "V"); "" when none
    kind: str   # "height" (a length the default may read), "length" (read when asked for), "other" (never read)


@dataclasses.dataclass(frozen=True)
class Scan:
    points: np.ndarray   # (N, 3) x, y, z in millimetres
    invalid_count: int   # points the file marks as not measured, left out of `points`
    columns: int = 0     # raster shape; 0 x 0 for a scattered cloud
    rows: int = 0
    dx_mm: float = 0.0   # raster pixel spacing, millimetres; 0 for a scattered cloud
    dy_mm: float = 0.0
    format: str = ""     # "x3p", "sur", "plu", ..., "pcd", "ply", "las", "text"
    channel: str = ""    # the height channel read, "" when the format names none
    source_unit: str = ""  # unit of the file's coordinates before they became millimetres ("mm", "m", "ft", ...)
    heights: np.ndarray = None  # a raster: (rows, columns) heights, millimetres, NaN where not measured
    valid: np.ndarray = None    # a raster: (rows, columns) True where measured
    channels: tuple = ()        # every Channel of the file, for the formats that list them (AFM files, ...);
                                # () for those of one height channel
    channel_index: int = 0      # the position in `channels` of the channel read
    fast_axis: str = "unknown"  # a scanning instrument's fast-scan axis as the file gives it: "x" (each
                                # row one scan line), "y", or "unknown" (optical instruments, clouds)

    @property
    def is_raster(self):
        return self.dx_mm > 0 and self.dy_mm > 0


def _channel_text(channel):
    if isinstance(channel, bool) or not isinstance(channel, (int, str)):
        raise TypeError("channel must be a name (str) or a 0-based index (int), got %r" % (channel,))
    if isinstance(channel, int):
        if channel < 0:
            raise ValueError("channel index must be >= 0, got %d" % channel)
        return str(channel).encode("ascii")
    return channel.encode("utf-8")


def read_scan(path, spacing_mm=None, channel=None):
    """Reads a scan file: an instrument raster (graniq_scan.h's gqscan_supported_formats() lists
    the formats), a point cloud (.pcd, .ply, .las) or text "x y z" in millimetres; "-" reads
    standard input. Pipes and process substitutions are read in one pass. A text height matrix
    (more than four numbers a line) whose header gives no width and height needs its node
    spacing, `spacing_mm` (millimetres).

    channel: of a file with several channels (AFM files), the one to read: its name (case
    ignored; a text of digits is an index) or its 0-based index in Scan.channels; None reads
    the topography. A channel that is not a length raises ScanFileError."""
    lib = _library.scan_reader()
    options = _library.ReadOptions()
    lib.gqscan_default_read_options(ctypes.byref(options))
    if spacing_mm is not None:
        options.matrix_spacing_mm = float(spacing_mm)
    if channel is not None:
        options.channel = _channel_text(channel)
    record = _library.ScanRecord()
    record.struct_size = ctypes.sizeof(record)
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
        channels = tuple(Channel(name=c.name.decode("utf-8", "replace"), unit=c.unit.decode("utf-8", "replace"),
                                 kind=c.kind.decode("ascii", "replace"))
                         for c in (record.channels[i] for i in range(record.channel_count)))
        return Scan(points=array, invalid_count=record.invalid_count, columns=record.columns, rows=record.rows,
                    dx_mm=record.dx_mm, dy_mm=record.dy_mm, format=record.format.decode("ascii", "replace"),
                    channel=record.channel.decode("utf-8", "replace"), heights=heights, valid=valid,
                    source_unit=record.source_unit.decode("ascii", "replace"), channels=channels,
                    channel_index=record.channel_index,
                    fast_axis=_library.FAST_AXES[record.fast_axis] if 0 <= record.fast_axis < 3 else "unknown")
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
