"""python3 -m graniq: the command-line host, on top of this package.

    python3 -m graniq [OPTIONS] SCAN...            like the graniq program
    python3 -m graniq plot SCAN --out DIR [OPTIONS] PNG plots of one analysis
"""

import argparse
import concurrent.futures
import io
import json
import math
import os
import sys

import numpy as np

from . import _trace
from ._library import VERSION
from .analysis import AnalysisError, analyze
from .scan import ScanFileError, read_scan

EXIT_ANALYSIS_FAILED = 1
EXIT_FILE_ERROR = 2
EXIT_USAGE = 106
SCAN_EXTENSIONS = (".xyz", ".txt", ".csv", ".asc", ".pts", ".pcd", ".ply", ".x3p")


class _Parser(argparse.ArgumentParser):
    # Usage errors get a status above 100, as the graniq program's do, so that
    # they are never mistaken for a file error (2).
    def error(self, message):
        self.print_usage(sys.stderr)
        self.exit(EXIT_USAGE, "%s: error: %s\n" % (self.prog, message))


def _add_analysis_options(parser):
    add = parser.add_argument
    add("--resolution", type=float, default=0.0002,
        help="lateral sampling distance, METRES (default 0.0002)")
    add("--mesh-leaf-size", type=float, default=0.001,
        help="variogram path: voxel size of the reference surface points, METRES (default 0.001)")
    add("--remesh-edge-length", type=float, default=0.001,
        help="variogram path: edge length of the remeshed surface, METRES (default 0.001)")
    add("--lag-count", type=int, default=10, help="number of lags (default 10)")
    add("--lag-width", type=float, default=0.0002, help="width of one lag, METRES (default 0.0002)")
    add("--highpass-cutoff", type=float, default=0.008,
        help="grid path: long cut-off wavelength, METRES (default 0.008)")
    add("--lowpass-cutoff", type=float, default=0.0008,
        help="grid path: short cut-off wavelength, METRES (default 0.0008)")
    add("--remove-outliers", action="store_true",
        help="variogram path: remove statistical outliers first")
    path = parser.add_mutually_exclusive_group()
    path.add_argument("--grid", dest="path", action="store_const", const="grid",
                      help="use the grid path (default)")
    path.add_argument("--variogram", dest="path", action="store_const", const="variogram",
                      help="use the variogram path")
    parser.set_defaults(path="grid")
    add("--trace", metavar="FILE", help="write the library's trace lines to FILE (default: discarded)")


def analysis_kwargs(args):
    return dict(resolution=args.resolution, mesh_leaf_size=args.mesh_leaf_size,
                remesh_edge_length=args.remesh_edge_length, lag_count=args.lag_count,
                lag_width=args.lag_width, highpass_cutoff=args.highpass_cutoff,
                lowpass_cutoff=args.lowpass_cutoff, remove_outliers=args.remove_outliers,
                path=args.path)


def _finite(value):
    return value if math.isfinite(value) else None


def result_json(input_file, invalid_count, result):
    """The JSON object of one scan, with the keys and order of the graniq program."""
    heights = result.heights
    stats = {"count": int(heights.size), "min": None, "max": None, "mean": None, "rms": None}
    if heights.size:
        # Running sums from the first height to the last, as the graniq program
        # forms them, so that both print the same digits (numpy's sum pairs terms).
        total = np.cumsum(heights)[-1]
        total_sq = np.cumsum(heights * heights)[-1]
        stats.update(min=float(heights.min()), max=float(heights.max()),
                     mean=float(total / heights.size), rms=float(np.sqrt(total_sq / heights.size)))
    return {
        "path": result.path,
        "input_file": input_file,
        "sa_um": _finite(result.sa),
        "sq_um": _finite(result.sq),
        "svr_um": _finite(result.svr),
        "input_count": result.input_count,
        "invalid_count": invalid_count,
        "point_count": result.point_count,
        "lag_count": int(result.lag_values.size),
        "lag_values_um": [_finite(float(v)) for v in result.lag_values],
        "heights_mm": stats,
        "options": result.options,
    }


def error_json(input_file, kind, message):
    return {"input_file": input_file, "error_kind": kind, "error": message}


def expand_scan_arguments(arguments):
    """Files as given; folders replaced by the scan files directly inside them, sorted."""
    scans = []
    for argument in arguments:
        if not os.path.isdir(argument):
            scans.append(argument)
            continue
        found = sorted(os.path.join(argument, name) for name in os.listdir(argument)
                       if not name.startswith(".")
                       and os.path.splitext(name)[1].lower() in SCAN_EXTENSIONS
                       and not os.path.isdir(os.path.join(argument, name)))
        if not found:
            raise ScanFileError("folder '%s' holds no scan files" % argument)
        scans.extend(found)
    return scans


def analyse_file(path, kwargs, trace="inherit"):
    """(JSON object, exit status) of one scan; never raises for a bad scan.
    The batch runners call this: the command line here, a Dask worker elsewhere."""
    try:
        scan = read_scan(path)
    except (ScanFileError, OSError) as error:
        return error_json(path, "file", str(error)), EXIT_FILE_ERROR
    try:
        result = analyze(scan.points, trace=trace, **kwargs)
    except AnalysisError as error:
        return error_json(path, "analysis", str(error)), EXIT_ANALYSIS_FAILED
    return result_json(path, scan.invalid_count, result), 0


def _dumps(obj, indent=None):
    return json.dumps(obj, indent=indent, allow_nan=False, ensure_ascii=False)


def _run_single(path, kwargs, heights_path, out, err):
    try:
        scan = read_scan(path)
        result = analyze(scan.points, trace="inherit", **kwargs)
    except (ScanFileError, OSError) as error:
        err.write("graniq: %s\n" % error)
        return EXIT_FILE_ERROR
    except AnalysisError as error:
        err.write("graniq: %s\n" % error)
        return EXIT_ANALYSIS_FAILED
    if heights_path:
        try:
            with open(heights_path, "w") as f:
                f.writelines("%r\n" % h for h in result.heights.tolist())
        except OSError as error:
            err.write("graniq: cannot write heights file '%s': %s\n" % (heights_path, error.strerror))
            return EXIT_FILE_ERROR
    out.write(_dumps(result_json(path, scan.invalid_count, result), indent=2) + "\n")
    return 0


def run_analysis(argv):
    parser = _Parser(prog="python3 -m graniq",
                     description="Areal roughness of scanned surfaces; prints one JSON object "
                                 "(or one JSON line per scan) on stdout.")
    parser.add_argument("scans", nargs="+", metavar="SCAN",
                        help="scan files (.xyz/.txt text, .pcd, .ply, .x3p) or folders of them")
    _add_analysis_options(parser)
    parser.add_argument("--heights", metavar="FILE",
                        help="write the residual heights (millimetres) to FILE, one per line (single scan)")
    parser.add_argument("--jsonl", action="store_true", help="one JSON line per scan, even for one")
    parser.add_argument("-j", "--jobs", type=int, default=1, metavar="N",
                        help="analyse N scans at once (0: one per core)")
    parser.add_argument("--version", action="version", version=VERSION)
    args = parser.parse_args(argv)
    if args.jobs < 0:
        parser.error("--jobs must be 0 or more")
    kwargs = analysis_kwargs(args)

    try:
        scans = expand_scan_arguments(args.scans)
    except (ScanFileError, OSError) as error:
        print("graniq: %s" % error, file=sys.stderr)
        return EXIT_FILE_ERROR
    single = len(args.scans) == 1 and not args.jsonl and not os.path.isdir(args.scans[0])
    if args.heights and not single:
        parser.error("--heights needs a single scan")

    try:
        with _trace.host_streams(args.trace) as (out, err):
            if single:
                return _run_single(scans[0], kwargs, args.heights, out, err)
            return _run_batch(scans, kwargs, args.jobs or os.cpu_count() or 1, out, err)
    except _trace.TraceFileError as error:
        print("graniq: %s" % error, file=sys.stderr)
        return EXIT_FILE_ERROR


def _run_batch(scans, kwargs, jobs, out, err):
    progress = len(scans) > 1 and err.isatty()
    status = failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        # map() yields in input order, whatever order the scans finish in.
        outcomes = pool.map(lambda path: analyse_file(path, kwargs), scans)
        for done, (obj, code) in enumerate(outcomes, 1):
            out.write(_dumps(obj) + "\n")
            out.flush()
            status = max(status, code)
            failed += code != 0
            if progress:
                err.write("\rgraniq: %d/%d scans, %d failed%s"
                          % (done, len(scans), failed, "\n" if done == len(scans) else ""))
                err.flush()
    return status


def run_plot(argv):
    parser = _Parser(prog="python3 -m graniq plot",
                     description="Analyses one scan and writes PNG plots: the residual height "
                                 "map (grid path), the per-lag series and a height histogram.")
    parser.add_argument("scan", metavar="SCAN")
    parser.add_argument("--out", required=True, metavar="DIR", help="folder for the PNG files")
    _add_analysis_options(parser)
    args = parser.parse_args(argv)
    from .plot import grid_shape, plot_result  # matplotlib is needed only here

    try:
        scan = read_scan(args.scan)
    except (ScanFileError, OSError) as error:
        print("graniq: %s" % error, file=sys.stderr)
        return EXIT_FILE_ERROR
    try:
        # The trace names the grid's width and height, which the map needs.
        trace = io.StringIO()
        try:
            result = analyze(scan.points, trace=trace, **analysis_kwargs(args))
        finally:
            if args.trace:
                with open(args.trace, "w") as f:
                    f.write(trace.getvalue())
    except AnalysisError as error:
        print("graniq: %s" % error, file=sys.stderr)
        return EXIT_ANALYSIS_FAILED
    except OSError as error:
        print("graniq: cannot write the trace file '%s': %s" % (args.trace, error), file=sys.stderr)
        return EXIT_FILE_ERROR
    try:
        os.makedirs(args.out, exist_ok=True)
        written = plot_result(result, args.out, os.path.splitext(os.path.basename(args.scan))[0],
                              grid_shape(trace.getvalue()))
    except OSError as error:
        print("graniq: cannot write the plots into '%s': %s" % (args.out, error), file=sys.stderr)
        return EXIT_FILE_ERROR
    for path in written:
        print(path)
    return 0


def main(argv=None):
    argv = list(sys.argv[1:] if argv is None else argv)
    if argv and argv[0] == "plot":
        return run_plot(argv[1:])
    return run_analysis(argv)
