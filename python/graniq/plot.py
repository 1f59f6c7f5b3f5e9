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
    def cutoff(name):
        value = options[name]
        return "none" if isinstance(value, str) else "%.4g mm" % (value * 1000.0)

    return "S-filter %s, L-filter %s" % (cutoff("lowpass_cutoff"), cutoff("highpass_cutoff"))


def operators_text(evaluation):
    """One line on what the operators did, from the JSON's `evaluation` (empty without one):
    the surface evaluated, the L-filter's kind, the scan lines' alignment and the nodes removed."""
    if not evaluation:
        return ""
    parts = ["%s surface" % evaluation.get("surface", "S-L")]
    if evaluation.get("highpass_filter") == "robust":
        parts.append("robust L-filter")
    if evaluation.get("alignment", "none") != "none":
        parts.append("lines aligned (%s along %s)" % (evaluation["alignment"], evaluation.get("alignment_axis")))
    removed = evaluation.get("removed", {})
    taken = ["%d %s" % (removed[k], k) for k in ("spikes", "islands", "threshold", "outliers") if removed.get(k)]
    parts.append("removed: " + (", ".join(taken) if taken else "nothing"))
    return "; ".join(parts)


def length_unit(span_mm):
    """(unit, factor from millimetres) that shows `span_mm` with one to three digits before
    the point: nm below a micrometre, um below a millimetre, else mm."""
    span = abs(float(span_mm)) if np.isfinite(span_mm) else 0.0
    if span >= 1.0:
        return "mm", 1.0
    if span >= 1e-3:
        return "µm", 1e3
    return "nm", 1e6


def _colour_bar(fig, ax, image, label):
    """A colour bar as long as the map's side: beside a map that is about square or tall,
    under one much wider than high, so that an oblong map gets neither a stub nor a pole."""
    from mpl_toolkits.axes_grid1 import make_axes_locatable  # noqa: E402 (matplotlib's own toolkit)

    x0, x1 = ax.get_xlim()
    y0, y1 = ax.get_ylim()
    wide = abs(x1 - x0) > 2.0 * abs(y1 - y0)
    bar_axes = make_axes_locatable(ax).append_axes("bottom" if wide else "right", size="5%" if wide else "4%",
                                                   pad=0.55 if wide else 0.1)
    return fig.colorbar(image, cax=bar_axes, label=label, orientation="horizontal" if wide else "vertical")


def _height_map_axes(fig, ax, heights_mm, states, dx_mm, dy_mm):
    """Draws the residual height map into `ax`; returns the note on filled nodes ("" when none)."""
    rows, columns = heights_mm.shape
    width_mm, height_mm = columns * dx_mm, rows * dy_mm
    unit, scale = length_unit(max(width_mm, height_mm))
    extent = (0, width_mm * scale, 0, height_mm * scale)
    finite = heights_mm[np.isfinite(heights_mm)]
    z_unit, z_scale = length_unit(np.ptp(finite) if finite.size else 0.0)
    image_data = np.ma.masked_invalid(heights_mm * z_scale)
    if states is not None:
        image_data = np.ma.masked_where(states == FILLED, image_data)
    cmap = matplotlib.colormaps["viridis"].copy()
    cmap.set_bad("0.75")
    image = ax.imshow(image_data, origin="lower", cmap=cmap, extent=extent, interpolation="nearest")
    note = ""
    if states is not None and np.any(states == FILLED):
        ax.contourf(np.linspace(0, extent[1], columns), np.linspace(0, extent[3], rows),
                    (states == FILLED).astype(float), levels=[0.5, 1.5], colors="none", hatches=["////"])
        filled = int(np.count_nonzero(states == FILLED))
        note = "%d of %d nodes filled (grey, hatched)" % (filled, states.size)
    ax.set_xlabel("x (%s)" % unit)
    ax.set_ylabel("y (%s)" % unit)
    _colour_bar(fig, ax, image, "residual height (%s)" % z_unit)
    return note


def draw_height_map(heights_mm, states, dx_mm, dy_mm, title, path):
    """The residual height map, lengths and heights each in the unit that fits them (nm, µm,
    mm); nodes set by the hole filling (states == 2) shown hatched in grey rather than as if
    measured."""
    rows, columns = heights_mm.shape
    # The figure follows the map's aspect, so an oblong scan leaves no blank half.
    aspect = (rows * dy_mm) / (columns * dx_mm)
    fig_width = 7.0
    fig, ax = plt.subplots(figsize=(fig_width, max(2.5, min(9.0, fig_width * aspect * 0.85 + 1.2))))
    note = _height_map_axes(fig, ax, heights_mm, states, dx_mm, dy_mm)
    ax.set_title(title + ("\n" + note if note else ""), fontsize=9)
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
    unit, scale = length_unit(np.ptp(heights_mm) if heights_mm.size else 0.0)
    ax.hist(heights_mm * scale, bins=min(80, max(10, int(np.sqrt(heights_mm.size)))),
            color="tab:blue", edgecolor="white", linewidth=0.3)
    ax.set_xlabel("residual height (%s)" % unit)
    ax.set_ylabel("count (%s)" % what)
    ax.set_title(title, fontsize=9)
    return _save(fig, path)


def material_ratio_curve(heights_mm):
    """(mr in %, height in mm) of the areal material ratio (Abbott-Firestone) curve of the
    finite heights: the share of the surface at or above each height, highest first."""
    h = np.sort(np.asarray(heights_mm, dtype=float)[np.isfinite(heights_mm)])[::-1]
    mr = (np.arange(h.size) + 0.5) / max(h.size, 1) * 100.0
    return mr, h


def sk_construction(mr, heights_mm, parameters):
    """The Sk construction drawn from the library's Sk, Spk, Svk, Smr1 and Smr2 (µm, %): the
    core's equivalent line from (0 %, c1) to (100 %, c1 - Sk), c1 being the curve's height at
    Smr1, and the peak and dale triangles of the same areas as the curve's peaks and dales.
    Returns a dict of (x, y) polylines in %, mm; None without the parameters."""
    try:
        sk, spk, svk = (parameters[n]["value"] / 1000.0 for n in ("Sk", "Spk", "Svk"))
        smr1, smr2 = parameters["Smr1"]["value"], parameters["Smr2"]["value"]
    except (KeyError, TypeError):
        return None
    if not all(np.isfinite([sk, spk, svk, smr1, smr2])) or len(mr) == 0:
        return None
    c1 = float(np.interp(smr1, mr, heights_mm))
    c2 = c1 - sk
    return {"core line": ([0.0, 100.0], [c1, c2]),
            "core limits": ([0.0, 100.0, np.nan, 0.0, 100.0], [c1, c1, np.nan, c2, c2]),
            "peak triangle": ([0.0, 0.0, smr1, 0.0], [c1, c1 + spk, c1, c1]),
            "dale triangle": ([100.0, 100.0, smr2, 100.0], [c2, c2 - svk, c2, c2])}


def autocorrelation(heights_mm, minimum_share=0.2):
    """The areal autocorrelation of the finite heights about their mean, each shift
    normalised by its own number of valid pairs and then by the value at zero shift, NaN
    where fewer than `minimum_share` of the valid nodes have a partner. Centred: shift
    (ty, tx) at index (ty + rows - 1, tx + columns - 1)."""
    h = np.asarray(heights_mm, dtype=float)
    valid = np.isfinite(h)
    rows, columns = h.shape
    z = np.where(valid, h - (h[valid].mean() if valid.any() else 0.0), 0.0)
    shape = (2 * rows - 1, 2 * columns - 1)
    spectrum = np.fft.rfft2(z, s=shape)
    products = np.fft.irfft2(spectrum * np.conj(spectrum), s=shape)
    mask = np.fft.rfft2(valid.astype(float), s=shape)
    pairs = np.rint(np.fft.irfft2(mask * np.conj(mask), s=shape))
    with np.errstate(invalid="ignore", divide="ignore"):
        acf = np.where(pairs >= max(1.0, minimum_share * valid.sum()), products / pairs, np.nan)
    acf = np.fft.fftshift(acf)
    centre = acf[rows - 1, columns - 1]
    return acf / centre if np.isfinite(centre) and centre > 0 else acf * np.nan


def angular_spectrum(heights_mm, dx_mm, dy_mm, step_degrees=1.0):
    """(direction in degrees from x towards y, 0 to 180; summed amplitude) of the heights'
    amplitude spectrum along directions `step_degrees` apart, out to the lower Nyquist
    frequency. The heights about their mean (unmeasured nodes 0) under a Hann window, so
    that the map's borders do not pose as a lay along x or y."""
    h = np.asarray(heights_mm, dtype=float)
    valid = np.isfinite(h)
    rows, columns = h.shape
    z = np.where(valid, h - (h[valid].mean() if valid.any() else 0.0), 0.0)
    z = z * np.outer(np.hanning(rows), np.hanning(columns))
    amplitude = np.abs(np.fft.fftshift(np.fft.fft2(z)))
    fx = np.fft.fftshift(np.fft.fftfreq(columns, dx_mm))
    fy = np.fft.fftshift(np.fft.fftfreq(rows, dy_mm))
    FX, FY = np.meshgrid(fx, fy)
    radius = np.hypot(FX, FY)
    nyquist = 0.5 / max(dx_mm, dy_mm)
    # Frequencies below a few cells carry the window's own spread: left out.
    keep = (radius > 2.0 / min(rows * dy_mm, columns * dx_mm)) & (radius <= nyquist)
    direction = np.degrees(np.arctan2(FY, FX)) % 180.0
    bins = np.arange(0.0, 180.0 + step_degrees, step_degrees)
    summed, _ = np.histogram(direction[keep], bins=bins, weights=amplitude[keep])
    counted, _ = np.histogram(direction[keep], bins=bins)
    with np.errstate(invalid="ignore", divide="ignore"):
        mean = np.where(counted > 0, summed / counted, 0.0)
    return bins[:-1] + step_degrees / 2.0, mean


def _value(parameters, name):
    p = parameters.get(name)
    return float(p["value"]) if p is not None and p["value"] is not None else float("nan")


def _material_ratio_axes(ax, heights_mm, parameters):
    mr, h = material_ratio_curve(heights_mm)
    unit, scale = length_unit(np.ptp(h) if h.size else 0.0)
    ax.plot(mr, h * scale, color="tab:blue", label="material ratio curve")
    construction = sk_construction(mr, h, parameters)
    if construction is not None:
        x, y = construction["core line"]
        ax.plot(x, np.asarray(y) * scale, color="tab:red", label="core line (Sk %.4g µm)" % _value(parameters, "Sk"))
        x, y = construction["core limits"]
        ax.plot(x, np.asarray(y) * scale, color="tab:red", linestyle=":", linewidth=0.8)
        for key, colour, label in (("peak triangle", "tab:orange", "Spk %.4g µm, Smr1 %.3g %%"),
                                   ("dale triangle", "tab:green", "Svk %.4g µm, Smr2 %.3g %%")):
            x, y = construction[key]
            names = ("Spk", "Smr1") if key == "peak triangle" else ("Svk", "Smr2")
            ax.fill(x, np.asarray(y) * scale, color=colour, alpha=0.35,
                    label=label % tuple(_value(parameters, n) for n in names))
    ax.set_xlim(0, 100)
    ax.set_xlabel("areal material ratio (%)")
    ax.set_ylabel("height (%s)" % unit)
    ax.set_title("Material ratio curve and the Sk construction", fontsize=9)
    ax.grid(True, alpha=0.3)
    ax.legend(fontsize=7, loc="upper right")


def _autocorrelation_axes(fig, ax, heights_mm, dx_mm, dy_mm, parameters, threshold):
    rows, columns = heights_mm.shape
    acf = autocorrelation(heights_mm)
    # The shifts within half the map each way: beyond, few pairs are left.
    r0, r1 = rows - 1 - rows // 2, rows + rows // 2
    c0, c1 = columns - 1 - columns // 2, columns + columns // 2
    shown = acf[r0:r1, c0:c1]
    unit, scale = length_unit(max(columns * dx_mm, rows * dy_mm) / 2.0)
    tx = (np.arange(c0, c1) - (columns - 1)) * dx_mm * scale
    ty = (np.arange(r0, r1) - (rows - 1)) * dy_mm * scale
    image = ax.imshow(shown, origin="lower", cmap="RdBu_r", vmin=-1, vmax=1, interpolation="nearest",
                      extent=(tx[0], tx[-1], ty[0], ty[-1]))
    if np.nanmax(shown) > threshold > np.nanmin(shown):
        ax.contour(tx, ty, np.nan_to_num(shown, nan=-1.0), levels=[threshold], colors="k", linewidths=1.0)
    ax.set_xlabel("shift tx (%s)" % unit)
    ax.set_ylabel("shift ty (%s)" % unit)
    ax.set_title("Areal autocorrelation, contour at %.3g\nSal %.4g mm, Str %.3g"
                 % (threshold, _value(parameters, "Sal"), _value(parameters, "Str")), fontsize=9)
    _colour_bar(fig, ax, image, "autocorrelation")


def _angular_spectrum_axes(ax, heights_mm, dx_mm, dy_mm, parameters):
    angles, amplitude = angular_spectrum(heights_mm, dx_mm, dy_mm)
    peak = amplitude.max() if amplitude.size else 0.0
    ax.plot(angles, amplitude / peak if peak > 0 else amplitude, color="tab:purple")
    std = _value(parameters, "Std")
    if np.isfinite(std):
        ax.axvline(std, color="k", linestyle="--", label="Std %.4g° (texture direction)" % std)
        ax.axvline((std + 90.0) % 180.0, color="0.5", linestyle=":", label="spectrum peak direction")
        ax.legend(fontsize=7, loc="upper right")
    ax.set_xlim(0, 180)
    ax.set_xticks(range(0, 181, 30))
    ax.set_xlabel("direction from x towards y (°)")
    ax.set_ylabel("relative amplitude")
    ax.set_title("Angular amplitude spectrum", fontsize=9)
    ax.grid(True, alpha=0.3)


def draw_page(summary, heights_mm, states, title, path):
    """One page of a scan's evaluation: the height map, the material ratio curve with the Sk
    construction, the areal autocorrelation with its threshold contour (Sal, Str) and the
    angular spectrum (Std). `heights_mm` the evaluated grid (NaN where no node was
    evaluated), `states` its node states or None. Curves come from the heights; the
    parameters marked on them are the library's."""
    grid = summary["grid"]
    dx, dy = grid["dx_mm"], grid["dy_mm"]
    parameters = summary.get("parameters", {})
    options = summary["options"]
    evaluated = np.array(heights_mm, dtype=float)
    if states is not None and options.get("measured_only"):
        evaluated[states == FILLED] = np.nan  # the parameters leave them out too
    fig = plt.figure(figsize=(11.7, 8.3))
    axes = fig.subplots(2, 2)
    note = _height_map_axes(fig, axes[0, 0], heights_mm, states, dx, dy)
    axes[0, 0].set_title("Residual heights" + (", " + note if note else ""), fontsize=9)
    _material_ratio_axes(axes[0, 1], evaluated, parameters)
    _autocorrelation_axes(fig, axes[1, 0], evaluated, dx, dy, parameters, options["autocorrelation_threshold"])
    _angular_spectrum_axes(axes[1, 1], evaluated, dx, dy, parameters)
    fig.suptitle("%s\n%s; %s\n%s" % (title, _cutoff_text(options), operators_text(summary.get("evaluation")),
                                    _parameter_line(parameters)), fontsize=10)
    fig.tight_layout()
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
    has_grid = grid is not None and grid["rows"] * grid["columns"] == heights_mm.size
    if has_grid:
        shape = (grid["rows"], grid["columns"])
        grid_heights = heights_mm.reshape(shape)
        grid_states = None if states is None else states.reshape(shape)
        line = _parameter_line(parameters) or "Sa %.4g µm, Sq %.4g µm" % (summary["sa_um"], summary["sq_um"])
        written.append(draw_height_map(
            grid_heights, grid_states, grid["dx_mm"], grid["dy_mm"],
            "Residual heights, %s, %s\n%s\n%s" % (title, _cutoff_text(options),
                                                 operators_text(summary.get("evaluation")), line),
            os.path.join(out_dir, stem + "_heights.png")))
    written.append(draw_lag_series(
        options["lag_width"] * 1000.0, np.asarray(summary["lag_values_um"], dtype=float),
        "Per-lag variogram series, %s\nSvr %.4g µm" % (title, summary["svr_um"]),
        os.path.join(out_dir, stem + "_variogram.png")))
    finite = heights_mm[np.isfinite(heights_mm)]
    written.append(draw_histogram(
        finite, "grid nodes" if summary["path"] == "grid" else "points",
        "Height histogram, %s\n%d heights" % (title, finite.size),
        os.path.join(out_dir, stem + "_histogram.png")))
    if has_grid and parameters:
        written.append(draw_page(summary, grid_heights, grid_states, title, os.path.join(out_dir, stem + "_page.png")))
    return written


def read_hand_over(folder):
    """(JSON object, heights in mm, node states or None) as the graniq program hands them over."""
    with open(os.path.join(folder, "result.json"), encoding="utf-8") as f:
        summary = json.load(f)
    heights = np.fromfile(os.path.join(folder, "heights.f64"), dtype=np.float64)
    states_file = os.path.join(folder, "states.u8")
    states = np.fromfile(states_file, dtype=np.uint8) if os.path.exists(states_file) else None
    return summary, heights, states


def hand_over_arguments(prog, description, out_metavar, argv):
    """The arguments the graniq program passes (--from DIR --out X --stem NAME), and
    (JSON object, heights, states) of the folder they name."""
    parser = argparse.ArgumentParser(prog=prog, description=description)
    parser.add_argument("--from", dest="source", required=True, metavar="DIR")
    parser.add_argument("--out", required=True, metavar=out_metavar)
    parser.add_argument("--stem", required=True)
    args = parser.parse_args(argv)
    return args, read_hand_over(args.source)


def main(argv=None):
    args, (summary, heights, states) = hand_over_arguments("python3 -m graniq.plot",
                                                           "Draws what `graniq plot` hands over.", "DIR", argv)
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
