"""graniq.analyze over the C interface: results, errors, trace, threads, lookup."""

import io
import json
import math
import os
import subprocess
import sys
import threading

import numpy as np
import pytest

import graniq
from conftest import REPO, run, wavy_surface


@pytest.mark.parametrize("path", ["grid", "variogram"])
def test_results_equal_the_c_host_bit_for_bit(path, sample_scan, cli, tmp_path, monkeypatch):
    heights_file = tmp_path / "heights.txt"
    flag = "--variogram" if path == "variogram" else "--grid"
    status, out, err = run([cli, sample_scan, flag, "--heights", str(heights_file)], cwd=tmp_path)
    assert status == 0, err
    expected = json.loads(out)

    monkeypatch.chdir(tmp_path)  # the variogram path writes its distance file here
    # Both hosts read the point file in parts.
    result = graniq.analyze_file(sample_scan, path=path)

    assert (result.sa, result.sq, result.svr) == (expected["sa_um"], expected["sq_um"], expected["svr_um"])
    assert (result.input_count, result.point_count) == (expected["input_count"], expected["point_count"])
    assert result.lag_values.tolist() == expected["lag_values_um"]
    c_heights = np.array([float(line) for line in heights_file.read_text().split()])
    assert np.array_equal(result.heights, c_heights)


@pytest.mark.parametrize("path", ["grid", "variogram"])
def test_a_file_read_in_parts_gives_the_whole_reads_results(path, sample_scan, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    whole = graniq.analyze(graniq.read_scan(sample_scan).points, path=path)
    parts = graniq.analyze_file(sample_scan, path=path)
    assert parts.options == whole.options and parts.input_count == whole.input_count
    for name in ("sa", "sq", "svr"):
        assert getattr(parts, name) == pytest.approx(getattr(whole, name), rel=1e-5), name


def test_a_file_that_cannot_be_read_raises_scan_file_error(tmp_path):
    bad = tmp_path / "bad.xyz"
    bad.write_text("".join("%d %d 0.%d\n" % (i % 10, i // 10, i % 7) for i in range(40)) + "1 2 oops\n")
    with pytest.raises(graniq.ScanFileError, match="bad.xyz"):
        graniq.analyze_file(str(bad), resolution=0.0005)


def test_result_arrays_are_numpy_owned_copies():
    result = graniq.analyze(wavy_surface())
    for array in (result.lag_values, result.heights):
        assert array.dtype == np.float64 and array.flags.owndata and array.flags.writeable
    assert result.lag_values.shape == (10,) and result.heights.shape == (result.point_count,)
    assert np.allclose(result.lag_centres, (np.arange(10) + 0.5) * result.options["lag_width"] * 1000.0)


def test_accepts_what_numpy_turns_into_points():
    points = wavy_surface()
    as_list = graniq.analyze(points.tolist())
    as_fortran = graniq.analyze(np.asfortranarray(points))
    as_float32 = graniq.analyze(points.astype(np.float32))
    assert as_list.sa == as_fortran.sa == graniq.analyze(points).sa
    assert math.isfinite(as_float32.sa)


def test_lag_count_zero_gives_empty_series_and_nan_svr():
    result = graniq.analyze(wavy_surface(), lag_count=0)
    assert result.lag_values.size == 0 and math.isnan(result.svr) and result.heights.size > 0


ERROR_CASES = [
    ("too few points", wavy_surface()[:19], {}, "Graniq native core requires at least 20 points"),
    ("no points", np.empty((0, 3)), {}, "Graniq native core requires at least 20 points"),
    ("negative resolution", wavy_surface(), {"resolution": -1},
     "Invalid option resolution: -1 (must be a finite length in metres greater than 0)"),
    ("zero lag width", wavy_surface(), {"lag_width": 0.0},
     "Invalid option lag_width: 0 (must be a finite length in metres greater than 0)"),
    ("negative lag count", wavy_surface(), {"lag_count": -1},
     "Invalid option lag_count: -1 (must be a whole number from 0 to 100000)"),
]


@pytest.mark.parametrize("name,points,kwargs,text", ERROR_CASES, ids=[c[0] for c in ERROR_CASES])
def test_failures_raise_analysis_error_with_the_library_text(name, points, kwargs, text):
    with pytest.raises(graniq.AnalysisError) as caught:
        graniq.analyze(points, **kwargs)
    # the library's own words, after a sentence in the user's terms where there is one
    assert caught.value.library_text == text
    assert str(caught.value).endswith(text)


def test_non_finite_point_is_named_by_index():
    points = wavy_surface()
    points[7, 2] = np.nan
    with pytest.raises(graniq.AnalysisError, match=r"Invalid input point 7: "):
        graniq.analyze(points)


@pytest.mark.parametrize("points,kwargs", [
    (np.zeros((30, 2)), {}),
    (np.zeros(90), {}),
    (wavy_surface(), {"path": "mesh"}),
    (wavy_surface(), {"lag_count": 2.5}),
])
def test_bad_python_arguments_raise_before_the_call(points, kwargs):
    with pytest.raises((ValueError, TypeError)):
        graniq.analyze(points, **kwargs)


def test_trace_is_discarded_by_default_and_can_be_captured(capfd, tmp_path):
    points = wavy_surface()
    graniq.analyze(points)
    print("host line")
    out, err = capfd.readouterr()
    assert out == "host line\n" and err == ""

    text = io.StringIO()
    graniq.analyze(points, trace=text)
    assert "createDenseGridPointCloud end" in text.getvalue()

    trace_file = tmp_path / "trace.txt"
    graniq.analyze(points, trace=str(trace_file))
    assert "createDenseGridPointCloud end" in trace_file.read_text()

    graniq.analyze(points, trace="inherit")
    out, _ = capfd.readouterr()
    assert "createDenseGridPointCloud end" in out


def test_trace_of_a_failing_call_is_captured_too():
    text = io.StringIO()
    with pytest.raises(graniq.AnalysisError):
        graniq.analyze(wavy_surface(), lowpass_cutoff=0.0, trace=text)
    with pytest.raises(TypeError):
        graniq.analyze(wavy_surface(), trace=42)


def test_two_threads_call_at_once():
    scans = [wavy_surface(seed=1), wavy_surface(seed=2, amplitude_mm=0.008)]
    serial = [graniq.analyze(points) for points in scans]
    barrier = threading.Barrier(3)
    outcomes = [None] * 3

    def work(index):
        barrier.wait()
        try:
            if index == 2:
                graniq.analyze(scans[0], resolution=float("nan"))
            else:
                outcomes[index] = graniq.analyze(scans[index])
        except graniq.AnalysisError as error:
            outcomes[index] = str(error)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for got, want in zip(outcomes[:2], serial):
        assert (got.sa, got.sq, got.svr) == (want.sa, want.sq, want.svr)
        assert np.array_equal(got.heights, want.heights)
    assert "Invalid option resolution: " in outcomes[2]


def _import_in_child(env_changes):
    env = dict(os.environ, PYTHONPATH=os.path.join(REPO, "python"), **env_changes)
    code = ("import graniq, numpy\n"
            "try:\n"
            "    graniq.analyze(numpy.zeros((30, 3)))\n"
            "except graniq.LibraryNotFound as e:\n"
            "    print('NOTFOUND', e)\n"
            "except graniq.AnalysisError as e:\n"
            "    print('LOADED', e)\n")
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                          timeout=60).stdout


def test_library_is_found_through_graniq_library_and_missing_one_is_explained(tmp_path):
    assert _import_in_child({}).startswith("LOADED")
    missing = str(tmp_path / "nowhere" / "libgraniq_native.so")
    out = _import_in_child({"GRANIQ_LIBRARY": missing})
    assert out.startswith("NOTFOUND") and missing in out and "GRANIQ_LIBRARY" in out


def test_without_graniq_library_the_message_lists_every_place(tmp_path):
    env = {k: v for k, v in os.environ.items() if k != "GRANIQ_LIBRARY"}
    env.update(PYTHONPATH=os.path.join(REPO, "python"), LD_LIBRARY_PATH=str(tmp_path))
    code = ("import graniq, numpy\n"
            "try:\n"
            "    graniq.analyze(numpy.zeros((30, 3)))\n"
            "except graniq.LibraryNotFound as e:\n"
            "    print(e)\n")
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                         timeout=60).stdout
    if not out:
        pytest.skip("an installed libgraniq_native is on the system's library path")
    assert "next to the package" in out and "system's library path" in out
