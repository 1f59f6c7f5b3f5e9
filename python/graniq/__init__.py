"""Areal roughness of scanned surfaces: Python bindings of libgraniq_native.

    import graniq
    scan = graniq.read_scan("part.x3p")            # or any (N, 3) array in millimetres
    result = graniq.analyze(scan.points, lag_count=20)
    print(result.sa, result.sq, result.svr)       # micrometres

The analysis runs in the native library through its C interface; this package
only converts arguments and results. The library is found through the
GRANIQ_LIBRARY environment variable (a path), else next to this package, else
on the system's library path.
"""

from ._library import VERSION as __version__, LibraryNotFound
from .analysis import AnalysisError, Result, analyze
from .scan import Scan, ScanFileError, read_scan

__all__ = ["analyze", "Result", "AnalysisError", "read_scan", "Scan", "ScanFileError",
           "LibraryNotFound", "__version__"]
