"""graniq plot / python3 -m graniq plot: PNG files of the height map, the
per-lag series and the height histogram."""

import os

import matplotlib.image
import numpy as np
import pytest

import graniq
from graniq.plot import FILLED, draw_height_map
from conftest import python_module, run


def read_png(path):
    with open(path, "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n"
    return matplotlib.image.imread(path)


@pytest.mark.parametrize("which", ["graniq", "python -m graniq"])
def test_grid_path_writes_three_plots(which, sample_scan, cli, tmp_path):
    if which == "graniq":
        command, env = [cli, "plot"], None
    else:
        command, env = python_module("plot")
    out_dir = tmp_path / "plots"
    status, out, err = run(command + [sample_scan, "--out", str(out_dir)], env=env)
    assert status == 0, err
    names = ["sample_scan_heights.png", "sample_scan_variogram.png", "sample_scan_histogram.png"]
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
    assert width > 2.5 * height  # the figure follows the 5:1 map, not a square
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
