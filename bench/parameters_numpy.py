#!/usr/bin/python3
"""The areal parameter set of bench/parameters_benchmark.cpp's 2048 x 2048 map in plain numpy.

The same heights (two oblique waves and a hashed-index noise), every node valid, and
the same definitions as the library: moments about z = 0, cell-centred gradients
(the mean of the two differences across each grid cell, as the library uses; the
cost is that of np.gradient), a material ratio curve through np.sort with nodes at
(i + 0.5) / N, the 40 % secant over the curve's own nodes, the autocorrelation
through np.fft on a zero-padded map normalised by its pair counts and followed
along 360 directions, and the angular amplitude spectrum of the map's periodic
component sampled along rays every 0.5 degrees.

Usage: /usr/bin/python3 bench/parameters_numpy.py [--repeat 3]
Prints one JSON line: the seconds of each computation (map generation excluded)
and a few values in the benchmark's counter units.
"""
import argparse
import json
import time

import numpy as np

SIDE = 2048
SPACING = 1e-6
S = 0.2
DIRECTIONS = 360


def heights():
    r, c = np.meshgrid(np.arange(SIDE, dtype=np.float64), np.arange(SIDE, dtype=np.float64), indexing="ij")
    i = np.arange(SIDE * SIDE, dtype=np.uint64).reshape(SIDE, SIDE)
    noise = ((i * np.uint64(2654435761)) % np.uint64(4294967296)).astype(np.float64) / 4294967296.0 - 0.5
    return 1e-6 * (np.sin(2 * np.pi * (c / 37.3 + r / 91.7))
                   + 0.5 * np.sin(2 * np.pi * c / 11.1) * np.cos(2 * np.pi * r / 13.7) + 0.3 * noise)


def friendly(n):
    m = n
    while True:
        rest = m
        for p in (2, 3, 5, 7):
            while rest % p == 0:
                rest //= p
        if rest == 1:
            return m
        m += 1


def compute(z, dx=SPACING, dy=SPACING):
    R, C = z.shape
    out = {}
    # Height parameters.
    N = z.size
    out["Sa"] = np.mean(np.abs(z))
    sq2 = np.mean(z * z)
    out["Sq"] = np.sqrt(sq2)
    out["Sp"] = z.max()
    out["Sv"] = -z.min()
    out["Ssk"] = np.mean(z ** 3) / sq2 ** 1.5
    out["Sku"] = np.mean(z ** 4) / sq2 ** 2
    # Hybrid: cell-centred gradients.
    gx = ((z[:-1, 1:] - z[:-1, :-1]) + (z[1:, 1:] - z[1:, :-1])) / (2 * dx)
    gy = ((z[1:, :-1] - z[:-1, :-1]) + (z[1:, 1:] - z[:-1, 1:])) / (2 * dy)
    g2 = gx * gx + gy * gy
    out["Sdq"] = np.sqrt(g2.mean())
    out["Sdr"] = np.mean(g2 / (np.sqrt(1 + g2) + 1))
    # Material ratio curve.
    d = np.sort(z, axis=None)[::-1]
    nodes = (np.arange(N) + 0.5) / N
    cum = np.concatenate(([d[0] * 0.5 / N], d[0] * 0.5 / N + np.cumsum((d[:-1] + d[1:]) * 0.5 / N)))
    h = lambda mr: np.interp(mr, nodes, d)
    F = lambda mr: np.interp(mr, np.concatenate(([0.0], nodes, [1.0])),
                             np.concatenate(([0.0], cum, [cum[-1] + 0.5 / N * d[-1]])))
    smr = lambda c: np.interp(-c, -d, nodes, left=0.0, right=1.0)
    vm = lambda mr: F(mr) - mr * h(mr)
    vv = lambda mr: (1 - mr) * h(mr) - (F(1.0) - F(mr))
    out["Smr"] = smr(0.0)
    out["Smc"] = h(0.1)
    out["Sxp"] = h(0.025) - h(0.5)
    out["Vm"], out["Vv"], out["Vmp"] = vm(0.1), vv(0.1), vm(0.1)
    out["Vmc"], out["Vvc"], out["Vvv"] = vm(0.8) - vm(0.1), vv(0.1) - vv(0.8), vv(0.8)
    starts = np.concatenate(([0.0, 0.6], nodes[nodes <= 0.6], nodes[nodes >= 0.4] - 0.4))
    drops = h(starts) - h(starts + 0.4)
    k = np.argmin(drops)
    slope = drops[k] / 0.4
    top = h(starts[k]) + slope * starts[k]
    bottom = top - slope
    out["Sk"] = slope
    smr1, smr2 = smr(top), smr(bottom)
    out["Smr1"], out["Smr2"] = smr1, smr2
    out["Spk"] = 2 * (F(smr1) - smr1 * top) / smr1 if smr1 > 0 else 0.0
    out["Svk"] = 2 * ((1 - smr2) * bottom - (F(1.0) - F(smr2))) / (1 - smr2) if smr2 < 1 else 0.0
    # Autocorrelation, normalised by the pairs at each shift.
    Pr, Pc = friendly(2 * R - 1), friendly(2 * C - 1)
    f = np.fft.rfft2(z, s=(Pr, Pc))
    acf = np.fft.irfft2(f.real ** 2 + f.imag ** 2, s=(Pr, Pc))
    ty = np.where(np.arange(Pr) <= Pr // 2, np.arange(Pr), np.arange(Pr) - Pr)
    tx = np.where(np.arange(Pc) <= Pc // 2, np.arange(Pc), np.arange(Pc) - Pc)
    pairs = np.outer(np.maximum(R - np.abs(ty), 0), np.maximum(C - np.abs(tx), 0)).astype(np.float64)
    usable = pairs >= 0.25 * N
    acf = np.where(usable, acf / np.where(pairs > 0, pairs, 1), np.nan)
    acf /= acf[0, 0]
    theta = np.arange(DIRECTIONS) * np.pi / DIRECTIONS
    cx, cy = np.cos(theta) / dx, np.sin(theta) / dy
    step = 0.5 / np.maximum(np.abs(cx), np.abs(cy))
    m = np.arange(1, 2 * max(R, C) + 2)
    u = np.outer(cx * step, m)
    v = np.outer(cy * step, m)
    i0, j0 = np.floor(u).astype(np.int64), np.floor(v).astype(np.int64)
    a, b = u - i0, v - j0
    val = ((1 - a) * (1 - b) * acf[j0 % Pr, i0 % Pc] + a * (1 - b) * acf[j0 % Pr, (i0 + 1) % Pc]
           + (1 - a) * b * acf[(j0 + 1) % Pr, i0 % Pc] + a * b * acf[(j0 + 1) % Pr, (i0 + 1) % Pc])
    outside = (np.abs(i0) >= C - 1) | (np.abs(j0) >= R - 1) | np.isnan(val)
    below = (val <= S) & ~np.cumsum(outside, axis=1).astype(bool)
    lengths = np.full(DIRECTIONS, np.inf)
    for k in np.nonzero(below.any(axis=1))[0]:
        n = np.argmax(below[k])
        prev = val[k, n - 1] if n > 0 else 1.0
        lengths[k] = (n + (prev - S) / (prev - val[k, n])) * step[k]
    shortest, longest = lengths.min(), lengths.max()
    out["Sal"] = shortest if np.isfinite(shortest) else 0.0
    out["Str"] = shortest / longest if np.isfinite(longest) else 0.0
    # Angular amplitude spectrum of the periodic component of the heights about
    # their mean (the map less the smooth surface that carries the jumps between
    # opposite borders), at the map's own size, sampled along rays.
    zc = z - z.mean()
    a, b = zc[-1, :] - zc[0, :], zc[:, -1] - zc[:, 0]
    rr, kk = np.arange(R)[:, None], np.arange(C // 2 + 1)[None, :]
    lap = 2 * np.cos(2 * np.pi * rr / R) + 2 * np.cos(2 * np.pi * kk / C) - 4
    lap[0, 0] = 1.0
    jumps = (np.fft.rfft(a)[None, :] * (1 - np.exp(2j * np.pi * rr / R))
             + np.fft.fft(b)[:, None] * (1 - np.exp(2j * np.pi * kk / C)))
    half = np.abs(np.fft.rfft2(zc) - jumps / lap)
    half[0, 0] = 0.0
    amp = np.empty((R, C))
    amp[:, :C // 2 + 1] = half
    amp[:, C // 2 + 1:] = half[(-np.arange(R)) % R][:, 1:(C + 1) // 2][:, ::-1]
    q = (dx / dy) * (C / R)
    sigma = max(1.0, q)
    sx, sy = sigma, sigma / q
    ex, ey = int(min(np.ceil(3 * sx), (C - 1) // 2)), int(min(np.ceil(3 * sy), (R - 1) // 2))
    step = 0.5 * sigma
    rho = np.arange(1, int(min(C / 2, q * R / 2) / step) + 1) * step
    theta = np.arange(DIRECTIONS) * np.pi / DIRECTIONS
    u, v = np.outer(np.cos(theta), rho), np.outer(np.sin(theta), rho) / q
    i0 = (np.sign(u) * np.floor(np.abs(u) + 0.5)).astype(np.int64)  # rounded half away from zero
    j0 = (np.sign(v) * np.floor(np.abs(v) + 0.5)).astype(np.int64)
    wx = [np.exp(-0.5 * ((i0 + i - u) / sx) ** 2) for i in range(-ex, ex + 1)]
    wy = [np.exp(-0.5 * ((j0 + j - v) / sy) ** 2) for j in range(-ey, ey + 1)]
    sample = np.zeros_like(u)
    for j in range(-ey, ey + 1):
        row = np.zeros_like(u)
        for i in range(-ex, ex + 1):
            row += wx[i + ex] * amp[(j0 + j) % R, (i0 + i) % C]
        sample += wy[j + ey] * row
    profile = (sample / (sum(wx) * sum(wy))).sum(axis=1)
    best = int(np.argmax(profile))
    left, centre, right = profile[best - 1], profile[best], profile[(best + 1) % DIRECTIONS]
    curvature = left - 2 * centre + right
    offset = 0.5 * (left - right) / curvature if curvature < 0 else 0.0
    peak = ((best + offset) * 180.0 / DIRECTIONS) % 180.0
    out["Std"] = (peak + 90.0) % 180.0
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    z = heights()
    seconds = []
    for _ in range(args.repeat):
        start = time.perf_counter()
        out = compute(z)
        seconds.append(time.perf_counter() - start)
    print(json.dumps({"seconds": seconds, "Sa_um": out["Sa"] * 1e6, "Sdq": out["Sdq"], "Sal_um": out["Sal"] * 1e6,
                      "Str": out["Str"], "Std_deg": out["Std"], "Sk_um": out["Sk"] * 1e6,
                      "Vmc_um": out["Vmc"] * 1e6}))


if __name__ == "__main__":
    main()
