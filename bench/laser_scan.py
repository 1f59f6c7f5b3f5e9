#!/usr/bin/env python3
"""Writes a synthetic laser scan of a rough plate, streaming: the points are made and
written row band by row band, so memory stays at one band whatever the count.

The plate is 500 x 500 mm: a cylindrical form (0.2 mm sag over the plate), waviness
(5 um, 8 mm by 12 mm wavelengths), Gaussian roughness (2 um rms) and scanner jitter
(a quarter of the spacing in x and y); 1 % of the points are noise, up to 0.5 mm off the
surface. The spacing follows the count: 0.05 mm for 100 million points.

    laser_scan.py --points 100e6 --format ply plate.ply
    laser_scan.py --points 10e6 --format las plate.las   # LAS 1.2, point format 0, metres

PLY: binary little-endian float32 x y z in millimetres. LAS: coordinates in metres
(no coordinate system), scale 1e-7 m, so the same scan reads back in millimetres.
"""

import argparse
import math
import struct
import sys

import numpy as np

SIDE_MM = 500.0
NOISE_SHARE = 0.01


def rows_of(points, seed):
    """Yields (x, y, z) millimetre arrays, one band of rows at a time."""
    n = int(round(math.sqrt(points)))
    spacing = SIDE_MM / n
    rng = np.random.default_rng(seed)
    band = max(1, 2_000_000 // n)
    columns = np.arange(n, dtype=np.float64) * spacing
    for first in range(0, n, band):
        rows = np.arange(first, min(n, first + band), dtype=np.float64) * spacing
        x = np.tile(columns, len(rows)) + rng.uniform(-0.25, 0.25, len(rows) * n) * spacing
        y = np.repeat(rows, n) + rng.uniform(-0.25, 0.25, len(rows) * n) * spacing
        z = (0.2 * ((x - SIDE_MM / 2) / (SIDE_MM / 2)) ** 2
             + 0.005 * np.sin(2 * np.pi * x / 8.0) * np.cos(2 * np.pi * y / 12.0)
             + rng.normal(0.0, 0.002, x.size))
        noise = rng.random(x.size) < NOISE_SHARE
        z[noise] += rng.uniform(-0.5, 0.5, int(noise.sum()))
        yield x, y, z


def write_ply(path, points, seed):
    n = int(round(math.sqrt(points)))
    with open(path, "wb") as out:
        out.write(("ply\nformat binary_little_endian 1.0\nelement vertex %d\nproperty float x\n"
                   "property float y\nproperty float z\nend_header\n" % (n * n)).encode("ascii"))
        for x, y, z in rows_of(points, seed):
            out.write(np.column_stack([x, y, z]).astype("<f4").tobytes())


def write_las(path, points, seed):
    n = int(round(math.sqrt(points)))
    scale = 1e-7  # metres
    record = np.dtype([("x", "<i4"), ("y", "<i4"), ("z", "<i4"), ("intensity", "<u2"), ("flags", "u1"),
                       ("classification", "u1"), ("angle", "i1"), ("user", "u1"), ("source", "<u2")])
    assert record.itemsize == 20
    low = np.full(3, np.inf)
    high = np.full(3, -np.inf)

    def header():
        h = b"LASF" + struct.pack("<HH", 0, 0) + bytes(16) + struct.pack("<BB", 1, 2)
        h += b"synthetic plate".ljust(32, b"\0") + b"laser_scan.py".ljust(32, b"\0")
        h += struct.pack("<HHHIIBHI", 1, 2026, 227, 227, 0, 0, 20, n * n)
        h += struct.pack("<5I", n * n, 0, 0, 0, 0)
        h += struct.pack("<3d", scale, scale, scale) + struct.pack("<3d", 0.0, 0.0, 0.0)
        h += struct.pack("<6d", high[0], low[0], high[1], low[1], high[2], low[2])
        assert len(h) == 227
        return h

    with open(path, "wb") as out:
        out.write(header())
        for x, y, z in rows_of(points, seed):
            block = np.zeros(x.size, dtype=record)
            for name, v in (("x", x), ("y", y), ("z", z)):
                block[name] = np.round(v / 1000.0 / scale).astype(np.int64)
            block["flags"] = 0x09  # return 1 of 1
            stored = np.column_stack([block["x"], block["y"], block["z"]]) * scale
            low[:] = np.minimum(low, stored.min(axis=0))
            high[:] = np.maximum(high, stored.max(axis=0))
            out.write(block.tobytes())
        out.seek(0)
        out.write(header())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--points", type=float, default=10e6, help="about this many points (a square number)")
    parser.add_argument("--format", choices=("ply", "las"), default="ply")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("path")
    args = parser.parse_args()
    (write_ply if args.format == "ply" else write_las)(args.path, int(args.points), args.seed)
    return 0


if __name__ == "__main__":
    sys.exit(main())
