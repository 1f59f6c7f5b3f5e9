"""PNG plots of one analysis (matplotlib, no display needed)."""

import os

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (the backend must be chosen first)
import numpy as np  # noqa: E402


def grid_shape(count, points, resolution_m):
    """(rows, columns) of the grid path's residual heights, or None.

    The result record does not carry the grid's width, so it is recovered from
    the scan: the grid runs along the scan's principal axes at `resolution`,
    trimmed by a few border columns and rows, so the width is the divisor of
    `count` closest to (and not beyond) the extent along the first axis.
    """
    if count == 0 or len(points) < 3:
        return None
    centred = points[:, :2] - points[:, :2].mean(axis=0)
    _, vectors = np.linalg.eigh(np.cov(centred.T))
    major, minor = vectors[:, 1], vectors[:, 0]
    step = resolution_m * 1000.0
    nominal_columns = np.ptp(centred @ major) / step + 1
    nominal_rows = np.ptp(centred @ minor) / step + 1
    best = None
    for columns in range(1, int(nominal_columns) + 2):
        if count % columns:
            continue
        rows = count // columns
        if rows > nominal_rows + 1:
            continue
        miss = (nominal_columns - columns) / nominal_columns + (nominal_rows - rows) / nominal_rows
        if best is None or miss < best[0]:
            best = (miss, rows, columns)
    if best is None or best[0] > 0.25:
        return None
    return best[1], best[2]


def _save(fig, path):
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
    return path


def plot_result(result, points, out_dir, stem):
    """Writes the plots of `result` (computed from `points`, mm) into `out_dir`;
    returns the paths written."""
    written = []
    title = "%s (%s path)" % (stem, result.path)

    if result.path == "grid":
        shape = grid_shape(result.heights.size, points, result.options["resolution"])
        if shape is not None:
            rows, columns = shape
            step = result.options["resolution"] * 1000.0
            fig, ax = plt.subplots(figsize=(7, 5))
            image = ax.imshow(result.heights.reshape(rows, columns) * 1000.0, origin="lower",
                              cmap="viridis", extent=(0, columns * step, 0, rows * step))
            ax.set_xlabel("x along the first principal axis (mm)")
            ax.set_ylabel("y along the second principal axis (mm)")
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
