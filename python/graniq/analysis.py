"""Analyses through the C interfaces: analyze() (libgraniq_native), evaluate() and
parameters() (its companion, libgraniq_surface)."""

import ctypes
import dataclasses
import operator
import warnings

import numpy as np

from . import _library
from ._trace import trace_to
from .scan import Scan

PATHS = ("grid", "variogram")
_LENGTHS = ("resolution", "mesh_leaf_size", "remesh_edge_length", "lag_width", "highpass_cutoff", "lowpass_cutoff")
NODE_MEASURED = 1
NODE_FILLED = 2


class AnalysisError(RuntimeError):
    """The library refused or failed an analysis. str() is a sentence in the user's terms
    where the library has one for the failure, then the library's own error text, which
    `library_text` holds alone."""

    def __init__(self, message, library_text=None):
        super().__init__(message)
        self.library_text = message if library_text is None else library_text


class OptionsError(AnalysisError, ValueError):
    """Options the library cannot derive or accept for this scan (for example an S-filter
    cut-off at or above the L-filter cut-off, or a resolution that is no length)."""


class OptionsWarning(UserWarning):
    """An option does not fit the scan (a cut-off longer than it, a resolution coarser than
    a tenth of it, lags reaching beyond it)."""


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
    derived: tuple = ()     # names of the options derived from the scan
    warnings: tuple = ()    # options that do not fit the scan

    @property
    def lag_centres(self):
        """Centre of each lag in millimetres: lag k holds pairs from k to k + 1 lag widths apart."""
        return (np.arange(len(self.lag_values)) + 0.5) * self.options["lag_width"] * 1000.0


@dataclasses.dataclass(frozen=True)
class Evaluation:
    """The evaluated surface of one analysis and its parameter set (see evaluate())."""

    result: Result
    heights: np.ndarray      # grid path: (rows, columns) residual heights, millimetres; else empty
    node_state: np.ndarray   # grid path: (rows, columns), NODE_MEASURED or NODE_FILLED; else empty
    spacing_mm: tuple        # (dx, dy) of the grid, millimetres; (0, 0) on the variogram path
    origin_mm: tuple         # lateral position of node (0, 0) in the analysis frame, millimetres
    parameters: dict         # ISO 25178-2 name -> (value, unit); empty on the variogram path
    distances: np.ndarray    # variogram path: signed distances, millimetres; else empty
    positions: np.ndarray    # variogram path: (N, 3) projections onto the reference surface, mm


def _copy(pointer, count, dtype):
    if count == 0 or not pointer:
        return np.empty(0, dtype=dtype)
    return np.ctypeslib.as_array(pointer, shape=(count,)).astype(dtype, copy=True)


def as_points(points):
    """`points` as a C-contiguous (N, 3) float64 array (no copy when it already is one)."""
    array = np.ascontiguousarray(points, dtype=np.float64)
    if array.ndim != 2 or array.shape[1] != 3:
        raise ValueError("points must have shape (N, 3) (x, y, z in millimetres), got %s"
                         % (array.shape,))
    return array


def _text(value):
    return value.decode("utf-8", errors="replace")


def _options_record(points, raster_spacing, given_values, remove_outliers, path, measured_only,
                    tiles="auto", surface="advancing_front"):
    """The companion's options record: the given values, the rest derived from the scan.
    Returns (record, derived names, warnings)."""
    if path not in PATHS:
        raise ValueError("path must be 'grid' or 'variogram', got %r" % (path,))
    if tiles not in _library.TILES:
        raise ValueError("tiles must be 'off', 'auto' or 'on', got %r" % (tiles,))
    if surface not in _library.SURFACES:
        raise ValueError("surface must be 'advancing_front' or 'height_field', got %r" % (surface,))
    lib = _library.surface()
    record = _library.SurfaceOptions()
    lib.gqs_default_options(ctypes.byref(record))
    given = 0
    for name, value in given_values.items():
        if value is None:
            continue
        if name == "lag_count":
            value = operator.index(value)
            if not -2**31 <= value < 2**31:
                raise ValueError("lag_count must fit into 32 bits, got %d" % value)
        else:
            value = float(value)
        setattr(record.base, name, value)
        given |= _library.GIVEN_BITS[name]
    record.base.remove_outliers = 1 if remove_outliers else 0
    record.base.use_grid_path = 1 if path == "grid" else 0
    record.measured_only = 1 if measured_only else 0
    record.tiles = _library.TILES[tiles]
    record.surface = _library.SURFACES[surface]
    derived = ctypes.c_uint32()
    dx, dy = raster_spacing
    pointer = points.ctypes.data_as(ctypes.POINTER(_library.Point)) if len(points) else None
    if lib.gqs_derive_options(pointer, len(points), dx, dy, given, ctypes.byref(record), ctypes.byref(derived)) != 0:
        raise _error(lib.gqs_last_error(), OptionsError)
    found = tuple(line for line in _text(lib.gqs_last_warnings()).splitlines() if line)
    for text in found:
        warnings.warn(text, OptionsWarning, stacklevel=4)
    names = tuple(name for name, bit in _library.GIVEN_BITS.items() if derived.value & bit)
    return record, names, found


def _error(message, kind=AnalysisError):
    """The exception for a library error text: a sentence in the user's terms first, where
    the library has one."""
    sentence = _text(_library.surface().gqs_explain_error(message))
    text = _text(message)
    return kind("%s %s" % (sentence, text) if sentence else text, text)


def _points_and_spacing(points):
    if isinstance(points, Scan):
        return as_points(points.points), (points.dx_mm, points.dy_mm)
    return as_points(points), (0.0, 0.0)


def _options_dict(record):
    b = record.base
    return dict(resolution=b.resolution, mesh_leaf_size=b.mesh_leaf_size,
                remesh_edge_length=b.remesh_edge_length, lag_count=b.lag_count, lag_width=b.lag_width,
                highpass_cutoff=b.highpass_cutoff, lowpass_cutoff=b.lowpass_cutoff,
                remove_outliers=bool(b.remove_outliers), use_grid_path=bool(b.use_grid_path),
                tiles=_library.TILE_NAMES[record.tiles], surface=_library.SURFACE_NAMES[record.surface])


def _result(path, record, result, derived, found):
    return Result(
        path=path, sa=result.sa, sq=result.sq, svr=result.svr,
        input_count=result.input_count, point_count=result.point_count,
        lag_values=_copy(result.lag_values, result.lag_count, np.float64),
        heights=_copy(result.heights, result.height_count, np.float64),
        options=_options_dict(record), derived=derived, warnings=found)


def analyze(points, *, resolution=None, mesh_leaf_size=None, remesh_edge_length=None,
            lag_count=None, lag_width=None, highpass_cutoff=None, lowpass_cutoff=None,
            remove_outliers=False, path="grid", tiles="auto", surface="advancing_front", trace=None):
    """Areal roughness of a scan.

    points: a Scan from read_scan(), or (N, 3) x, y, z in MILLIMETRES (anything numpy turns into that).
    Every length option is in METRES; an option left at None is derived from the scan, as the
    graniq program derives it (a raster's pixel spacing is known only from a Scan):
      resolution           lateral sampling distance: thinning voxel and grid spacing
      mesh_leaf_size       variogram path: voxel of the reference-surface points
      remesh_edge_length   variogram path: edge length of the remeshed surface
      lag_count            number of lags of the per-lag series
      lag_width            width of one lag
      highpass_cutoff      grid path: L-filter cut-off wavelength (removes waviness)
      lowpass_cutoff       grid path: S-filter cut-off wavelength (applied first)
      remove_outliers=False    variogram path: remove statistical outliers first
      path="grid"              "grid" or "variogram"; the variogram path writes
                               globalMeshingVariogramDistance0.pcd into the working directory
      tiles="auto"             grid path: reconstruct tile by tile, "off", "auto" (above
                               262144 points) or "on"
      surface="advancing_front"  grid path: "advancing_front" (3-D reconstruction) or
                               "height_field" (2-D triangulation in the scan's plane)
      trace=None               the library's trace lines: None discards them, "inherit"
                               leaves them on the process's stdout/stderr, a path writes
                               them to that file, an object with write() (io.StringIO)
                               receives them as text

    Returns a Result; raises OptionsError (an AnalysisError and a ValueError) for options the
    library refuses, such as an S-filter cut-off at or above the L-filter one, AnalysisError
    when the analysis fails; warns (OptionsWarning)
    for options that do not fit the scan. Several threads may call at once.
    """
    array, spacing = _points_and_spacing(points)
    given = dict(resolution=resolution, mesh_leaf_size=mesh_leaf_size, remesh_edge_length=remesh_edge_length,
                 lag_count=lag_count, lag_width=lag_width, highpass_cutoff=highpass_cutoff,
                 lowpass_cutoff=lowpass_cutoff)
    record, derived, found = _options_record(array, spacing, given, remove_outliers, path, False, tiles, surface)
    if (tiles, surface) != ("auto", "advancing_front"):
        # Only the companion takes these switches; its result record is the same.
        return _evaluation(array, record, derived, found, path, trace).result

    lib = _library.native()
    result = _library.Result()
    pointer = array.ctypes.data_as(ctypes.POINTER(_library.Point)) if len(array) else None
    with trace_to(trace):
        # ctypes releases the GIL for the call; the error text is per thread,
        # so it is read on this thread, right after the call.
        rc = lib.gq_analyze_points(pointer, len(array), ctypes.byref(record.base), ctypes.byref(result))
        message = lib.gq_last_error() if rc != 0 else None
    if rc != 0:
        raise _error(message)
    try:
        return _result(path, record, result, derived, found)
    finally:
        lib.gq_free_result(ctypes.byref(result))


def _parameters_dict(lib, record):
    values = [getattr(record, name) for name in _library._PARAMETER_FIELDS]
    return {_text(lib.gqs_parameter_name(i)): (values[i], _text(lib.gqs_parameter_unit(i)))
            for i in range(len(values))}


def evaluate(points, *, measured_only=False, trace=None, **options):
    """The evaluated surface of a scan and its ISO 25178-2 parameter set.

    Takes analyze()'s arguments, plus measured_only=True to compute the parameters over the
    measured grid nodes only (leaving out the nodes the hole filling set). Returns an
    Evaluation: on the grid path the height map and node states as (rows, columns) arrays, the
    spacing and origin, and the parameters as {name: (value, unit)}; on the variogram path
    the distances and the points' projected positions.
    """
    path = options.pop("path", "grid")
    remove_outliers = options.pop("remove_outliers", False)
    tiles = options.pop("tiles", "auto")
    surface = options.pop("surface", "advancing_front")
    unknown = set(options) - set(_library.GIVEN_BITS)
    if unknown:
        raise TypeError("unknown option(s): %s" % ", ".join(sorted(unknown)))
    array, spacing = _points_and_spacing(points)
    record, derived, found = _options_record(array, spacing, options, remove_outliers, path, measured_only,
                                             tiles, surface)
    return _evaluation(array, record, derived, found, path, trace)


def _evaluation(array, record, derived, found, path, trace):
    """One gqs_evaluate call with a complete options record."""
    lib = _library.surface()
    evaluation = _library.Evaluation()
    pointer = array.ctypes.data_as(ctypes.POINTER(_library.Point)) if len(array) else None
    with trace_to(trace):
        rc = lib.gqs_evaluate(pointer, len(array), ctypes.byref(record), ctypes.byref(evaluation))
        message = lib.gqs_last_error() if rc != 0 else None
    if rc != 0:
        raise _error(message)
    try:
        e = evaluation
        shape = (e.rows, e.columns)
        nodes = e.rows * e.columns
        return Evaluation(
            result=_result(path, record, e.result, derived, found),
            heights=_copy(e.heights_mm, nodes, np.float64).reshape(shape),
            node_state=_copy(e.node_state, nodes, np.uint8).reshape(shape),
            spacing_mm=(e.dx_mm, e.dy_mm), origin_mm=(e.x0_mm, e.y0_mm),
            parameters=_parameters_dict(lib, e.parameters) if e.has_parameters else {},
            distances=_copy(e.distances_mm, e.distance_count, np.float64),
            positions=_copy(e.positions_mm, 3 * e.distance_count, np.float64).reshape(-1, 3))
    finally:
        lib.gqs_free_evaluation(ctypes.byref(evaluation))


def parameters(heights, dx, dy, valid=None):
    """The ISO 25178-2 parameter set of any height map: `heights` a 2-D array in MILLIMETRES
    measured from its reference plane (row r at y = r dy, column c at x = c dx), `dx`, `dy`
    in millimetres, `valid` an optional boolean mask of the same shape (False: not measured).
    Returns {name: (value, unit)}."""
    array = np.ascontiguousarray(heights, dtype=np.float64)
    if array.ndim != 2:
        raise ValueError("heights must be a 2-D array, got shape %s" % (array.shape,))
    mask = None
    if valid is not None:
        mask = np.ascontiguousarray(valid, dtype=np.uint8)
        if mask.shape != array.shape:
            raise ValueError("valid must have the shape of heights %s, got %s" % (array.shape, mask.shape))
    lib = _library.surface()
    out = _library.Parameters()
    rc = lib.gqs_map_parameters(
        array.ctypes.data_as(ctypes.POINTER(ctypes.c_double)),
        mask.ctypes.data_as(ctypes.POINTER(ctypes.c_uint8)) if mask is not None else None,
        array.shape[0], array.shape[1], float(dx), float(dy), None, ctypes.byref(out))
    if rc != 0:
        raise _error(lib.gqs_last_error())
    return _parameters_dict(lib, out)
