"""PNG plots of one analysis (matplotlib, no display needed)."""

import os
import re

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (the backend must be chosen first)
import numpy as np  # noqa: E402


_GRID_SIZE_LINE = re.compile(r"applyFilterCloud end: cloud->height: (\d+) cloud->width: (\d+)")


def grid_shape(trace_text):
    """(rows, columns) of the grid path's residual heights, from the trace of its call.

    The result record does not carry the grid's width, but the grid path names
    the filtered grid's height and width in one of its trace lines; None when the
    trace holds no such line (the variogram path).
    """
    match = _GRID_SIZE_LINE.search(trace_text)
    return (int(match.group(1)), int(match.group(2))) if match else None


def _save(fig, path):
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return path


def plot_result(result, out_dir, stem, shape=None):
    """Writes the plots of `result` into `out_dir`; returns the paths written.
    `shape` is the grid's (rows, columns), see grid_shape(); without it the
    height map is left out."""
    written = []
    title = "%s (%s path)" % (stem, result.path)

    if result.path == "grid":
        if shape is not None and shape[0] * shape[1] == result.heights.size:
            rows, columns = shape
            step = result.options["resolution"] * 1000.0
            fig, ax = plt.subplots(figsize=(7, 5))
            image = ax.imshow(result.heights.reshape(rows, columns) * 1000.0, origin="lower",
                              cmap="viridis", extent=(0, columns * step, 0, rows * step))
            ax.set_xlabel("x along the grid (mm)")
            ax.set_ylabel("y along the grid (mm)")
            ax.set_title("Residual heights, %s\nSa %.3f µm, Sq %.3f µm" % (title, result.sa, result.sq))
            # A colour bar as tall as the map (fraction scaled by the map's aspect).
            fig.colorbar(image, ax=ax, label="residual height (µm)", fraction=0.046 * min(1.0, rows / columns),
                         pad=0.04)
            written.append(_save(fig, os.path.join(out_dir, stem + "_heights.png")))

    fig, ax = plt.subplots(figsize=(7, 4.5))
    if result.lag_values.size:
        ax.plot(result.lag_centres, result.lag_values, marker="o")
    ax.set_xlabel("lag distance (mm, centre of the lag)")
    ax.set_ylabel("per-lag value (µm)")
    ax.set_title("Per-lag variogram series, %s\nSvr %.3f µm" % (title, result.svr))
    ax.set_xlim(left=0)
    ax.set_ylim(bottom=0)
    ax.grid(True, alpha=0.3)
    written.append(_save(fig, os.path.join(out_dir, stem + "_variogram.png")))

    fig, ax = plt.subplots(figsize=(7, 4.5))
    ax.hist(result.heights * 1000.0, bins=min(80, max(10, int(np.sqrt(result.heights.size)))),
            color="tab:blue", edgecolor="white", linewidth=0.3)
    ax.set_xlabel("residual height (µm)")
    ax.set_ylabel("count (%s)" % ("grid nodes" if result.path == "grid" else "points"))
    ax.set_title("Height histogram, %s\n%d heights" % (title, result.heights.size))
    written.append(_save(fig, os.path.join(out_dir, stem + "_histogram.png")))
    return written
