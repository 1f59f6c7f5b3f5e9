"""PNG plots of one analysis (matplotlib, no display needed).

    python3 -m graniq.plot --from DIR --out DIR --stem NAME

is what `graniq plot` runs: the program analyses the scan and hands over its
JSON object and the evaluated surface in a scratch folder; this module only
draws. From Python, plot_evaluation() draws an Evaluation directly.
"""

import argparse
import json
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402  (the backend must be chosen first)
import numpy as np  # noqa: E402

FILLED = 2  # node state of a node set by the hole filling

# Below this many millimetres on the longer side, lateral axes are in micrometres.
_MICROMETRE_AXES_BELOW_MM = 2.0
_TITLE_PARAMETERS = ("Sa", "Sq", "Sz", "Ssk", "Sku", "Sdq")


def _save(fig, path):
    fig.savefig(path, dpi=110, bbox_inches="tight")
    plt.close(fig)
    return path


_UNIT_TEXT = {"um": " µm", "1": "", "deg": "°", "%": " %", "mm": " mm", "ml/m2": " ml/m²"}


def _parameter_line(parameters):
    shown = [(name, parameters[name]) for name in _TITLE_PARAMETERS if name in parameters]
    return ", ".join("%s %.4g%s" % (name, p["value"], _UNIT_TEXT.get(p["unit"], " " + p["unit"])) for name, p in shown)


def _cutoff_text(options):
    return "S-filter %.4g mm, L-filter %.4g mm" % (options["lowpass_cutoff"] * 1000.0,
                                                    options["highpass_cutoff"] * 1000.0)


def draw_height_map(heights_mm, states, dx_mm, dy_mm, title, path):
    """The residual height map in micrometres; nodes set by the hole filling (states == 2)
    shown hatched in grey rather than as if measured."""
    rows, columns = heights_mm.shape
    width_mm, height_mm = columns * dx_mm, rows * dy_mm
    micrometres = max(width_mm, height_mm) < _MICROMETRE_AXES_BELOW_MM
    unit, scale = ("µm", 1000.0) if micrometres else ("mm", 1.0)
    extent = (0, width_mm * scale, 0, height_mm * scale)
    # The figure follows the map's aspect, so an oblong scan leaves no blank half.
    aspect = height_mm / width_mm
    fig_width = 7.0
    fig, ax = plt.subplots(figsize=(fig_width, max(2.5, min(9.0, fig_width * aspect * 0.85 + 1.2))))
    image_data = np.ma.masked_array(heights_mm * 1000.0, mask=states == FILLED if states is not None else False)
    cmap = matplotlib.colormaps["viridis"].copy()
    cmap.set_bad("0.75")
    image = ax.imshow(image_data, origin="lower", cmap=cmap, extent=extent, interpolation="nearest")
    if states is not None and np.any(states == FILLED):
        ax.contourf(np.linspace(0, extent[1], columns), np.linspace(0, extent[3], rows),
                    (states == FILLED).astype(float), levels=[0.5, 1.5], colors="none", hatches=["////"])
        filled = int(np.count_nonzero(states == FILLED))
        title += "\n%d of %d nodes filled (grey, hatched)" % (filled, states.size)
    ax.set_xlabel("x along the grid (%s)" % unit)
    ax.set_ylabel("y along the grid (%s)" % unit)
    ax.set_title(title, fontsize=9)
    fig.colorbar(image, ax=ax, label="residual height (µm)", fraction=0.046, pad=0.04)
    return _save(fig, path)


def draw_lag_series(lag_width_mm, lag_values_um, title, path):
    fig, ax = plt.subplots(figsize=(7, 4.5))
    centres = (np.arange(len(lag_values_um)) + 0.5) * lag_width_mm
    if len(lag_values_um):
        ax.plot(centres, lag_values_um, marker="o")
    ax.set_xlabel("lag distance (mm, centre of the lag)")
    ax.set_ylabel("root semivariance of the heights at the lag (µm)")
    ax.set_title(title, fontsize=9)
    ax.set_xlim(left=0)
    ax.set_ylim(bottom=0)
    ax.grid(True, alpha=0.3)
    return _save(fig, path)


def draw_histogram(heights_mm, what, title, path):
    fig, ax = plt.subplots(figsize=(7, 4.5))
    ax.hist(heights_mm * 1000.0, bins=min(80, max(10, int(np.sqrt(heights_mm.size)))),
            color="tab:blue", edgecolor="white", linewidth=0.3)
    ax.set_xlabel("residual height (µm)")
    ax.set_ylabel("count (%s)" % what)
    ax.set_title(title, fontsize=9)
    return _save(fig, path)


def plot_result(summary, heights_mm, states, out_dir, stem):
    """Writes the plots of one analysis into `out_dir`; returns the paths written.
    `summary`: the JSON object of the analysis as the graniq program prints it;
    `heights_mm`: the residual heights; `states`: the grid's node states or None."""
    written = []
    options = summary["options"]
    title = "%s (%s path)" % (stem, summary["path"])
    parameters = summary.get("parameters", {})
    grid = summary.get("grid")
    if grid is not None and grid["rows"] * grid["columns"] == heights_mm.size:
        shape = (grid["rows"], grid["columns"])
        line = _parameter_line(parameters) or "Sa %.4g µm, Sq %.4g µm" % (summary["sa_um"], summary["sq_um"])
        written.append(draw_height_map(
            heights_mm.reshape(shape), None if states is None else states.reshape(shape), grid["dx_mm"],
            grid["dy_mm"], "Residual heights, %s, %s\n%s" % (title, _cutoff_text(options), line),
            os.path.join(out_dir, stem + "_heights.png")))
    written.append(draw_lag_series(
        options["lag_width"] * 1000.0, np.asarray(summary["lag_values_um"], dtype=float),
        "Per-lag variogram series, %s\nSvr %.4g µm" % (title, summary["svr_um"]),
        os.path.join(out_dir, stem + "_variogram.png")))
    written.append(draw_histogram(
        heights_mm, "grid nodes" if summary["path"] == "grid" else "points",
        "Height histogram, %s\n%d heights" % (title, heights_mm.size),
        os.path.join(out_dir, stem + "_histogram.png")))
    return written


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m graniq.plot",
                                     description="Draws what `graniq plot` hands over.")
    parser.add_argument("--from", dest="source", required=True, metavar="DIR")
    parser.add_argument("--out", required=True, metavar="DIR")
    parser.add_argument("--stem", required=True)
    args = parser.parse_args(argv)
    with open(os.path.join(args.source, "result.json"), encoding="utf-8") as f:
        summary = json.load(f)
    heights = np.fromfile(os.path.join(args.source, "heights.f64"), dtype=np.float64)
    states_file = os.path.join(args.source, "states.u8")
    states = np.fromfile(states_file, dtype=np.uint8) if os.path.exists(states_file) else None
    try:
        written = plot_result(summary, heights, states, args.out, args.stem)
    except OSError as error:
        print("graniq: cannot write the plots into '%s': %s" % (args.out, error), file=sys.stderr)
        return 2
    for path in written:
        print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
