#!/usr/bin/python3
"""The areal parameter set on the 2048 x 2048 map: this library against plain numpy.

Alternates, --rounds times, one process of build/bench/parameters_benchmark (every node
valid, 3 computations) and one of bench/parameters_numpy.py (3 computations), and
prints per round each side's seconds per computation (its own timer, map generation
excluded) and whole-process wall seconds and peak RSS (wait4), then the medians and
their ratios (below 1: this library is faster). The values both sides report are
printed once, side by side. OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE are left out of
the numpy process's environment (its FFTs do not use BLAS either way).

Usage (from the source tree, after building build/ in Release):
  /usr/bin/python3 bench/parameters_side_by_side.py [--build build] [--rounds 3]
"""
import argparse
import json
import os
import statistics
import sys

from side_by_side import peak_rss_child


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    bench = [os.path.join(args.build, "bench", "parameters_benchmark"), "--benchmark_filter=masked:0",
             "--benchmark_format=json"]
    numpy = [sys.executable, os.path.join(here, "parameters_numpy.py"), "--repeat", "3"]
    numpy_env = {k: v for k, v in os.environ.items() if k not in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE")}
    print("load average before:", os.getloadavg())
    ours, theirs = [], []
    values = {}
    for r in range(args.rounds):
        wall, rss, text = peak_rss_child(bench)
        report = json.loads(text)["benchmarks"][0]
        per = report["real_time"] / 1000.0
        ours.append((per, wall, rss))
        values["library"] = {k: report[k] for k in ("Sa_um", "Sdq", "Sal_um", "Str", "Std_deg", "Sk_um", "Vmc_um")}
        wall, rss, text = peak_rss_child(numpy, env=numpy_env)
        result = json.loads(text)
        theirs.append((statistics.median(result["seconds"]), wall, rss))
        values["numpy"] = {k: v for k, v in result.items() if k != "seconds"}
        print(f"round {r + 1}: library {ours[-1][0]:.2f} s/set, process {ours[-1][1]:.1f} s, {ours[-1][2]:.0f} MB;"
              f" numpy {theirs[-1][0]:.2f} s/set, process {theirs[-1][1]:.1f} s, {theirs[-1][2]:.0f} MB")
    for name in values["library"]:
        print(f"  {name:8s} library {values['library'][name]:.6g}  numpy {values['numpy'][name]:.6g}")
    med = lambda rows, i: statistics.median(row[i] for row in rows)
    print(f"median per set: library {med(ours, 0):.2f} s, numpy {med(theirs, 0):.2f} s, ratio {med(ours, 0) / med(theirs, 0):.2f}")
    print(f"median process: library {med(ours, 1):.1f} s, numpy {med(theirs, 1):.1f} s, ratio {med(ours, 1) / med(theirs, 1):.2f}")
    print(f"median peak RSS: library {med(ours, 2):.0f} MB, numpy {med(theirs, 2):.0f} MB")
    print("load average after:", os.getloadavg())


if __name__ == "__main__":
    main()
