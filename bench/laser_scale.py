#!/usr/bin/env python3
"""Wall time and peak memory of `graniq FILE --resolution 0.0002` on synthetic laser scans
of 10, 100 (and 300) million points, written by laser_scan.py beside this file. Each file
is written, analysed once under /usr/bin/time and deleted. Run one at a time on a quiet
machine; the timings are of this machine only.

    laser_scale.py --graniq build/tools/graniq --points 10e6 100e6 --format ply
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def measure(command):
    """(wall seconds, CPU seconds, peak RSS in bytes, exit status, stderr) of one run under /usr/bin/time -v."""
    run = subprocess.run(["/usr/bin/time", "-v"] + command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         text=True)
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", run.stderr).group(1)
    seconds = 0.0
    for part in wall.split(":"):
        seconds = seconds * 60 + float(part)
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", run.stderr).group(1)) * 1024
    cpu = sum(float(re.search(r"%s time \(seconds\): (\S+)" % kind, run.stderr).group(1)) for kind in ("User", "System"))
    return seconds, cpu, rss, run.returncode, run.stderr


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--graniq", required=True)
    parser.add_argument("--points", type=float, nargs="+", default=[10e6, 100e6])
    parser.add_argument("--format", choices=("ply", "las"), default="ply")
    parser.add_argument("--resolution", default="0.0002")
    parser.add_argument("--workdir", default=tempfile.gettempdir())
    args = parser.parse_args()
    print("| points | format | file | write s | graniq wall s | CPU s | peak RSS |")
    print("| ---: | --- | ---: | ---: | ---: | ---: | ---: |")
    for points in args.points:
        path = os.path.join(args.workdir, "laser_%d.%s" % (points, args.format))
        started = time.monotonic()
        subprocess.run([sys.executable, os.path.join(HERE, "laser_scan.py"), "--points", str(points), "--format",
                        args.format, path], check=True)
        written = time.monotonic() - started
        try:
            size = os.path.getsize(path)
            wall, cpu, rss, status, err = measure([args.graniq, path, "--resolution", args.resolution])
            if status != 0:
                sys.stderr.write(err)
            print("| %.0f M | %s | %.2f GB | %.0f | %.1f | %.1f | %.2f GB |"
                  % (points / 1e6, args.format, size / 1e9, written, wall, cpu, rss / 1e9), flush=True)
        finally:
            os.remove(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
