#!/usr/bin/python3
"""Side-by-side runs of this library and the reference pipelines, printed as ratios.

Runs, one process per case and one after the other on the same scans:
  - the grid path against the scipy pipeline (peer_scipy.py) on the n1200k noise scan
    with default options, and on the 768 x 576 raster at native resolution with
    cut-offs of 25 and 250 um and with the default cut-offs (lags as wide as the
    raster spacing; the scipy pipeline computes no variogram);
  - the grid path on a square raster of 1024 x 1024 points at 1.66 um of its own
    (written once next to the other scans), cut-offs 25 and 250 um;
  - the grid path on n1200k at a resolution of 0.05 mm against the scipy pipeline at
    the same resolution;
  - the variogram path against the Open3D pipeline (peer_open3d.py) on n1200k, and
    its peak RSS at a resolution of 0.05 mm;
  - the kernels: one filter stage with a kernel of side 161, direct against
    separable (one thread each); the pair rates of both variograms; closest-point
    queries of all 1.2 million points against Open3D's in the same run.

Usage (from the source tree, after building build/ in Release):
  /usr/bin/python3 bench/side_by_side.py [--build build] [--peers ../shared/bench]
                                        [--data DIR] [--repeat 1] [--only grid|variogram|kernels]

Whole-process wall time and peak RSS come from the operating system (wait4) for
both sides, so reading the scan counts on both. A ratio below 1 means this
library is faster or smaller. The machine's load is printed first: figures
from a loaded machine are only comparable within one run.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import threading
import time


class TimedOut(RuntimeError):
    def __init__(self, name, wall):
        super().__init__(f"{name} did not finish within {wall:.0f} s")
        self.wall = wall


def peak_rss_child(cmd, cwd=None, timeout=None, env=None):
    """Wall seconds, peak RSS (MB) and stdout of one child process, via wait4.
    A child still running after `timeout` seconds is killed and raises TimedOut."""
    name = os.path.basename(cmd[1] if cmd[0] == sys.executable else cmd[0])
    start = time.perf_counter()
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(cmd, stdout=out, stderr=err, cwd=cwd, env=env)
        timer = threading.Timer(timeout, proc.kill) if timeout else None
        if timer:
            timer.start()
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        killed = timer is not None and not timer.is_alive()
        if timer:
            timer.cancel()
        proc.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        text, errors = out.read().decode(), err.read().decode()
    if killed and proc.returncode != 0:
        raise TimedOut(name, wall)
    if proc.returncode != 0:
        raise RuntimeError(f"{name} failed: {errors.strip()[-300:]}")
    return wall, usage.ru_maxrss / 1024.0, text


def benchmark_json(cmd, cwd=None):
    """Wall seconds, peak RSS (MB) and the Google Benchmark results by name of one program run."""
    with tempfile.NamedTemporaryFile(suffix=".json") as report:
        wall, rss, _ = peak_rss_child(cmd + [f"--benchmark_out={report.name}", "--benchmark_out_format=json"], cwd)
        results = json.load(open(report.name))["benchmarks"]
    for b in results:
        if b.get("error_occurred"):
            raise RuntimeError(f"{b['name']}: {b.get('error_message')}")
    return wall, rss, {b["name"]: b for b in results}


def write_square_raster(path, n=1024, spacing_mm=1.66e-3, seed=1):
    """A square instrument raster of n x n points (1M for n = 1024) at 1.66 um, in the
    surface model of gen_surfaces.py's rasters: a 40 um sine of 20 nm amplitude,
    3 nm noise, a 0.3 degree tilt, heights in 0.1 nm steps, 0.2 % of the pixels
    invalid and left out. 24 bytes a point (x, y, z in mm, little-endian doubles)."""
    import math
    import numpy as np
    rng = np.random.default_rng(seed)
    i, j = np.meshgrid(np.arange(n), np.arange(n))
    x, y = (i * spacing_mm).ravel(), (j * spacing_mm).ravel()
    z = 2e-5 * np.sin(2 * math.pi * x / 0.04) + rng.normal(0.0, 3e-6, x.size) + math.tan(math.radians(0.3)) * x
    z = np.round(z / 1e-7) * 1e-7
    keep = rng.random(x.size) >= 0.002
    np.stack([x[keep], y[keep], z[keep]], 1).astype("<f8").tofile(path)


def line(label, ours, theirs, unit, target):
    ratio = ours / theirs if theirs else float("nan")
    print(f"  {label:<44} {ours:>10.3g} {theirs:>10.3g} {unit:<9} ratio {ratio:>7.3f}   {target}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--peers", default="../shared/bench", help="folder of the reference pipelines (peer_scipy.py, peer_open3d.py)")
    ap.add_argument("--data", default=os.path.join(tempfile.gettempdir(), "graniq_side_by_side"))
    ap.add_argument("--repeat", type=int, default=1)
    ap.add_argument("--only", choices=["grid", "variogram", "kernels"])
    ap.add_argument("--peer-timeout", type=float, default=300,
                    help="seconds a reference pipeline gets per case before it is stopped (default 300)")
    ap.add_argument("--skip-raster", action="store_true", help="leave out the raster cases of the grid path")
    a = ap.parse_args()
    py = sys.executable
    scan_bench = os.path.join(a.build, "bench", "scan_benchmark")
    os.makedirs(a.data, exist_ok=True)
    for case in ("n1200k", "raster"):
        if not os.path.exists(os.path.join(a.data, case + ".xyzb")):
            subprocess.run([py, os.path.join(a.peers, "gen_surfaces.py"), "--outdir", a.data, case], check=True,
                           stdout=subprocess.DEVNULL)
    scan = {c: os.path.join(a.data, c + ".xyzb") for c in ("n1200k", "raster", "raster1024")}
    if not os.path.exists(scan["raster1024"]):
        write_square_raster(scan["raster1024"])
    print(f"load average {os.getloadavg()[0]:.2f} on {os.cpu_count()} cores; {time.strftime('%Y-%m-%d %H:%M')}")
    print(f"  {'case':<44} {'ours':>10} {'theirs':>10} {'unit':<9} {'':>13}   target")
    scratch = tempfile.mkdtemp(prefix="graniq_side_by_side_")  # the variogram path's distance file lands here

    def ours(case, *options):
        wall, rss, results = benchmark_json([os.path.abspath(scan_bench), os.path.abspath(scan[case]), "--repeat",
                                             str(a.repeat), *options], cwd=scratch)
        return wall, rss, next(iter(results.values()))

    def peer(script, case, *options):
        wall, rss, text = peak_rss_child([py, os.path.join(a.peers, script), scan[case], "--repeat", str(a.repeat),
                                          *options], timeout=a.peer_timeout)
        return wall, rss, json.loads(text)

    if a.only in (None, "grid"):
        # Lags as wide as the raster spacing: the default 0.2 mm lags would pair
        # every node of the 1.3 mm raster with every other.
        raster = ["--resolution", "1.66e-6"]
        raster_lags = ["--lag-width", "1.66e-6"]
        for label, case, options, target in [
                ("grid n1200k defaults", "n1200k", [], "<= 0.1 time, <= 250 MB"),
                ("grid raster native, cut-offs 25/250 um", "raster", raster + ["--lowpass", "2.5e-5", "--highpass", "2.5e-4"],
                 "<= 1.0"),
                ("grid raster native, default cut-offs", "raster", raster, "<= 1.0"),
                ("grid 1024 x 1024 raster native, 25/250 um", "raster1024",
                 raster + ["--lowpass", "2.5e-5", "--highpass", "2.5e-4"], "<= 1.0"),
                ("grid n1200k resolution 0.05 mm", "n1200k", ["--resolution", "5e-5"], "<= 1.0, <= 1500 MB")]:
            if a.skip_raster and case.startswith("raster"):
                continue
            try:
                lags = raster_lags if case.startswith("raster") else []
                o_wall, o_rss, call = ours(case, *options, *lags)
                try:
                    p_wall, p_rss, res = peer("peer_scipy.py", case, *options)  # same flags
                except TimedOut as e:
                    # The ratio is then at most ours over the time the reference was given.
                    print(f"  {label + ': wall s':<44} {o_wall:>10.3g} {'> ' + format(e.wall, '.0f'):>10} s"
                          f"         ratio < {o_wall / e.wall:.3f}   {target}  ({e})")
                    continue
                line(label + ": wall s", o_wall, p_wall, "s", target)
                line(label + ": peak RSS", o_rss, p_rss, "MB", "")
                print(f"  {'':<44} Sq {call['sq_um']:.5g} um against scipy's {res['Sq']:.5g} um")
            except RuntimeError as e:
                print(f"  {label}: {e}")

    if a.only in (None, "variogram", "kernels"):
        p_wall, p_rss, o3d = peer("peer_open3d.py", "n1200k")
        if a.only in (None, "variogram"):
            o_wall, o_rss, call = ours("n1200k", "--variogram")
            line("variogram n1200k defaults: wall s", o_wall, p_wall, "s", "<= 0.5")
            line("variogram n1200k defaults: peak RSS", o_rss, p_rss, "MB", "")
            # The Open3D pipeline always works on every point: only the memory bound applies here.
            o_wall, o_rss, call = ours("n1200k", "--variogram", "--resolution", "5e-5")
            print(f"  {'variogram n1200k resolution 0.05 mm':<44} {o_wall:>10.3g} s, peak RSS {o_rss:.0f} MB   "
                  f"target <= 1000 MB")

    if a.only in (None, "kernels"):
        _, _, grid = benchmark_json([os.path.join(a.build, "bench", "grid_path_benchmark"),
                                     "--benchmark_filter=Filter.*161|FilterRaster|GridVariogram/1200000"])
        direct = grid["FilterDirect161/process_time/real_time"]
        separable = grid["FilterSeparable161/1/process_time/real_time"]
        line("filter stage, kernel side 161, one thread: s", separable["real_time"] / 1e3,
             direct["real_time"] / 1e3, "s", "<= 0.05 (20 x faster)")
        for arg, label in (("0", "25/250 um"), ("1", "default cut-offs")):
            b = grid[f"FilterRaster/{arg}/process_time/real_time"]
            print(f"  both filter stages, 768 x 576 raster, {label:<16} {b['real_time'] / 1e3:>10.3g} s")
        _, _, vario = benchmark_json([os.path.join(a.build, "bench", "variogram_path_benchmark"),
                                      "--benchmark_filter=GlobalVariogram/1200000|ClosestPoints.*FullDensity/1200000"])
        for label, name in [("grid variogram pairs", "GridVariogram/1200000/process_time/real_time"),
                            ("global variogram pairs", "GlobalVariogram/1200000/process_time/real_time")]:
            b = (grid if name in grid else vario)[name]
            # The CPU time of all threads over the core count: the wall time of an unloaded machine.
            idle = b["pairs"] / (b["cpu_time"] / 1e3 / os.cpu_count())
            line(f"{label} per s (wall)", b["pairs_per_s"], 3e8, "pairs/s", ">= 1.0 against 3e8")
            line(f"{label} per s (CPU time / cores)", idle, 3e8, "pairs/s", "")
        for name in ("ClosestPointsFullDensity/1200000/process_time/real_time",
                     "ClosestPointsCgalFullDensity/1200000/process_time/real_time"):
            b = vario[name]
            label = "closest points, 1.2M queries" + (" (CGAL tree)" if "Cgal" in name else "")
            line(label + ": per s", b["queries_per_s"], o3d["queries_per_s_closest"], "queries/s",
                 ">= 1.0 against Open3D" if "Cgal" not in name else "")


if __name__ == "__main__":
    sys.exit(main())
