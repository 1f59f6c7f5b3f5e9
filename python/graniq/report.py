"""One self-contained HTML report of one analysis.

    python3 -m graniq.report --from DIR --out FILE.html --stem NAME

is what `graniq report` runs: the program analyses the scan and hands over its
JSON object and the evaluated surface in a scratch folder (as for `graniq
plot`); this module draws the plots and writes one HTML file with everything
in it, the images embedded as base64 PNG, so that it opens, prints and travels
without the network or any other file.
"""

import base64
import html
import os
import sys
import tempfile

from . import _library
from . import plot

_STYLE = """
body { font-family: sans-serif; margin: 2em; color: #222; }
h1 { font-size: 1.4em; } h2 { font-size: 1.1em; margin-top: 1.5em; }
table { border-collapse: collapse; margin: 0.5em 0; }
th, td { border: 1px solid #bbb; padding: 0.2em 0.6em; text-align: left; font-size: 0.9em; }
td.number { text-align: right; font-variant-numeric: tabular-nums; }
img { max-width: 100%; height: auto; display: block; margin: 0.5em 0; }
.warning { color: #a40; }
@media print { body { margin: 0; } figure { break-inside: avoid; } }
@page { size: A4; margin: 15mm; }
"""


def _e(value):
    return html.escape("" if value is None else str(value), quote=True)


def _number(value):
    if value is None:
        return "none"
    if isinstance(value, bool):
        return "on" if value else "off"
    if isinstance(value, float):
        return "%.6g" % value
    return str(value)


def _table(table_id, header, rows, numeric=()):
    out = ['<table id="%s"><thead><tr>%s</tr></thead><tbody>' % (
        _e(table_id), "".join("<th>%s</th>" % _e(h) for h in header))]
    for row in rows:
        out.append("<tr>%s</tr>" % "".join(
            '<td class="number">%s</td>' % _e(cell) if k in numeric else "<td>%s</td>" % _e(cell)
            for k, cell in enumerate(row)))
    out.append("</tbody></table>")
    return "\n".join(out)


def _scan_rows(summary):
    scan = summary.get("scan", {})
    grid = summary.get("grid")
    rows = [("file", summary["input_file"]), ("format", scan.get("format")),
            ("channel", scan.get("channel") or "none named"),
            ("raster", "%d x %d pixels" % (scan["columns"], scan["rows"]) if scan.get("columns") else "a point cloud"),
            ("points read", summary["input_count"]), ("points marked not measured", summary["invalid_count"]),
            ("calibration date", scan.get("calibration_date") or "none given")]
    if grid is not None:
        rows.append(("grid spacing", "%s x %s mm" % (_number(grid["dx_mm"]), _number(grid["dy_mm"]))))
    return rows


def option_rows(options):
    """(option, value, unit, where it came from) for every option of the library's table:
    "given" or "derived from the scan" as the JSON's options.source says, else "default"
    when the value is the library's default and "given" when it is not."""
    source = options.get("source", {})
    rows = []
    for info in _library.option_table():
        name = info["name"]
        value = options.get(name)
        if name in source:
            origin = "derived from the scan" if source[name] == "derived" else "given"
        else:
            default = info["default"]
            if info["values"]:
                default = info["values"][int(default)] if 0 <= int(default) < len(info["values"]) else default
            elif isinstance(value, bool):
                default = bool(default)
            elif value is None:
                default = None  # a path: none by default
            origin = "default" if value == default else "given"
        unit = info["unit"]
        if isinstance(value, (list, tuple)):
            value = tuple(value)
            if info["kind"] == _library.OPTION_RANGE and name not in source:
                origin = "default" if value == (info["minimum"], info["maximum"]) else "given"
        shown = "%s:%s" % (_number(value[0]), _number(value[1])) if isinstance(value, tuple) else _number(value)
        if unit == "m" and isinstance(value, (int, float)):
            shown = "%s (%s mm)" % (_number(value), _number(value * 1000.0))
        rows.append((info["flag"], shown, unit, origin))
    return rows


def _area_rows(summary):
    e = summary.get("evaluation")
    if e is None:
        return [("path", summary["path"]), ("points kept", summary["point_count"])]
    removed = e.get("removed", {})
    alignment = e.get("alignment", "none")
    return [("input", e["input"]), ("surface evaluated", e.get("surface", "S-L")),
            ("L-filter", e.get("highpass_filter") or "none"),
            ("scan lines aligned", alignment if alignment == "none" else "%s along %s" % (alignment,
                                                                                       e.get("alignment_axis"))),
            ("spikes removed (nodes)", removed.get("spikes", 0)), ("islands removed (nodes)", removed.get("islands", 0)),
            ("threshold removed (nodes)", removed.get("threshold", 0)),
            ("outliers removed (points)", removed.get("outliers", 0)),
            ("area", e["area"]), ("form removed", e["form"]),
            ("grid", "%d x %d nodes" % (e["columns"], e["rows"])), ("measured nodes", e["measured_nodes"]),
            ("filled nodes", e["filled_nodes"]), ("invalid nodes", e["invalid_nodes"]),
            ("share of the measured area evaluated", "%.4g %%" % (100.0 * e["evaluated_fraction"]))]


def _parameter_rows(summary):
    rows = [(name, _number(p["value"]), "" if p["unit"] == "1" else p["unit"])
            for name, p in summary.get("parameters", {}).items()]
    if not rows:
        rows = [("Sa", _number(summary["sa_um"]), "um"), ("Sq", _number(summary["sq_um"]), "um")]
    rows.append(("Svr", _number(summary["svr_um"]), "um"))
    return rows


def _image(path, caption):
    with open(path, "rb") as f:
        data = base64.b64encode(f.read()).decode("ascii")
    return ('<figure><img alt="%s" src="data:image/png;base64,%s"><figcaption>%s</figcaption></figure>'
            % (_e(caption), data, _e(caption)))


_CAPTIONS = {"_page.png": "Height map, material ratio curve, autocorrelation and angular spectrum",
             "_heights.png": "Residual height map", "_variogram.png": "Per-lag variogram series",
             "_histogram.png": "Height histogram"}


def report_html(summary, heights_mm, states, stem):
    """The report of one analysis as one HTML text, its plots embedded."""
    with tempfile.TemporaryDirectory(prefix="graniq-report-") as folder:
        written = plot.plot_result(summary, heights_mm, states, folder, stem)
        # The page first: it holds the most on one sheet.
        written.sort(key=lambda p: not p.endswith("_page.png"))
        images = [_image(p, next(c for suffix, c in _CAPTIONS.items() if p.endswith(suffix))) for p in written]
    warnings = summary.get("warnings", [])
    parts = [
        "<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8">',
        "<title>%s: areal roughness report</title>" % _e(stem), "<style>%s</style></head><body>" % _STYLE,
        "<h1>%s: areal roughness</h1>" % _e(stem),
        "<h2>Scan</h2>", _table("scan", ("fact", "value"), _scan_rows(summary)),
        "<h2>Evaluated area</h2>", _table("area", ("", "value"), _area_rows(summary)),
        "<h2>Parameters</h2>", _table("parameters", ("parameter", "value", "unit"), _parameter_rows(summary), (1,)),
        "<h2>Options</h2>",
        _table("options", ("option", "value", "unit", "from"), option_rows(summary["options"])),
    ]
    if warnings:
        parts.append('<h2>Warnings</h2><ul id="warnings">%s</ul>'
                     % "".join('<li class="warning">%s</li>' % _e(w) for w in warnings))
    parts += ["<h2>Plots</h2>"] + images + ["</body></html>"]
    return "\n".join(parts) + "\n"


def main(argv=None):
    args, (summary, heights, states) = plot.hand_over_arguments(
        "python3 -m graniq.report", "Writes the HTML report of what `graniq report` hands over.", "FILE.html", argv)
    text = report_html(summary, heights, states, args.stem)
    # Written beside the target and renamed over it: a failed run leaves no half report.
    folder = os.path.dirname(os.path.abspath(args.out))
    try:
        handle, temporary = tempfile.mkstemp(prefix=".graniq-report-", suffix=".html", dir=folder)
        with os.fdopen(handle, "w", encoding="utf-8") as f:
            f.write(text)
        mask = os.umask(0)  # mkstemp's file is private; a report is as readable as any file the user writes
        os.umask(mask)
        os.chmod(temporary, 0o666 & ~mask)
        os.replace(temporary, args.out)
    except OSError as error:
        if "temporary" in locals() and os.path.exists(temporary):
            os.unlink(temporary)
        print("graniq: cannot write the report '%s': %s" % (args.out, error), file=sys.stderr)
        return 2
    print(args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
