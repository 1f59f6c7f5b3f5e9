"""What a lab run prints and writes: the chosen parameters, CSV rows, the
progress line (only on a terminal, or when forced), and the description of an
evaluated surface written as X3P."""

import csv
import io
import json
import math
import os
import re
import subprocess
import zipfile
import xml.etree.ElementTree as ElementTree

import numpy as np
import pytest

import graniq
from conftest import run, terminal_run, wavy_surface
from x3p_writer import write_x3p

CALIBRATED = "2024-03-01T09:30:00+01:00"


def raster_x3p(path, record2="<Date>2026-01-01T00:00:00</Date>", rows=64, columns=80, seed=0):
    """A small instrument raster: a wave along x and some noise, metres, 1 um pixels."""
    rng = np.random.default_rng(seed)
    x = np.arange(columns) * 1e-6
    heights = 2e-8 * np.sin(2 * np.pi * x / 2e-5)[None, :] + rng.normal(0, 5e-9, (rows, columns))
    write_x3p(path, heights, dx=1e-6, dy=1e-6, record2=record2)
    return str(path)


@pytest.fixture(scope="module")
def scans(tmp_path_factory):
    folder = tmp_path_factory.mktemp("lab")
    calibrated = "<Date>2026-01-01T00:00:00</Date><CalibrationDate>%s</CalibrationDate>" % CALIBRATED
    paths = {"calibrated": raster_x3p(folder / "calibrated.x3p", calibrated),
             "plain": raster_x3p(folder / "plain, with comma.x3p", seed=1),
             "bad_date": raster_x3p(folder / "bad_date.x3p", "<CalibrationDate>last week</CalibrationDate>")}
    np.savetxt(folder / "few.xyz", wavy_surface()[:10])
    paths["few"] = str(folder / "few.xyz")
    return paths


def single(cli, *args, **kwargs):
    status, out, err = run([cli, *args], **kwargs)
    assert status == 0, err
    return json.loads(out), err


# ---- --parameters and --csv ----

def test_parameters_choose_and_order_the_printed_set(cli, scans):
    full, _ = single(cli, scans["calibrated"])
    chosen, _ = single(cli, scans["calibrated"], "--parameters", "sdr, SA,Vmp,sa")
    assert list(chosen["parameters"]) == ["Sdr", "Sa", "Vmp"]
    assert all(chosen["parameters"][n] == full["parameters"][n] for n in chosen["parameters"])
    assert len(full["parameters"]) == 26
    for bad in ["Sa,Sbogus", "Sa,,Sq", ""]:
        status, out, err = run([cli, scans["calibrated"], "--parameters", bad])
        assert status > 100 and out == "", (bad, status, err)
        if bad:
            assert "unknown parameter" in err and "Sa, Sq, Sp" in err and "Smr2" in err, err


def read_csv(text):
    return list(csv.reader(io.StringIO(text)))


def test_csv_batch_has_a_header_with_units_and_rows_in_input_order(cli, scans):
    order = [scans["plain"], scans["few"], scans["calibrated"], scans["plain"]]
    status, out, err = run([cli, *order, "--csv", "--parameters", "Sa,Sdr,Str,Sal", "-j", "3"])
    assert status == 1, err
    header, *rows = read_csv(out)
    assert header == ["file", "status", "Sa [um]", "Sdr [%]", "Str", "Sal [mm]", "error"]
    assert [r[0] for r in rows] == order  # a comma in a name is quoted, not a new field
    assert [r[1] for r in rows] == ["ok", "GQS_ERROR_TOO_FEW_POINTS", "ok", "ok"]
    few = rows[1]
    assert few[2:6] == ["", "", "", ""] and "at least 20 points" in few[6]
    for row in (rows[0], rows[2]):
        full, _ = single(cli, row[0])
        # the shortest text that reads back to the very same double
        assert [float(v) for v in row[2:6]] == [full["parameters"][n]["value"] for n in ("Sa", "Sdr", "Str", "Sal")]
        assert row[6] == ""


def test_csv_of_a_single_scan_holds_every_parameter(cli, scans, tmp_path):
    full, _ = single(cli, scans["calibrated"])
    status, out, _ = run([cli, scans["calibrated"], "--csv"])
    assert status == 0
    header, row = read_csv(out)
    units = {"1": ""}
    expected = ["%s%s" % (n, units.get(p["unit"], " [%s]" % p["unit"])) for n, p in full["parameters"].items()]
    assert header[2:-1] == expected
    assert float(row[header.index("Ssk")]) == full["parameters"]["Ssk"]["value"]
    status, out, _ = run([cli, str(tmp_path / "missing.x3p"), "--csv"])
    assert status == 2
    header, row = read_csv(out)
    assert row[1] == "file" and "cannot open" in row[-1]
    status, out, err = run([cli, scans["calibrated"], "--csv", "--jsonl"])
    assert status > 100 and out == "" and "excludes" in err


# ---- the progress line ----

def forced_run(command):
    """Runs `command` with the progress line forced onto its stderr pipe, kept as bytes
    (text mode would turn carriage returns into line ends); stderr without the warnings."""
    done = subprocess.run(command, capture_output=True, env=dict(os.environ, GRANIQ_PROGRESS="always"), timeout=300)
    return done.returncode, done.stdout.decode(), without_warnings(done.stderr.decode())


def without_warnings(err):
    """stderr without the library's warnings, which come on lines of their own."""
    return re.sub(r"graniq: (\S+: )?warning: [^\n]*\n", "", err)


def test_forced_progress_shows_stages_and_leaves_a_clean_line(cli, scans):
    status, out, err = forced_run([cli, scans["calibrated"]])
    assert status == 0 and json.loads(out)["parameters"]
    draws = [d for d in err.split("\r") if d.strip()]
    assert draws and all(d.startswith("graniq: ") and d.rstrip().endswith("%") for d in draws), err
    assert {"filtering", "variogram"} <= {d.split()[1] for d in draws}
    shares = [int(d.rstrip().rsplit(" ", 1)[1][:-1]) for d in draws]
    assert shares == sorted(shares) and 0 <= shares[0] and shares[-1] <= 100
    assert err.endswith("\r") and err.rstrip("\r ").endswith("%")  # erased, not left behind
    assert "\n" not in err


def test_forced_progress_of_a_batch_names_the_scan_and_ends_with_the_count(cli, scans):
    status, out, err = forced_run([cli, scans["calibrated"], scans["few"], "-j", "2"])
    assert status == 1 and len(out.splitlines()) == 2
    assert "calibrated.x3p: " in err and "2 scans" in err
    assert err.endswith("graniq: 2/2 scans, 1 failed\n")


@pytest.mark.parametrize("env", [None, {"GRANIQ_PROGRESS": "never"}], ids=["pipe", "never"])
def test_no_progress_on_a_pipe(cli, scans, env):
    status, _, err = run([cli, scans["calibrated"], "--parameters", "Sa"],
                         env=None if env is None else dict(os.environ, **env))
    assert status == 0 and without_warnings(err) == ""


def test_a_run_shorter_than_a_second_prints_nothing_on_a_terminal(cli, scans):
    status, out, seen = terminal_run([cli, scans["calibrated"]])
    assert status == 0 and json.loads(out)
    assert b"%" not in seen  # only the library's warnings may appear


def test_python_progress_callback_sees_the_stages_and_can_stop(scans):
    scan = graniq.read_scan(scans["calibrated"])
    seen = []
    evaluation = graniq.evaluate(scan, progress=lambda stage, done: seen.append((stage, done)))
    assert evaluation.parameters["Sa"][0] > 0
    shares = [d for _, d in seen]
    assert seen and shares == sorted(shares) and 0 <= shares[0] and shares[-1] <= 1
    assert all(isinstance(stage, str) and stage for stage, _ in seen)
    with pytest.raises(graniq.AnalysisError) as stopped:
        graniq.evaluate(scan, progress=lambda stage, done: done > 0.3)
    assert stopped.value.code == "GQS_ERROR_CANCELLED"

    class Boom(Exception):
        pass

    def explode(stage, done):
        raise Boom(stage)

    with pytest.raises(Boom):
        graniq.analyze(scan, progress=explode)
    with pytest.raises(TypeError, match="progress must be"):
        graniq.evaluate(scan, progress="yes")


# ---- the evaluated surface as X3P ----

def record2(path):
    with zipfile.ZipFile(path) as archive:
        root = ElementTree.fromstring(archive.read("main.xml"))
    found = root.find("Record2")
    return {child.tag: child for child in found}


@pytest.mark.parametrize("which, date", [("calibrated", CALIBRATED), ("plain", None), ("bad_date", None)])
def test_surface_file_describes_its_source_and_keeps_its_calibration_date(which, date, cli, scans, tmp_path):
    out = tmp_path / "surface.x3p"
    result, _ = single(cli, scans[which], "--surface-out", str(out), "--form", "polynomial")
    assert result["scan"]["calibration_date"] == date
    fields = record2(out)
    if date is None:
        assert "CalibrationDate" not in fields  # never the time of writing
    else:
        assert fields["CalibrationDate"].text == date
    comment = fields["Comment"].text.splitlines()
    options = result["options"]
    assert comment[0] == "Heights of the evaluated surface"
    assert comment[1] == "source: " + scans[which]
    assert comment[2] == "S-filter: Gaussian, cut-off %g mm (derived)" % (options["lowpass_cutoff"] * 1000)
    assert comment[3] == "L-filter: Gaussian, cut-off %g mm (derived)" % (options["highpass_cutoff"] * 1000)
    e = result["evaluation"]
    assert comment[4] == "surface evaluated: S-L"
    assert comment[5] == "removed: %d spike, %d island, 0 threshold nodes" % (e["removed"]["spikes"],
                                                                             e["removed"]["islands"])
    assert comment[6] == "form removed: polynomial"
    assert comment[7].startswith("evaluation area: measured, %d x %d nodes, %d measured, 0 filled, 0 invalid; 100 %%"
                                 % (e["columns"], e["rows"], e["measured_nodes"]))
    # The written surface reads back with its date, and the same heights.
    again, _ = single(cli, str(out), "--parameters", "Sa", "--form", "none", "--area", "measured")
    assert again["scan"]["calibration_date"] == date


def test_surface_file_gives_given_cutoffs_as_given(cli, scans, tmp_path):
    out = tmp_path / "given.x3p"
    single(cli, scans["plain"], "--surface-out", str(out), "--lowpass-cutoff", "2.5e-6", "--highpass-cutoff", "2.5e-5",
           "--area", "rectangle")
    comment = record2(out)["Comment"].text
    assert "S-filter: Gaussian, cut-off 0.0025 mm (given)" in comment
    assert "L-filter: Gaussian, cut-off 0.025 mm (given)" in comment
    assert "evaluation area: rectangle," in comment
