"""python3 -m graniq: the graniq program, found and started from Python.

The command line has one implementation, the graniq program installed beside
the libraries; this module only finds it and hands the arguments over, and lets
Python hosts (a Dask worker, a notebook) run it on one scan.
"""

import json
import os
import shutil
import subprocess
import sys

from . import _library
from .scan import _channel_text, scans_in

EXIT_ANALYSIS_FAILED = 1
EXIT_FILE_ERROR = 2


class ProgramNotFound(OSError):
    """The graniq program could not be found; the message lists where it was looked for."""


def _candidates():
    explicit = os.environ.get("GRANIQ_CLI")
    if explicit:
        return [("GRANIQ_CLI=%s" % explicit, explicit)]
    found = []
    bindir = _library._installed_dir("BINDIR")
    if bindir:
        found.append(("the installed tree", os.path.join(bindir, "graniq")))
    try:
        library = _library.native_path()
    except _library.LibraryNotFound:
        library = None
    if library and os.sep in library:
        here = os.path.dirname(os.path.realpath(library))
        found.append(("beside the library's prefix", os.path.join(here, os.pardir, "bin", "graniq")))
        found.append(("the library's build tree", os.path.join(here, "tools", "graniq")))
    on_path = shutil.which("graniq")
    if on_path:
        found.append(("PATH", on_path))
    return found


def program():
    """Path of the graniq program: GRANIQ_CLI, else the installed tree's, else the one
    beside the loaded library (installed or build tree), else PATH."""
    tried = []
    for description, path in _candidates():
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return os.path.normpath(path)
        tried.append("%s (%s)" % (description, path))
    raise ProgramNotFound("cannot find the graniq program; looked at: %s. Set GRANIQ_CLI to its path."
                          % ("; ".join(tried) or "nothing"))


def option_arguments(spacing_mm=None, channel=None, **options):
    """The program's arguments for evaluate()'s keywords (the library's option names; lengths
    in metres) and read_scan()'s spacing_mm and channel; None values are left to the program,
    which derives them from the scan (and reads the topography)."""
    table = _library.option_table()
    flags = {row["name"]: row for row in table}
    arguments = []
    if spacing_mm is not None:
        arguments += ["--spacing", repr(float(spacing_mm) / 1000.0)]
    if channel is not None:
        arguments += ["--channel", _channel_text(channel).decode("utf-8")]
    for name, value in options.items():
        if name not in flags:
            raise TypeError("unknown option %r" % name)
        if value is None:
            continue
        row = flags[name]
        if row["kind"] == _library.OPTION_FLAG:
            if value:
                arguments.append(row["flag"])
        else:
            arguments += [row["flag"], value.replace("_", "-") if isinstance(value, str) else repr(value)]
    return arguments


def analyse_file(path, options=None, trace=None):
    """(JSON object, exit status) of one scan, exactly as `graniq --jsonl PATH` prints it;
    never raises for a bad scan. `options`: analyze()'s keywords, and read_scan()'s spacing_mm
    and channel. `trace`: None discards the library's trace, a path receives it."""
    command = [program(), "--jsonl", path] + option_arguments(**(options or {}))
    if trace is not None:
        command += ["--trace", os.fspath(trace)]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    lines = done.stdout.splitlines()
    if len(lines) != 1:
        return ({"input_file": path, "error_kind": "program", "error": done.stderr.strip()},
                done.returncode or EXIT_ANALYSIS_FAILED)
    return json.loads(lines[0]), done.returncode


def expand_scan_arguments(arguments):
    """The scans the program would analyse for these arguments, in its order."""
    return scans_in(arguments)


def main(argv=None):
    argv = list(sys.argv[1:] if argv is None else argv)
    try:
        path = program()
    except ProgramNotFound as error:
        print("graniq: %s" % error, file=sys.stderr)
        return EXIT_FILE_ERROR
    sys.stdout.flush()
    sys.stderr.flush()
    os.execv(path, [path] + argv)
