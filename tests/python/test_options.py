"""Options that fit the scan, one set of defaults, one command line: the graniq
program, python3 -m graniq and graniq.analyze agree on every option they derive,
warn about options that do not fit the scan, and refuse contradictory ones."""

import json
import os
import re
import warnings

import numpy as np
import pytest

import graniq
from conftest import python_module, run, wavy_surface
from x3p_writer import write_x3p

SOURCE = os.environ.get("GRANIQ_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(__file__))))
LENGTHS = ("resolution", "lowpass_cutoff", "highpass_cutoff", "lag_width", "mesh_leaf_size", "remesh_edge_length")


def header_defaults():
    with open(os.path.join(SOURCE, "include", "graniq_native.h")) as f:
        header = f.read()
    body = re.search(r"#define GQ_OPTIONS_DEFAULT(.*?)\n\n", header, re.S).group(1)
    values = re.findall(r"(\{0\}|[-+0-9.e]+),?\s*/\*\s*(\w+)\s*\*/", body)
    return {name: value for value, name in values}


def test_the_option_tables_defaults_are_the_headers():
    fields = header_defaults()
    table = graniq.options()
    for name in ("resolution", "mesh_leaf_size", "remesh_edge_length", "lag_count", "lag_width", "highpass_cutoff",
                 "lowpass_cutoff", "remove_outliers"):
        assert table[name]["default"] == float(fields[name]), name
    assert table["path"]["values"][int(table["path"]["default"])] == "grid" and fields["use_grid_path"] == "1"


def test_package_version_is_the_builds():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        version = re.search(r"project\(GraniqNative VERSION ([0-9.]+)", f.read()).group(1)
    assert graniq.__version__ == version


def micrometre_raster(tmp_path, scale=1.0):
    """An 83 x 204 um raster at 0.128 x 0.315 um pixels: a 10 um wave and fine noise."""
    rng = np.random.default_rng(3)
    columns, rows = 650, 650
    dx, dy = 1.27657e-7 * scale, 3.14582e-7 * scale  # metres
    x = np.arange(columns) * dx
    z = 5e-8 * scale * np.sin(2 * np.pi * x / (1e-5 * scale))[None, :] + rng.normal(0, 5e-9 * scale, (rows, columns))
    path = tmp_path / ("raster%g.x3p" % scale)
    write_x3p(path, z, dx=dx, dy=dy)
    return str(path)


def test_sample_scan_derives_the_defaults_and_matches_the_program(sample_scan, cli):
    status, out, err = run([cli, sample_scan])
    assert status == 0, err
    result = json.loads(out)
    options = result["options"]
    table = graniq.options()
    for name in LENGTHS + ("lag_count",):
        assert options[name] == table[name]["default"], name
    assert options["area"] == "measured" and options["path"] == "grid"
    assert set(options["source"].values()) == {"derived"}
    # The sample's waves run along x, its crests along y, longer than the scan: only Str warns.
    assert [w for w in result["warnings"] if not w.startswith("Str is not defined")] == []
    python = graniq.analyze_file(sample_scan)  # as the program reads it: in parts
    assert (python.sa, python.sq, python.svr) == (result["sa_um"], result["sq_um"], result["svr_um"])
    assert sorted(python.derived) == sorted(options["source"])


def test_micrometre_raster_gets_micrometre_options(tmp_path, cli):
    path = micrometre_raster(tmp_path)
    status, out, err = run([cli, path])
    assert status == 0, err
    options = json.loads(out)["options"]
    # S 1 um: the L-filter is the first preferred cut-off at least 25 x S, whatever the field of view
    assert options["highpass_cutoff"] == pytest.approx(25e-6)
    # pixels of 0.31 um along y: every pixel kept, an S-filter of at least three of them
    assert options["lowpass_cutoff"] == pytest.approx(1e-6)
    assert options["resolution"] == pytest.approx(3.14582e-7)
    assert options["lag_width"] == options["resolution"] and options["lag_count"] == 10
    scan = graniq.read_scan(path)
    python = graniq.analyze(scan)
    assert all(python.options[name] == options[name] for name in LENGTHS)
    assert python.sq == json.loads(out)["sq_um"]


def test_given_options_stay_and_the_rest_follow_them(sample_scan, cli):
    status, out, err = run([cli, sample_scan, "--lowpass-cutoff", "0.00025", "--lag-count", "4"])
    assert status == 0, err
    options = json.loads(out)["options"]
    assert options["lowpass_cutoff"] == 0.00025 and options["highpass_cutoff"] == pytest.approx(0.0025)
    assert options["lag_count"] == 4
    assert options["source"]["lowpass_cutoff"] == "given" and options["source"]["highpass_cutoff"] == "derived"


@pytest.mark.parametrize("which", ["graniq", "python"])
def test_s_filter_at_or_above_the_l_filter_is_refused(which, sample_scan, cli):
    args = dict(lowpass_cutoff=0.008, highpass_cutoff=0.0008)
    if which == "python":
        with pytest.raises(ValueError, match=r"0\.008.*0\.0008|0\.0008.*0\.008"):
            graniq.analyze(graniq.read_scan(sample_scan), **args)
        return
    status, out, err = run([cli, sample_scan, "--lowpass-cutoff", "0.008", "--highpass-cutoff", "0.0008"])
    assert status == 1 and out == ""
    assert "0.008" in err and "0.0008" in err


def test_options_that_do_not_fit_the_scan_warn(tmp_path, cli):
    path = micrometre_raster(tmp_path)
    status, out, err = run([cli, path, "--highpass-cutoff", "0.0008", "--lowpass-cutoff", "0.00008"])
    result = json.loads(out)
    assert status == 0 and len(result["warnings"]) >= 1
    assert all(("warning: " + w) in err for w in result["warnings"])
    with pytest.warns(graniq.OptionsWarning):
        graniq.analyze(graniq.read_scan(path), highpass_cutoff=0.0008, lowpass_cutoff=0.00008)


def test_no_warning_for_options_that_fit(sample_scan):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        graniq.analyze(graniq.read_scan(sample_scan))
    # The sample's crests run along y, longer than the scan: Str alone says so.
    assert [str(w.message) for w in caught if not str(w.message).startswith("Str is not defined")] == []


def test_library_failure_comes_with_a_sentence_in_the_users_terms(cli, tmp_path):
    points = wavy_surface(side=31)
    np.savetxt(tmp_path / "small.xyz", points)
    # a resolution as coarse as the whole scan leaves no complete grid
    status, out, err = run([cli, "--jsonl", str(tmp_path / "small.xyz"), "--resolution", "0.002", "--area", "rectangle"])
    assert status == 1
    failure = json.loads(out)
    assert failure["error_code"] == "GQS_ERROR_GRID" and failure["error_kind"] == "analysis"
    sentence, _, library_text = failure["error"].partition("cropPointCloud")
    assert library_text and "resolution" in sentence and "--area measured" in sentence
    with pytest.raises(graniq.AnalysisError, match="resolution.*cropPointCloud") as caught:
        graniq.analyze(points, resolution=0.002, area="rectangle")
    assert caught.value.code == "GQS_ERROR_GRID"


def test_jsonl_heights_of_a_single_scan(sample_scan, cli, tmp_path):
    status, out, err = run([cli, "--jsonl", "--heights", str(tmp_path / "h.txt"), sample_scan])
    assert status == 0, err
    assert len(out.splitlines()) == 1
    assert len((tmp_path / "h.txt").read_text().split()) == json.loads(out)["heights_mm"]["count"]


def test_python_module_is_the_program(cli):
    module, env = python_module("--help")
    status, out, _ = run(module, env=env)
    _, program, _ = run([cli, "--help"])
    assert status == 0 and out == program and "derived from each scan" in out


def test_tiles_and_surface_switches(sample_scan, cli):
    _, plain, _ = run([cli, sample_scan])
    base = json.loads(plain)
    assert (base["options"]["tiles"], base["options"]["surface"]) == ("auto", "advancing-front")
    for flag, value in [("--tiles", "on"), ("--tiles", "off"), ("--surface", "height-field")]:
        status, out, err = run([cli, sample_scan, flag, value])
        assert status == 0, err
        result = json.loads(out)
        assert result["options"][flag[2:]] == value
        assert result["sq_um"] == pytest.approx(base["sq_um"], rel=0.2)
        keyword = flag[2:]
        # '_' and '-' are the same in a value's name
        python = graniq.analyze_file(sample_scan, **{keyword: value.replace("-", "_")})
        assert python.sq == result["sq_um"] and python.options[keyword] == value
    assert run([cli, sample_scan, "--tiles", "sometimes"])[0] > 100
    with pytest.raises(ValueError, match="surface"):
        graniq.analyze(graniq.read_scan(sample_scan), surface="mesh")
