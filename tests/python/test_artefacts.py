"""The artefact operators and the filters' choices through the program and the
package alike: the options reach the library from both, the JSON and
Evaluation.area say what each operator removed and which surface was evaluated,
the scan file's fast axis reaches the line alignment, and bad settings are
usage errors naming the option."""

import json
import os

import numpy as np
import pytest

import graniq
from conftest import run

SCANS = os.path.join(os.environ.get("GRANIQ_SOURCE_DIR", ""), "tests", "data", "scans")


def scan(name):
    path = os.path.join(SCANS, name)
    assert os.path.exists(path), path  # a missing file fails, never skips
    return path


def single(cli, *arguments):
    status, out, err = run([cli, *arguments])
    assert status == 0, err
    return json.loads(out)


def test_an_afm_scan_has_its_lines_aligned_along_the_axis_its_file_gives(cli):
    path = scan("nid-1.nid")
    result = single(cli, path)
    e = result["evaluation"]
    assert result["options"]["fast_axis"] == "x" and result["options"]["source"]["align_rows"] == "derived"
    assert e["alignment"] == "median-difference" and e["alignment_axis"] == "x"
    assert graniq.read_scan(path).fast_axis == "x"
    python = graniq.evaluate(graniq.read_scan(path))
    assert python.area["alignment"] == "median-difference" and python.result.sa == result["sa_um"]
    # The user's word overrides the file's.
    assert single(cli, path, "--align-rows", "none")["evaluation"]["alignment"] == "none"
    assert single(cli, path, "--fast-axis", "y")["evaluation"]["alignment_axis"] == "y"


def test_an_optical_scan_keeps_its_lines_and_loses_its_stray_pixels(cli):
    path = scan("frt-1.frt")
    result = single(cli, path)
    e = result["evaluation"]
    assert e["alignment"] == "none" and e["alignment_axis"] is None
    removed = e["removed"]
    assert removed["islands"] >= 11 and removed["spikes"] > 0 and removed["threshold"] == 0
    assert e["measured_nodes"] == result["input_count"] - removed["spikes"] - removed["islands"]
    kept = single(cli, path, "--outliers", "none")
    assert kept["evaluation"]["removed"] == {"spikes": 0, "islands": 0, "threshold": 0, "outliers": 0}
    assert result["sq_um"] < 0.2 * kept["sq_um"]
    python = graniq.evaluate(graniq.read_scan(path))
    assert python.area["removed"] == removed and python.result.sq == result["sq_um"]


def test_the_s_f_surface_and_the_threshold(cli):
    path = scan("plu-1.plu")
    sf = single(cli, path, "--highpass-cutoff", "none", "--threshold", "0.5:99.5")
    e = sf["evaluation"]
    assert e["surface"] == "S-F" and e["highpass_filter"] is None
    assert sf["options"]["highpass_cutoff"] == "none" and sf["options"]["threshold"] == [0.5, 99.5]
    share = e["removed"]["threshold"] / sf["input_count"]
    assert share == pytest.approx(0.01, abs=0.001)
    python = graniq.evaluate(graniq.read_scan(path), highpass_cutoff="none", threshold=(0.5, 99.5))
    assert python.result.options["highpass_cutoff"] == "none" and python.result.options["threshold"] == (0.5, 99.5)
    assert python.area["surface"] == "S-F" and python.result.sq == sf["sq_um"]
    robust = single(cli, path, "--highpass-filter", "robust")["evaluation"]
    assert robust["surface"] == "S-L" and robust["highpass_filter"] == "robust" and robust["filter_iterations"] >= 2


@pytest.mark.parametrize("arguments, named", [
    (["--threshold", "80:20"], "threshold"),
    (["--threshold", "5"], "threshold"),
    (["--spike-threshold", "-1"], "spike_threshold"),
    (["--island-percent", "101"], "island_percent"),
    (["--align-degree", "6"], "align_degree"),
    (["--fast-axis", "z"], "fast-axis"),
])
def test_bad_settings_are_usage_errors_naming_the_option(cli, arguments, named):
    status, out, err = run([cli, scan("di-3.di"), *arguments])
    assert status > 100 and out == "" and named in err


@pytest.mark.parametrize("arguments, named", [
    (["--align-rows", "median"], "align_rows"),
    (["--outliers", "auto"], "outliers"),
])
def test_map_operators_on_a_point_cloud_are_refused(cli, sample_scan, arguments, named):
    status, out, err = run([cli, sample_scan, *arguments])
    assert status == 1 and out == "" and named in err
    with pytest.raises(graniq.OptionsError, match=named):
        graniq.evaluate(graniq.read_scan(sample_scan), **{named: arguments[1]})


def test_robust_filter_without_an_l_filter_is_refused(cli):
    status, out, err = run([cli, scan("di-3.di"), "--highpass-filter", "robust", "--highpass-cutoff", "none"])
    assert status == 1 and out == "" and "robust" in err and "none" in err


def test_remove_outliers_counts_the_points_it_took_out_of_a_cloud(cli, tmp_path):
    # A lattice and stray points beyond its edge.
    i, j = np.meshgrid(np.arange(80), np.arange(60), indexing="ij")
    points = np.column_stack([i.ravel() * 0.05, j.ravel() * 0.05,
                              0.002 * np.sin(i.ravel() * 0.3) * np.cos(j.ravel() * 0.25)])
    strays = np.column_stack([4.3 + 0.07 * np.arange(6), 0.5 + 0.4 * np.arange(6), np.zeros(6)])
    path = tmp_path / "strays.xyz"
    np.savetxt(path, np.vstack([points, strays]))
    removed = single(cli, str(path), "--remove-outliers")["evaluation"]["removed"]
    assert removed["outliers"] >= 6 and removed["spikes"] == removed["islands"] == 0
    assert single(cli, str(path))["evaluation"]["removed"]["outliers"] == 0
