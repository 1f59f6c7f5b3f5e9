"""The callbacks the library calls during an evaluation: where its trace lines go,
and who hears of its progress.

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
def _callback_in(record, field, function_type, function=None, failures=()):
    """record.<field> calls `function` (None: no callback) inside the block and
    nothing after it; the first exception the callback caught is raised once
    the block has ended."""
    callback = function_type(function) if function is not None else function_type()
    setattr(record, field, callback)  # the local keeps the callback alive while the library may call it
    try:
        yield
    finally:
        setattr(record, field, function_type())
    if failures:
        raise failures[0]


@contextlib.contextmanager
def trace_to(trace, record):
    """Sets `record`'s trace callback for the calls inside the block.

    trace: None discards the lines; "inherit" writes them to sys.stdout (and the
    error stream's lines to sys.stderr); a path (str or os.PathLike) receives them
    as a file; an object with a write() method (io.StringIO, an open text file)
    receives them as text.
    """
    if trace is None:
        with _callback_in(record, "trace", _library.TRACE_FN):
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

    try:
        with _callback_in(record, "trace", _library.TRACE_FN, write, failures):
            yield
    finally:
        if owned is not None:
            owned.close()


@contextlib.contextmanager
def progress_to(progress, record):
    """Sets `record`'s progress callback for the calls inside the block.

    progress: None (no callback) or a callable progress(stage, done): `stage` the library's
    short name of the step ("filtering", "parameters", ...), `done` the share of the call done,
    0 to 1, never decreasing. It may be called from the library's threads, one call at a time.
    A true return value stops the call (it then fails with GQS_ERROR_CANCELLED); an exception
    stops it too and is raised again once the call has returned.
    """
    if progress is None:
        with _callback_in(record, "progress", _library.PROGRESS_FN):
            yield
        return
    if not callable(progress):
        raise TypeError("progress must be None or a callable progress(stage, done), not %r"
                        % type(progress).__name__)
    failures = []

    def report(_context, stage, done):
        try:
            return 1 if progress(stage.decode("utf-8", errors="replace"), float(done)) else 0
        except BaseException as error:  # a callback must not raise into the library
            failures.append(error)
            return 1

    with _callback_in(record, "progress", _library.PROGRESS_FN, report, failures):
        yield
