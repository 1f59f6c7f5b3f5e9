"""Analyses through the companion C interface (libgraniq_surface): analyze(),
evaluate() and parameters(). The options are the library's: their names, units,
bounds, defaults and derivation come from its option table (graniq.options())."""

import ctypes
import dataclasses
import numbers
import os
import warnings

import numpy as np

from . import _library
from ._callbacks import progress_to, trace_to
from .scan import Scan, ScanFileError, read_scan

NODE_INVALID = 0
NODE_MEASURED = 1
NODE_FILLED = 2


class AnalysisError(RuntimeError):
    """The library refused or failed an analysis. str() is a sentence in the user's terms
    for its error code, then the library's own error text, which `library_text` holds alone;
    `code` is the code's name ("GQS_ERROR_GRID")."""

    def __init__(self, message, library_text=None, code=""):
        super().__init__(message)
        self.library_text = message if library_text is None else library_text
        self.code = code


class OptionsError(AnalysisError, ValueError):
    """Options the library cannot accept for this scan: one out of its range, or an
    S-filter cut-off at or above the L-filter cut-off."""


class OptionsWarning(UserWarning):
    """An option does not fit the scan (a cut-off longer than it, a band narrower than 5:1,
    a resolution coarser than a tenth of it, lags reaching beyond it), or less than half of
    the scan's measured area was evaluated."""


@dataclasses.dataclass(frozen=True)
class Result:
    """The result of one analysis. Arrays are numpy's own copies."""

    path: str
    sa: float            # Sa, micrometres
    sq: float            # Sq, micrometres
    svr: float           # Svr, micrometres (NaN when lag_count is 0)
    input_count: int     # points (or valid map nodes) passed in
    point_count: int     # evaluated grid nodes (grid path) or kept points (variogram path)
    lag_values: np.ndarray  # per-lag series, micrometres
    heights: np.ndarray     # residual heights of the evaluated nodes or kept points, millimetres
    options: dict           # the options of the call by the library's names, lengths in metres
    derived: tuple = ()     # names of the options derived from the scan
    warnings: tuple = ()    # options that do not fit the scan, and a small evaluated area

    @property
    def lag_centres(self):
        """Centre of each lag in millimetres: lag k holds pairs from k to k + 1 lag widths apart."""
        return (np.arange(len(self.lag_values)) + 0.5) * self.options["lag_width"] * 1000.0


@dataclasses.dataclass(frozen=True)
class Evaluation:
    """The evaluated surface of one analysis and its parameter set (see evaluate())."""

    result: Result
    heights: np.ndarray      # grid path: (rows, columns) residual heights, millimetres, NaN where not
                             # evaluated; else empty
    node_state: np.ndarray   # grid path: (rows, columns) NODE_INVALID, NODE_MEASURED or NODE_FILLED
    spacing_mm: tuple        # (dx, dy) of the grid, millimetres; (0, 0) on the variogram path
    origin_mm: tuple         # lateral position of node (0, 0), millimetres
    parameters: dict         # ISO 25178-2 name -> (value, unit); empty on the variogram path
    distances: np.ndarray    # variogram path: signed distances, millimetres; else empty
    positions: np.ndarray    # variogram path: (N, 3) projections onto the reference surface, mm
    area: dict = dataclasses.field(default_factory=dict)  # what was evaluated: input ("raster" or
                             # "points"), area, form, rows, columns, measured_nodes, filled_nodes,
                             # invalid_nodes, evaluated_fraction, surface ("S-L" or "S-F"),
                             # highpass_filter, filter_iterations, alignment, alignment_axis, and
                             # removed: nodes (points) the operators took out (spikes, islands,
                             # threshold, outliers)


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
    return value.decode("utf-8", errors="replace") if value is not None else ""


def _last_error_name(lib):
    """The stable name of the calling thread's last failure code (GQS_ERROR_...)."""
    return _text(lib.gqs_error_name(lib.gqs_last_error_code()))


def _error(kind=AnalysisError):
    """The exception for the calling thread's last library failure: a sentence in the
    user's terms for its code first, where the library has one."""
    lib = _library.surface()
    text = _text(lib.gqs_last_error())
    code = lib.gqs_last_error_code()
    name = _text(lib.gqs_error_name(code))
    if name in ("GQS_ERROR_OPTION", "GQS_ERROR_CUTOFFS"):
        kind = OptionsError
    sentence = _text(lib.gqs_explain_error(code))
    return kind("%s %s" % (sentence, text) if sentence else text, text, name)


def options():
    """The library's options: {name: description}, each with its flag, unit, kind, bounds,
    default, value names (switches), help and derivation."""
    return {row["name"]: row for row in _library.option_table()}


def _option_text(name, value):
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, numbers.Integral):
        return str(int(value))
    if isinstance(value, numbers.Real):
        return repr(float(value))
    if isinstance(value, str):
        return value
    if isinstance(value, (tuple, list)) and len(value) == 2 and all(isinstance(v, numbers.Real) for v in value):
        return "%r:%r" % (float(value[0]), float(value[1]))
    raise TypeError("option %s must be a number, a name, a bool or a (low, high) pair, not %r"
                    % (name, type(value).__name__))


class _Record:
    """An options record with the given options set through the library, which checks them;
    the texts stay alive as long as the record (a path is kept by pointer)."""

    def __init__(self, given):
        lib = _library.surface()
        self.record = _library.SurfaceOptions()
        lib.gqs_default_options_sized(ctypes.byref(self.record), ctypes.sizeof(self.record))
        table = options()
        unknown = sorted(set(given) - set(table))
        if unknown:
            raise TypeError("unknown option(s): %s; the options are: %s"
                            % (", ".join(unknown), ", ".join(table)))
        self.bits = 0
        self._texts = []
        for name, value in given.items():
            text = _option_text(name, value).encode("utf-8")
            self._texts.append(text)
            if lib.gqs_set_option(ctypes.byref(self.record), name.encode(), text) != 0:
                raise _error(OptionsError)
            self.bits |= table[name]["given_bit"]

    def as_dict(self):
        lib = _library.surface()
        out = {}
        for name, row in options().items():
            value = ctypes.c_double()
            value_name = ctypes.c_char_p()
            lib.gqs_get_option(ctypes.byref(self.record), name.encode(), ctypes.byref(value), ctypes.byref(value_name))
            if row["kind"] == _library.OPTION_SWITCH:
                out[name] = _text(value_name.value)
            elif row["kind"] == _library.OPTION_FLAG:
                out[name] = bool(value.value)
            elif row["kind"] == _library.OPTION_COUNT:
                out[name] = int(value.value)
            elif row["kind"] == _library.OPTION_PATH:
                out[name] = _text(self.record.distance_file) or None
            elif row["kind"] == _library.OPTION_RANGE:
                low, high = ctypes.c_double(), ctypes.c_double()
                lib.gqs_get_option_range(ctypes.byref(self.record), name.encode(), ctypes.byref(low),
                                         ctypes.byref(high))
                out[name] = (low.value, high.value)
            elif row["accepts_none"] and value.value == float("inf"):
                out[name] = "none"
            else:
                out[name] = value.value
        return out

    def derived_names(self, bits):
        return tuple(name for name, row in options().items() if row["given_bit"] & bits)


@dataclasses.dataclass
class _Input:
    """What an evaluation takes: points, or a height map with its spacing."""

    points: np.ndarray = None
    raster_spacing: tuple = (0.0, 0.0)   # a raster's points: its pixel spacing
    heights: np.ndarray = None           # a map: (rows, columns) millimetres, NaN = invalid
    valid: np.ndarray = None             # a map's mask, or None
    spacing: tuple = None                # a map's (dx, dy), millimetres


def _input_of(scan, spacing, surface_given):
    """A Scan or array as points or as a map; a raster is a map unless a surface was asked for."""
    if isinstance(scan, Scan):
        if scan.is_raster and not surface_given:
            return _Input(heights=scan.heights, valid=scan.valid, spacing=(scan.dx_mm, scan.dy_mm))
        return _Input(points=as_points(scan.points), raster_spacing=(scan.dx_mm, scan.dy_mm))
    array = np.asarray(scan)
    if array.ndim == 2 and spacing is not None:
        heights = np.ascontiguousarray(array, dtype=np.float64)
        if len(spacing) != 2:
            raise ValueError("spacing must be (dx, dy) in millimetres, got %r" % (spacing,))
        if surface_given:
            rows, columns = np.nonzero(np.isfinite(heights))
            points = np.column_stack([columns * spacing[0], rows * spacing[1], heights[rows, columns]])
            return _Input(points=as_points(points), raster_spacing=tuple(float(s) for s in spacing))
        return _Input(heights=heights, spacing=tuple(float(s) for s in spacing))
    if spacing is not None:
        raise ValueError("spacing is for a 2-D height map; points have shape (N, 3)")
    return _Input(points=as_points(array))


def _pointer(array, ctype):
    return array.ctypes.data_as(ctypes.POINTER(ctype)) if array is not None and array.size else None


def _found_warnings(stacklevel):
    found = tuple(line for line in _text(_library.surface().gqs_last_warnings()).splitlines() if line)
    for text in found:
        warnings.warn(text, OptionsWarning, stacklevel=stacklevel)
    return found


def _derive(data, record):
    lib = _library.surface()
    derived = ctypes.c_uint32()
    if data.heights is not None:
        valid = None if data.valid is None else np.ascontiguousarray(data.valid, dtype=np.uint8)
        rc = lib.gqs_derive_map_options(
            _pointer(data.heights, ctypes.c_double), _pointer(valid, ctypes.c_uint8), data.heights.shape[0],
            data.heights.shape[1], data.spacing[0], data.spacing[1], record.bits, ctypes.byref(record.record),
            ctypes.byref(derived))
    else:
        dx, dy = data.raster_spacing
        rc = lib.gqs_derive_options(_pointer(data.points, _library.Point), len(data.points), dx, dy, record.bits,
                                    ctypes.byref(record.record), ctypes.byref(derived))
    if rc != 0:
        raise _error(OptionsError)
    return record.derived_names(derived.value), _found_warnings(5)


def _parameters_dict(lib, record):
    count = min(lib.gqs_parameter_count(),
                (record.struct_size - ctypes.sizeof(ctypes.c_uint64)) // ctypes.sizeof(ctypes.c_double))
    values = [getattr(record, name) for name in _library._PARAMETER_FIELDS[:count]]
    return {_text(lib.gqs_parameter_name(i)): (values[i], _text(lib.gqs_parameter_unit(i))) for i in range(count)}


def _switch_name(option, value):
    names = options()[option]["values"]
    return names[value] if 0 <= value < len(names) else ""


def evaluate(scan, *, spacing=None, trace=None, progress=None, **given):
    """The evaluated surface of a scan and its ISO 25178-2 parameter set.

    scan: a Scan from read_scan() (a raster is evaluated as the raster it is, at its own
    pixel spacing, unless `surface` is given), (N, 3) x, y, z in MILLIMETRES, or a 2-D height
    map in MILLIMETRES with spacing=(dx, dy) in millimetres (NaN marks an unmeasured node).
    Options: the library's, by name (graniq.options() lists them with their units, bounds and
    help; lengths in METRES); an option left out (or None) is derived from the scan as the
    graniq program derives it, or takes the library's default. For example
      evaluate(scan, lag_count=20, area="rectangle", form="polynomial", form_degree=3)
    trace: the library's trace lines: None discards them, "inherit" leaves them on the
    process's stdout/stderr, a path writes them to that file, an object with write()
    (io.StringIO) receives them as text.
    progress: None, or a callable progress(stage, done) the library calls as the evaluation
    goes on (`stage` a short name such as "filtering", `done` the share done, 0 to 1); a true
    return value stops the evaluation (AnalysisError with code GQS_ERROR_CANCELLED).

    Returns an Evaluation; raises OptionsError for options the library refuses, AnalysisError
    when the analysis fails; warns (OptionsWarning) for options that do not fit the scan.
    Several threads may call at once.
    """
    given = {name: value for name, value in given.items() if value is not None}
    if isinstance(scan, Scan) and scan.is_raster and "fast_axis" not in given:
        given["fast_axis"] = scan.fast_axis  # the file's word on its scan lines, unless the caller's
    record = _Record(given)
    data = _input_of(scan, spacing, "surface" in given)
    derived, found = _derive(data, record)
    lib = _library.surface()
    evaluation = _library.Evaluation()
    evaluation.struct_size = ctypes.sizeof(_library.Evaluation)
    try:
        with trace_to(trace, record.record), progress_to(progress, record.record):
            # ctypes releases the GIL for the call; the error text is per thread, so it is
            # read on this thread, right after the call.
            if data.heights is not None:
                valid = None if data.valid is None else np.ascontiguousarray(data.valid, dtype=np.uint8)
                rc = lib.gqs_evaluate_map(_pointer(data.heights, ctypes.c_double), _pointer(valid, ctypes.c_uint8),
                                          data.heights.shape[0], data.heights.shape[1], data.spacing[0],
                                          data.spacing[1], ctypes.byref(record.record), ctypes.byref(evaluation))
            else:
                rc = lib.gqs_evaluate(_pointer(data.points, _library.Point), len(data.points),
                                      ctypes.byref(record.record), ctypes.byref(evaluation))
            failure = _error() if rc != 0 else None
    except BaseException:
        lib.gqs_free_evaluation(ctypes.byref(evaluation))  # a callback's exception after a finished call
        raise
    if failure is not None:
        raise failure
    return _evaluation_of(lib, evaluation, record, derived, found, "raster" if data.heights is not None else "points")


def _evaluation_of(lib, evaluation, record, derived, found, kind):
    """The Evaluation of a filled record, which is freed."""
    try:
        found = found + _found_warnings(4)
        e = evaluation
        shape = (e.rows, e.columns)
        nodes = e.rows * e.columns
        path = "grid" if record.record.base.use_grid_path else "variogram"
        r = e.result
        result = Result(
            path=path, sa=r.sa, sq=r.sq, svr=r.svr, input_count=r.input_count, point_count=r.point_count,
            lag_values=_copy(r.lag_values, r.lag_count, np.float64),
            heights=_copy(r.heights, r.height_count, np.float64),
            options=record.as_dict(), derived=derived, warnings=found)
        area = {}
        if nodes:
            sf = _library.EVALUATED_SURFACES.get(e.evaluated_surface) == "S-F"
            area = dict(input=kind,
                        area=_switch_name("area", e.area), form=_switch_name("form", e.form), rows=e.rows,
                        columns=e.columns, measured_nodes=e.measured_count, filled_nodes=e.filled_count,
                        invalid_nodes=e.invalid_count, evaluated_fraction=e.evaluated_fraction,
                        surface=_library.EVALUATED_SURFACES.get(e.evaluated_surface, ""),
                        highpass_filter=None if sf else _switch_name("highpass_filter", e.highpass_filter),
                        filter_iterations=e.filter_iterations,
                        alignment=_switch_name("align_rows", e.align_rows),
                        alignment_axis=_switch_name("fast_axis", e.fast_axis) if e.align_rows else None,
                        removed=dict(spikes=e.spike_count, islands=e.island_count, threshold=e.threshold_count,
                                     outliers=e.outlier_count))
        return Evaluation(
            result=result,
            heights=_copy(e.heights_mm, nodes, np.float64).reshape(shape),
            node_state=_copy(e.node_state, nodes, np.uint8).reshape(shape),
            spacing_mm=(e.dx_mm, e.dy_mm), origin_mm=(e.x0_mm, e.y0_mm),
            parameters=_parameters_dict(lib, e.parameters.contents) if e.parameters else {},
            distances=_copy(e.distances_mm, e.distance_count, np.float64),
            positions=_copy(e.positions_mm, 3 * e.distance_count, np.float64).reshape(-1, 3),
            area=area)
    finally:
        lib.gqs_free_evaluation(ctypes.byref(evaluation))


def evaluate_file(file, *, spacing_mm=None, trace=None, progress=None, **given):
    """evaluate() for a scan file, with the point files (.ply, .pcd, .las, text) read in parts:
    only the cloud thinned at the resolution is held, so files of hundreds of millions of
    points fit into memory; the results are evaluate(read_scan(path))'s, to the rounding of
    each voxel's mean. Height maps (X3P, the instrument rasters, text height matrices) are read
    whole and evaluated as evaluate() does. `file` (a path) may be "-" (standard input) or a pipe.
    Options and `trace` as evaluate(). Raises ScanFileError for a file that cannot be read."""
    given = {name: value for name, value in given.items() if value is not None}
    lib = _library.surface()
    read_options = _library.ReadOptions()
    _library.scan_reader().gqscan_default_read_options(ctypes.byref(read_options))
    if spacing_mm is not None:
        read_options.matrix_spacing_mm = float(spacing_mm)
    handle = ctypes.c_void_p()
    if lib.gqs_open_point_file(os.fsencode(file), ctypes.byref(read_options), ctypes.byref(handle)) != 0:
        if _last_error_name(lib) == "GQS_ERROR_ARGUMENT" and file != "-":
            return evaluate(read_scan(file, spacing_mm), trace=trace, progress=progress, **given)
        raise ScanFileError(_text(lib.gqs_last_error()))
    try:
        record = _Record(given)
        derived = ctypes.c_uint32()
        with trace_to(trace, record.record):
            rc = lib.gqs_derive_file_options(handle, record.bits, ctypes.byref(record.record), ctypes.byref(derived))
            failure = _file_error(OptionsError) if rc != 0 else None
        if failure is not None:
            raise failure
        found = _found_warnings(3)
        info = _library.PointFileInfo()
        info.struct_size = ctypes.sizeof(info)
        lib.gqs_get_point_file_info(handle, ctypes.byref(info))
        if info.columns and "surface" not in given and file != "-":
            return evaluate(read_scan(file, spacing_mm), trace=trace, progress=progress, **given)
        evaluation = _library.Evaluation()
        evaluation.struct_size = ctypes.sizeof(_library.Evaluation)
        with trace_to(trace, record.record), progress_to(progress, record.record):
            rc = lib.gqs_evaluate_file(handle, ctypes.byref(record.record), ctypes.byref(evaluation))
            failure = _file_error() if rc != 0 else None
        if failure is not None:
            raise failure
        return _evaluation_of(lib, evaluation, record, record.derived_names(derived.value), found, "points")
    finally:
        lib.gqs_close_point_file(handle)


def analyze_file(file, *, spacing_mm=None, trace=None, progress=None, **given):
    """Areal roughness of a scan file: evaluate_file()'s result alone. For example
      graniq.analyze_file("plate.ply", resolution=0.0002)"""
    return evaluate_file(file, spacing_mm=spacing_mm, trace=trace, progress=progress, **given).result


def _file_error(kind=AnalysisError):
    """ScanFileError for a file that cannot be read, else the analysis's exception."""
    lib = _library.surface()
    if _last_error_name(lib) == "GQS_ERROR_READ":
        return ScanFileError(_text(lib.gqs_last_error()))
    return _error(kind)


def analyze(scan, *, spacing=None, trace=None, progress=None, **given):
    """Areal roughness of a scan: evaluate()'s result alone (Sa, Sq, Svr, the per-lag series
    and the residual heights). Takes evaluate()'s arguments."""
    return evaluate(scan, spacing=spacing, trace=trace, progress=progress, **given).result


def parameters(heights, dx, dy, valid=None):
    """The ISO 25178-2 parameter set of any height map as it stands (no form removal, no
    filter): `heights` a 2-D array in MILLIMETRES measured from its reference plane (row r at
    y = r dy, column c at x = c dx), `dx`, `dy` in millimetres, `valid` an optional boolean
    mask of the same shape (False: not measured). Returns {name: (value, unit)}."""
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
    out.struct_size = ctypes.sizeof(_library.Parameters)
    rc = lib.gqs_map_parameters(_pointer(array, ctypes.c_double), _pointer(mask, ctypes.c_uint8),
                                array.shape[0], array.shape[1], float(dx), float(dy), None, ctypes.byref(out))
    if rc != 0:
        raise _error()
    return _parameters_dict(lib, out)


__all__ = ["analyze", "evaluate", "analyze_file", "evaluate_file", "parameters", "options", "Result", "Evaluation", "AnalysisError", "OptionsError",
           "OptionsWarning", "NODE_INVALID", "NODE_MEASURED", "NODE_FILLED"]
