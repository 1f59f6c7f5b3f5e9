"""The callbacks the library calls during an evaluation: where its trace lines go.

The library hands each call's trace lines to the callback in its options
record, whole and one at a time, from whichever thread of the call produced
them; nothing reaches the process's streams unless asked for.
"""

import contextlib
import ctypes
import os
import sys
import threading

from . import _library


@contextlib.contextmanager
def trace_to(trace, record):
    """Sets `record`'s trace callback for the calls inside the block.

    trace: None discards the lines; "inherit" writes them to sys.stdout (and the
    error stream's lines to sys.stderr); a path (str or os.PathLike) receives them
    as a file; an object with a write() method (io.StringIO, an open text file)
    receives them as text.
    """
    if trace is None:
        record.trace = _library.TRACE_FN()
        yield
        return
    if isinstance(trace, str) and trace == "inherit":
        streams, owned = None, None
    elif isinstance(trace, (str, bytes, os.PathLike)):
        owned = open(trace, "w", encoding="utf-8")
        streams = (owned, owned)
    elif hasattr(trace, "write"):
        streams, owned = (trace, trace), None
    else:
        raise TypeError("trace must be None, 'inherit', a path or an object with write(), not %r"
                        % type(trace).__name__)
    lock = threading.Lock()
    failures = []

    def write(_context, stream, line):
        try:
            text = line.decode("utf-8", errors="replace") + "\n"
            target = streams if streams is not None else (sys.stdout, sys.stderr)
            with lock:
                target[1 if stream == 2 else 0].write(text)
        except Exception as error:  # a callback must not raise into the library
            failures.append(error)

    callback = _library.TRACE_FN(write)
    record.trace = callback
    try:
        yield
    finally:
        record.trace = _library.TRACE_FN()
        if owned is not None:
            owned.close()
    if failures:
        raise failures[0]
