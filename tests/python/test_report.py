"""graniq report: one self-contained HTML file that a headless browser renders,
whose DOM holds the tables and the decoded images, and that prints to PDF."""

import json
import os
import re
import shutil
import subprocess

import numpy as np
import pytest

import graniq
from conftest import python_module, run
from x3p_writer import write_x3p

CALIBRATED = "2024-03-01T09:30:00+01:00"


@pytest.fixture(scope="module")
def report(tmp_path_factory, cli):
    """The report of a small calibrated raster with one option given, and its text."""
    folder = tmp_path_factory.mktemp("report")
    rng = np.random.default_rng(3)
    x = np.arange(80) * 1e-6
    heights = 2e-8 * np.sin(2 * np.pi * x / 2e-5)[None, :] + rng.normal(0, 5e-9, (64, 80))
    scan = folder / "lab <scan> & co.x3p"  # text that must be escaped in the page
    write_x3p(scan, heights, dx=1e-6, dy=1e-6,
              record2="<Date>2026-01-01T00:00:00</Date><CalibrationDate>%s</CalibrationDate>" % CALIBRATED)
    out = folder / "out" / "report.html"
    out.parent.mkdir()
    status, stdout, err = run([cli, "report", str(scan), "-o", str(out), "--lag-count", "7"])
    assert status == 0, err
    assert stdout.split() == [str(out)]
    return out, out.read_text(encoding="utf-8"), scan


def chromium():
    path = shutil.which("chromium") or shutil.which("chromium-browser")
    if path is None:
        pytest.fail("chromium is not installed; scripts/install-deps.sh installs it for these tests")
    return path


def headless(*args, timeout=120):
    done = subprocess.run([chromium(), "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                           "--disable-extensions", *args], capture_output=True, timeout=timeout)
    return done.returncode, done.stdout.decode("utf-8", errors="replace"), done.stderr.decode(errors="replace")


def test_report_is_one_self_contained_file(report):
    path, text, scan = report
    assert sorted(os.listdir(path.parent)) == ["report.html"]
    assert oct(path.stat().st_mode & 0o777) != oct(0o600)  # as readable as the user's other files
    assert not re.search(r"(?i)https?://|<script|<link|@import|url\(", text)
    sources = re.findall(r'src="([^"]*)"', text)
    assert len(sources) == 4 and all(s.startswith("data:image/png;base64,") for s in sources)
    assert "lab &lt;scan&gt; &amp; co.x3p" in text and "<scan>" not in text


def test_report_tables_say_where_each_option_came_from(report):
    _, text, _ = report

    def row(table, first):
        body = re.search(r'<table id="%s">(.*?)</table>' % table, text, re.S).group(1)
        for cells in re.findall(r"<tr>(.*?)</tr>", body, re.S):
            values = re.findall(r"<t[dh][^>]*>(.*?)</t[dh]>", cells)
            if values[0] == first:
                return values
        raise AssertionError("no row %r in table %s" % (first, table))

    assert row("options", "--lag-count")[1:] == ["7", "", "given"]
    assert row("options", "--lowpass-cutoff")[3] == "derived from the scan"
    assert row("options", "--form")[3] == "default"
    assert row("scan", "calibration date")[1] == CALIBRATED
    assert row("area", "form removed")[1] == "plane"
    assert row("parameters", "Sdr")[2] == "%" and float(row("parameters", "Sa")[1]) > 0


def test_report_renders_in_a_browser_with_its_images_decoded(report, tmp_path):
    path, text, _ = report
    # A copy that writes what the browser made of the page into the DOM once it has loaded.
    probe = tmp_path / "probe.html"
    probe.write_text(text.replace("</body>", """<script>
window.addEventListener("load", () => {
  const out = document.createElement("pre");
  out.id = "probe";
  out.textContent = JSON.stringify({
    images: Array.from(document.images, i => [i.complete, i.naturalWidth, i.naturalHeight]),
    parameters: document.querySelectorAll("#parameters tbody tr").length,
    options: document.querySelectorAll("#options tbody tr").length});
  document.body.appendChild(out);
});
</script></body>"""), encoding="utf-8")
    status, dom, err = headless("--virtual-time-budget=10000", "--dump-dom", probe.as_uri())
    assert status == 0, err
    found = json.loads(re.search(r'<pre id="probe">(.*?)</pre>', dom, re.S).group(1))
    assert len(found["images"]) == 4
    assert all(complete and width > 500 and height > 200 for complete, width, height in found["images"])
    assert found["parameters"] == 27  # the 26 areal parameters and Svr
    assert found["options"] == len(graniq.options())  # every option of the library's table

    pdf = tmp_path / "report.pdf"
    status, _, err = headless("--no-pdf-header-footer", "--print-to-pdf=%s" % pdf, path.as_uri())
    assert status == 0, err
    data = pdf.read_bytes()
    assert data.startswith(b"%PDF-") and len(re.findall(rb"/Type\s*/Page\b", data)) >= 3


def test_report_errors(cli, sample_scan, tmp_path):
    status, out, err = run([cli, "report", str(tmp_path / "none.xyz"), "-o", str(tmp_path / "r.html")])
    assert status == 2 and "cannot open" in err and not (tmp_path / "r.html").exists()
    status, _, err = run([cli, "report", sample_scan])  # -o is required
    assert status > 100 and "--out" in err
    status, _, err = run([cli, "report", sample_scan, "-o", str(tmp_path / "missing" / "r.html")])
    assert status == 2 and "cannot write the report" in err
    assert os.listdir(tmp_path) == []
    module, env = python_module("report", sample_scan, "-o", str(tmp_path / "py.html"))
    status, out, err = run(module, env=env)
    assert status == 0 and (tmp_path / "py.html").read_text().startswith("<!DOCTYPE html>"), err
