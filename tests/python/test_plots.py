"""graniq plot / python3 -m graniq plot: PNG files of the height map, the
per-lag series and the height histogram."""

import os

import matplotlib.image
import numpy as np
import pytest

import graniq
from graniq.plot import (FILLED, angular_spectrum, autocorrelation, draw_height_map, length_unit,
                         material_ratio_curve, sk_construction)
from conftest import python_module, run


def read_png(path):
    with open(path, "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n"
    return matplotlib.image.imread(path)


@pytest.mark.parametrize("which", ["graniq", "python -m graniq"])
def test_grid_path_writes_three_plots_and_a_page(which, sample_scan, cli, tmp_path):
    if which == "graniq":
        command, env = [cli, "plot"], None
    else:
        command, env = python_module("plot")
    out_dir = tmp_path / "plots"
    status, out, err = run(command + [sample_scan, "--out", str(out_dir)], env=env)
    assert status == 0, err
    names = ["sample_scan_heights.png", "sample_scan_variogram.png", "sample_scan_histogram.png",
             "sample_scan_page.png"]
    assert out.split() == [str(out_dir / n) for n in names]
    for name in names:
        image = read_png(out_dir / name)
        assert image.shape[0] > 300 and image.shape[1] > 500
        assert np.std(image[..., :3]) > 0.05  # something was drawn


def test_variogram_path_has_no_height_map(sample_scan, cli, tmp_path):
    status, out, err = run([cli, "plot", sample_scan, "--variogram", "--out", str(tmp_path / "p")], cwd=tmp_path)
    assert status == 0, err
    assert sorted(os.listdir(tmp_path / "p")) == ["sample_scan_histogram.png", "sample_scan_variogram.png"]


def test_plot_errors(sample_scan, cli, tmp_path):
    status, out, err = run([cli, "plot", str(tmp_path / "none.xyz"), "--out", str(tmp_path)])
    assert status == 2 and "cannot open" in err
    status, out, err = run([cli, "plot", sample_scan, "--resolution", "0", "--out", str(tmp_path)])
    assert status > 100 and "Invalid option resolution" in err
    blocker = tmp_path / "file"
    blocker.write_text("")
    status, out, err = run([cli, "plot", sample_scan, "--out", str(blocker / "sub")])
    assert status == 2 and "cannot write the plots" in err
    status, _, _ = run([cli, "plot", sample_scan])  # --out is required
    assert status > 100


def test_filled_nodes_are_grey_and_oblong_maps_leave_no_blank_half(tmp_path):
    rows, columns = 40, 200
    heights = np.sin(np.linspace(0, 20, columns))[None, :] * np.ones((rows, 1)) * 1e-3
    states = np.ones((rows, columns), dtype=np.uint8)
    states[10:20, 50:80] = FILLED
    path = draw_height_map(heights, states, 0.01, 0.01, "test", str(tmp_path / "map.png"))
    image = read_png(path)
    height, width = image.shape[:2]
    assert width > 2.2 * height  # the figure follows the 5:1 map, not a square (its colour bar under it)
    grey = np.all(np.abs(image[..., :3] - 0.75) < 0.02, axis=-1)
    assert grey.sum() > 100  # the filled patch is drawn grey, not in the colour scale


def test_height_map_layout_comes_from_the_evaluation(sample_scan):
    evaluation = graniq.evaluate(graniq.read_scan(sample_scan))
    rows, columns = evaluation.heights.shape
    evaluated = evaluation.node_state != graniq.NODE_INVALID
    assert evaluated.sum() == evaluation.result.point_count
    # a 30 x 20 mm scan at 0.2 mm, its measured area whole: about 151 x 101 nodes
    assert 145 <= columns <= 153 and 95 <= rows <= 104
    # rows of the map repeat the scan's 4 mm wave along x: neighbouring rows agree
    both = evaluated[10] & evaluated[11]
    assert np.corrcoef(evaluation.heights[10][both], evaluation.heights[11][both])[0, 1] > 0.9
    assert np.array_equal(evaluation.heights[evaluated], evaluation.result.heights)
    assert np.isnan(evaluation.heights[~evaluated]).all()


@pytest.mark.parametrize("span_mm, unit, factor", [(2e-4, "nm", 1e6), (1e-3, "µm", 1e3), (0.5, "µm", 1e3),
                                                    (1.0, "mm", 1.0), (30.0, "mm", 1.0), (0.0, "nm", 1e6)])
def test_lengths_take_the_unit_that_fits(span_mm, unit, factor):
    assert length_unit(span_mm) == (unit, factor)


def wave_map(angle_degrees, rows=96, columns=128, step_mm=0.001, period_mm=0.016, seed=0):
    """A plane wave whose crests run across `angle_degrees` (its wave vector's direction), plus noise."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:rows, 0:columns] * step_mm
    a = np.radians(angle_degrees)
    phase = 2 * np.pi * (x * np.cos(a) + y * np.sin(a)) / period_mm
    return 1e-4 * np.sin(phase) + rng.normal(0, 1e-6, (rows, columns))


def test_autocorrelation_is_one_at_zero_shift_and_follows_the_wave():
    heights = wave_map(0.0)
    heights[10:20, 30:50] = np.nan  # unmeasured nodes take no part
    acf = autocorrelation(heights)
    rows, columns = heights.shape
    centre = (rows - 1, columns - 1)
    assert acf[centre] == pytest.approx(1.0)
    assert np.allclose(acf, acf[::-1, ::-1], equal_nan=True)  # point-symmetric
    assert acf[centre[0], centre[1] + 16] > 0.95  # one period along x
    assert acf[centre[0], centre[1] + 8] < -0.95  # half a period
    assert acf[centre[0] + 20, centre[1]] > 0.95  # along the crests


def angle_gap(a, b):
    """Degrees between two directions of half a turn."""
    return abs((a - b + 90.0) % 180.0 - 90.0)


@pytest.mark.parametrize("angle", [0.0, 30.0, 90.0, 135.0])
def test_angular_spectrum_peaks_where_the_library_puts_std(angle):
    heights = wave_map(angle)
    directions, amplitude = angular_spectrum(heights, 0.001, 0.001)
    peak = directions[np.argmax(amplitude)]
    # the wave vector lies on the transform's lattice, a few degrees from the asked angle
    assert angle_gap(peak, angle) <= 5.0
    # the texture direction runs along the crests, across the spectrum's peak
    assert angle_gap(graniq.parameters(heights, 0.001, 0.001)["Std"][0], peak + 90.0) <= 5.0


def test_sk_construction_of_a_linear_curve_lies_on_it():
    # Uniformly spread heights give a straight material ratio curve: the core line is the curve.
    rng = np.random.default_rng(1)
    heights = rng.permutation(np.linspace(-0.002, 0.002, 64 * 64)).reshape(64, 64)
    parameters = {name: {"value": value, "unit": unit}
                  for name, (value, unit) in graniq.parameters(heights, 0.001, 0.001).items()}
    mr, curve = material_ratio_curve(heights)
    assert mr[0] > 0 and mr[-1] < 100 and np.all(np.diff(curve) <= 0)
    drawn = sk_construction(mr, curve, parameters)
    (x0, x1), (top, bottom) = drawn["core line"]
    line = np.interp(mr, [x0, x1], [top, bottom])
    middle = (mr > 20) & (mr < 80)
    assert np.max(np.abs(line[middle] - curve[middle])) < 0.02 * 0.004
    assert top - bottom == pytest.approx(parameters["Sk"]["value"] / 1000.0)
    assert sk_construction(mr, curve, {}) is None


def test_page_of_an_oblong_map_with_filled_nodes(tmp_path):
    from graniq.plot import draw_page
    heights = wave_map(20.0, rows=40, columns=200)
    states = np.ones(heights.shape, dtype=np.uint8)
    states[5:15, 40:60] = FILLED
    parameters = {name: {"value": value, "unit": unit}
                  for name, (value, unit) in graniq.parameters(heights, 0.001, 0.001).items()}
    summary = {"grid": {"dx_mm": 0.001, "dy_mm": 0.001}, "parameters": parameters,
               "options": {"lowpass_cutoff": 2.5e-6, "highpass_cutoff": 8e-5, "autocorrelation_threshold": 0.2,
                           "measured_only": True}}
    image = read_png(draw_page(summary, heights, states, "oblong", str(tmp_path / "page.png")))
    height, width = image.shape[:2]
    assert width > height > 600  # a landscape page
    assert np.std(image[..., :3]) > 0.05
