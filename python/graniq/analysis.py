"""One analysis through the C interface."""

import ctypes
import dataclasses
import operator

import numpy as np

from . import _library
from ._trace import trace_to

PATHS = ("grid", "variogram")


class AnalysisError(RuntimeError):
    """The library refused or failed an analysis; str() is the library's error text."""


@dataclasses.dataclass(frozen=True)
class Result:
    """The result of one analysis. Arrays are numpy's own copies."""

    path: str
    sa: float            # Sa, micrometres
    sq: float            # Sq, micrometres
    svr: float           # Svr, micrometres (NaN when lag_count is 0)
    input_count: int     # points passed in
    point_count: int     # grid nodes (grid path) or kept points (variogram path)
    lag_values: np.ndarray  # per-lag series, micrometres
    heights: np.ndarray     # residual heights, millimetres
    options: dict           # the options of the call, lengths in metres

    @property
    def lag_centres(self):
        """Centre of each lag in millimetres: lag k holds pairs from k to k + 1 lag widths apart."""
        return (np.arange(len(self.lag_values)) + 0.5) * self.options["lag_width"] * 1000.0


def _copy(pointer, count, dtype):
    if count == 0:
        return np.empty(0, dtype=dtype)
    return np.ctypeslib.as_array(pointer, shape=(count,)).astype(dtype, copy=True)


def as_points(points):
    """`points` as a C-contiguous (N, 3) float64 array (no copy when it already is one)."""
    array = np.ascontiguousarray(points, dtype=np.float64)
    if array.ndim != 2 or array.shape[1] != 3:
        raise ValueError("points must have shape (N, 3) (x, y, z in millimetres), got %s"
                         % (array.shape,))
    return array


def analyze(points, *, resolution=0.0002, mesh_leaf_size=0.001, remesh_edge_length=0.001,
            lag_count=10, lag_width=0.0002, highpass_cutoff=0.008, lowpass_cutoff=0.0008,
            remove_outliers=False, path="grid", trace=None):
    """Areal roughness of a scan.

    points: (N, 3) x, y, z in MILLIMETRES, or anything numpy turns into that.
    Every length option is in METRES:
      resolution=0.0002        lateral sampling distance: thinning voxel and grid spacing
      mesh_leaf_size=0.001     variogram path: voxel of the reference-surface points
      remesh_edge_length=0.001 variogram path: edge length of the remeshed surface
      lag_count=10             number of lags of the per-lag series
      lag_width=0.0002         width of one lag
      highpass_cutoff=0.008    grid path: long cut-off wavelength (removes waviness)
      lowpass_cutoff=0.0008    grid path: short cut-off wavelength (applied first)
      remove_outliers=False    variogram path: remove statistical outliers first
      path="grid"              "grid" or "variogram"; the variogram path writes
                               globalMeshingVariogramDistance0.pcd into the working directory
      trace=None               the library's trace lines: None discards them, "inherit"
                               leaves them on the process's stdout/stderr, a path writes
                               them to that file, an object with write() (io.StringIO)
                               receives them as text

    Returns a Result; raises AnalysisError with the library's text on failure.
    Several threads may call at once.
    """
    if path not in PATHS:
        raise ValueError("path must be 'grid' or 'variogram', got %r" % (path,))
    array = as_points(points)
    lag_count = operator.index(lag_count)
    if not -2**31 <= lag_count < 2**31:
        raise ValueError("lag_count must fit into 32 bits, got %d" % lag_count)
    resolution, mesh_leaf_size, remesh_edge_length, lag_width, highpass_cutoff, lowpass_cutoff = (
        float(v) for v in (resolution, mesh_leaf_size, remesh_edge_length, lag_width,
                           highpass_cutoff, lowpass_cutoff))
    options = _library.Options(
        resolution=resolution, mesh_leaf_size=mesh_leaf_size,
        remesh_edge_length=remesh_edge_length, lag_count=lag_count, lag_width=lag_width,
        highpass_cutoff=highpass_cutoff, lowpass_cutoff=lowpass_cutoff,
        remove_outliers=1 if remove_outliers else 0, use_grid_path=1 if path == "grid" else 0)

    lib = _library.native()
    record = _library.Result()
    pointer = array.ctypes.data_as(ctypes.POINTER(_library.Point)) if len(array) else None
    with trace_to(trace):
        # ctypes releases the GIL for the call; the error text is per thread,
        # so it is read on this thread, right after the call.
        rc = lib.gq_analyze_points(pointer, len(array), ctypes.byref(options), ctypes.byref(record))
        message = lib.gq_last_error() if rc != 0 else None
    if rc != 0:
        raise AnalysisError(message.decode("utf-8", errors="replace"))
    try:
        return Result(
            path=path, sa=record.sa, sq=record.sq, svr=record.svr,
            input_count=record.input_count, point_count=record.point_count,
            lag_values=_copy(record.lag_values, record.lag_count, np.float64),
            heights=_copy(record.heights, record.height_count, np.float64),
            options=dict(resolution=resolution, mesh_leaf_size=mesh_leaf_size,
                         remesh_edge_length=remesh_edge_length, lag_count=lag_count,
                         lag_width=lag_width, highpass_cutoff=highpass_cutoff,
                         lowpass_cutoff=lowpass_cutoff, remove_outliers=bool(remove_outliers),
                         use_grid_path=path == "grid"))
    finally:
        lib.gq_free_result(ctypes.byref(record))
