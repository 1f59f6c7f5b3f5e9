"""Keeping the library's trace lines away from the host's own output.

The library writes its trace lines straight to file descriptors 1 and 2 from
inside every call. The descriptors belong to the whole process, so the
redirection is shared: calls that discard their trace share one redirection
to /dev/null, while a call that captures its trace has the descriptors to
itself (other calls wait for it), so that its capture holds only its lines.
"""

import contextlib
import ctypes
import os
import sys
import tempfile
import threading

_libc = ctypes.CDLL(None)
_libc.fflush.argtypes = [ctypes.c_void_p]

_state = threading.Condition()
_sharers = 0
_exclusive = False
_saved = None


def _flush():
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.flush()
        except (AttributeError, ValueError, OSError):
            pass
    _libc.fflush(None)


def _redirect_to(fd):
    global _saved
    _flush()
    _saved = (os.dup(1), os.dup(2))
    os.dup2(fd, 1)
    os.dup2(fd, 2)


def _restore():
    global _saved
    _flush()
    out, err = _saved
    os.dup2(out, 1)
    os.dup2(err, 2)
    os.close(out)
    os.close(err)
    _saved = None


@contextlib.contextmanager
def _discarded():
    global _sharers
    with _state:
        _state.wait_for(lambda: not _exclusive)
        if _sharers == 0:
            null = os.open(os.devnull, os.O_WRONLY)
            try:
                _redirect_to(null)
            finally:
                os.close(null)
        _sharers += 1
    try:
        yield
    finally:
        with _state:
            _sharers -= 1
            if _sharers == 0:
                _restore()
            _state.notify_all()


@contextlib.contextmanager
def _exclusive_to(fd):
    global _exclusive
    with _state:
        _state.wait_for(lambda: not _exclusive and _sharers == 0)
        _exclusive = True
        _redirect_to(fd)
    try:
        yield
    finally:
        with _state:
            _restore()
            _exclusive = False
            _state.notify_all()


@contextlib.contextmanager
def trace_to(trace):
    """Routes the trace of the calls inside the block.

    trace: None discards it; "inherit" leaves the process's streams alone; a
    path (str or os.PathLike) receives it as a file; an object with a write()
    method (io.StringIO, an open text file) receives it as text after the block.
    """
    if trace is None:
        with _discarded():
            yield
    elif isinstance(trace, str) and trace == "inherit":
        yield
    elif isinstance(trace, (str, bytes, os.PathLike)):
        fd = os.open(trace, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        try:
            with _exclusive_to(fd):
                yield
        finally:
            os.close(fd)
    elif hasattr(trace, "write"):
        with tempfile.TemporaryFile() as scratch:
            try:
                with _exclusive_to(scratch.fileno()):
                    yield
            finally:
                scratch.seek(0)
                trace.write(scratch.read().decode("utf-8", errors="replace"))
    else:
        raise TypeError("trace must be None, 'inherit', a path or an object with write(), not %r"
                        % type(trace).__name__)


class TraceFileError(OSError):
    """The trace file of a command-line run cannot be opened."""


@contextlib.contextmanager
def host_streams(trace):
    """For a program that owns the process (the command-line host): for the whole
    block, fds 1 and 2 go to `trace` (a path, or None to discard), and the block
    gets text streams on the original stdout and stderr for its own output.
    The analyses inside must then use trace="inherit"."""
    try:
        target = os.open(trace if trace is not None else os.devnull,
                         os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    except OSError as error:
        raise TraceFileError("cannot open trace file '%s': %s" % (trace, error.strerror)) from error
    global _exclusive
    with _state:
        _state.wait_for(lambda: not _exclusive and _sharers == 0)
        _exclusive = True
        _flush()
        saved_out, saved_err = os.dup(1), os.dup(2)
        os.dup2(target, 1)
        os.dup2(target, 2)
        os.close(target)
    out = open(saved_out, "w", encoding="utf-8", errors="replace", closefd=False)
    err = open(saved_err, "w", encoding="utf-8", errors="replace", closefd=False)
    try:
        yield out, err
    finally:
        out.flush()
        err.flush()
        with _state:
            _flush()
            os.dup2(saved_out, 1)
            os.dup2(saved_err, 2)
            os.close(saved_out)
            os.close(saved_err)
            _exclusive = False
            _state.notify_all()
