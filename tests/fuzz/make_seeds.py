#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_analyze_points (layout: fuzz_analyze_points.cpp).

Run from anywhere: /usr/bin/python3 tests/fuzz/make_seeds.py
"""
import math
import os
import random
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "analyze_points")
DEFAULT = 128  # selector of the recommended value


def header(grid, outliers=False, kind=0, selectors=None, lag=10):
    flags = (1 if grid else 0) | (2 if outliers else 0) | (kind << 2)
    out = bytes([flags])
    for s in selectors or [DEFAULT] * 6:
        out += s if isinstance(s, bytes) else bytes([s])
    return out + (lag if isinstance(lag, bytes) else bytes([lag]))


def raw_length(value):
    return bytes([0xF8]) + struct.pack("<d", value)


def lattice(nx, ny, heights, spacing=128, jitter=40, tilt=9, amplitude=20):
    return bytes([nx - 1, ny - 1, spacing, jitter, tilt & 0xFF, amplitude]) + bytes(h & 0xFF for h in heights)


def sine_heights(n, period):
    rng = random.Random(n)
    return [int(60 * math.sin(2 * math.pi * k / period) + rng.gauss(0, 8)) for k in range(n)]


def int16_points(points, scale=2):
    return bytes([scale]) + b"".join(struct.pack("<hhh", *p) for p in points)


def raw_points(points):
    return b"".join(struct.pack("<ddd", *p) for p in points)


def seeds():
    rng = random.Random(0)
    scan = lattice(64, 48, sine_heights(397, 37))
    yield "grid_sine_scan", header(True) + scan
    yield "variogram_sine_scan", header(False, lag=2) + scan
    yield "variogram_outliers", header(False, outliers=True, lag=3) + lattice(48, 40, sine_heights(211, 23) + [127])
    yield "grid_other_options", header(True, selectors=[140, 128, 128, 150, 100, 110], lag=4) + scan
    yield "grid_no_lags", header(True, lag=0) + lattice(40, 40, sine_heights(101, 17))
    yield "grid_flat", header(True) + lattice(50, 50, [])
    yield "grid_strip", header(True) + lattice(64, 2, sine_heights(50, 9))
    yield "int16_random_cloud", header(True, kind=1) + int16_points(
        [(rng.randrange(-3000, 3000), rng.randrange(-3000, 3000), rng.randrange(-30, 30)) for _ in range(600)])
    yield "int16_coincident", header(False, kind=1) + int16_points([(5, 5, 5)] * 30)
    yield "int16_line", header(False, kind=1) + int16_points([(10 * i, 20 * i, 0) for i in range(40)])
    yield "raw_nineteen_points", header(True, kind=2) + raw_points([(i, i * i, 0.0) for i in range(19)])
    yield "raw_nan_point", header(True, kind=2) + raw_points(
        [(i % 5, i // 5, float("nan") if i == 13 else 0.001 * i) for i in range(25)])
    yield "raw_huge_coordinates", header(False, kind=2) + raw_points([(3e37 + i, 1e30 * i, i) for i in range(25)])
    yield "lag_count_int32_max", header(True, lag=bytes([0xF8]) + struct.pack("<i", 2**31 - 1)) + scan
    yield "tiny_resolution", header(True, selectors=[raw_length(1e-30)] + [DEFAULT] * 5) + scan
    yield "negative_lag_width", header(False, selectors=[DEFAULT] * 3 + [raw_length(-1.0), DEFAULT, DEFAULT]) + scan


def main():
    os.makedirs(HERE, exist_ok=True)
    for name, data in seeds():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)
        print(name, len(data))


if __name__ == "__main__":
    main()
