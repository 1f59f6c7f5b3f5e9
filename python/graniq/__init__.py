"""Areal roughness of scanned surfaces: Python bindings of libgraniq_native and its companion.

    import graniq
    scan = graniq.read_scan("part.x3p")            # or any (N, 3) array in millimetres
    result = graniq.analyze(scan, lag_count=20)    # options left out are derived from the scan
                                                   # (graniq.options() lists them all)
    print(result.sa, result.sq, result.svr)       # micrometres
    surface = graniq.evaluate(scan)                # the evaluated height map, node states, parameters
    print(surface.parameters["Sdr"])               # (value, unit)
    graniq.parameters(heights_mm, dx_mm, dy_mm)    # the parameter set of any height map
    graniq.analyze_file("plate.ply", resolution=0.0002)  # a point file read in parts

The analysis runs in the native libraries through their C interfaces; this package
only converts arguments and results. The libraries are found through the
GRANIQ_LIBRARY environment variable (a path), else next to this package, else
in the installed tree, else on the system's library path.
"""

from ._library import VERSION as __version__, LibraryNotFound
from .analysis import (NODE_FILLED, NODE_INVALID, NODE_MEASURED, AnalysisError, Evaluation, OptionsError,
                       OptionsWarning, Result, analyze, analyze_file, evaluate, evaluate_file, options,
                       parameters)
from .scan import Channel, Scan, ScanFileError, read_scan

__all__ = ["analyze", "evaluate", "analyze_file", "evaluate_file", "parameters", "options", "Result", "Evaluation",
           "AnalysisError", "OptionsError", "OptionsWarning", "NODE_INVALID", "NODE_MEASURED", "NODE_FILLED",
           "read_scan", "Scan", "Channel", "ScanFileError",
           "LibraryNotFound", "__version__"]
