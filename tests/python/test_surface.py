"""The evaluated surface and its ISO 25178-2 parameters, through the graniq program
(JSON, --surface-out, --measured-only) and the Python package (evaluate, parameters)."""

import json
import math

import numpy as np
import pytest

import graniq
from conftest import run, wavy_surface

PARAMETER_NAMES = ["Sa", "Sq", "Sp", "Sv", "Sz", "Ssk", "Sku", "Sdq", "Sdr", "Sal", "Str", "Std", "Smr", "Smc",
                   "Sxp", "Vm", "Vv", "Vmp", "Vmc", "Vvc", "Vvv", "Sk", "Spk", "Svk", "Smr1", "Smr2"]


@pytest.fixture(scope="module")
def holed_scan(tmp_path_factory):
    """A wavy 8 x 8 mm lattice with a round unmeasured pit inside: the hole filling sets its nodes."""
    points = wavy_surface(side=81)
    centre = np.array([4.0, 4.0])
    keep = np.hypot(points[:, 0] - centre[0], points[:, 1] - centre[1]) > 0.8
    path = tmp_path_factory.mktemp("holed") / "holed.xyz"
    np.savetxt(path, points[keep], fmt="%.9f")
    return str(path)


def test_json_carries_the_grid_and_every_parameter_with_its_unit(sample_scan, cli):
    status, out, err = run([cli, sample_scan])
    assert status == 0, err
    result = json.loads(out)
    grid = result["grid"]
    assert grid["rows"] * grid["columns"] == result["point_count"]
    assert grid["dx_mm"] == grid["dy_mm"] == pytest.approx(0.2)
    parameters = result["parameters"]
    assert list(parameters) == PARAMETER_NAMES
    assert all(set(p) == {"value", "unit"} and math.isfinite(p["value"]) for p in parameters.values())
    assert parameters["Sa"]["unit"] == "um"
    assert parameters["Sa"]["value"] == pytest.approx(result["sa_um"], rel=1e-9)
    assert parameters["Sq"]["value"] == pytest.approx(result["sq_um"], rel=1e-9)


def test_evaluate_is_analyze_plus_the_surface(holed_scan):
    scan = graniq.read_scan(holed_scan)
    evaluation = graniq.evaluate(scan)
    plain = graniq.analyze(scan)
    assert evaluation.result.sa == plain.sa and evaluation.result.svr == plain.svr
    assert np.array_equal(evaluation.result.heights, plain.heights)
    assert evaluation.heights.shape == evaluation.node_state.shape
    states = evaluation.node_state
    assert set(np.unique(states)) == {graniq.NODE_MEASURED, graniq.NODE_FILLED}
    # the pit of 1.6 mm across at 0.1 mm spacing: about 200 nodes, none of them at the border
    filled = np.argwhere(states == graniq.NODE_FILLED)
    assert 100 < len(filled) < 400
    assert filled.min() > 0 and filled[:, 0].max() < states.shape[0] - 1 and filled[:, 1].max() < states.shape[1] - 1


def test_measured_only_leaves_the_filled_nodes_out(holed_scan, cli, tmp_path):
    _, everything, _ = run([cli, holed_scan])
    status, measured, err = run([cli, holed_scan, "--measured-only", "--surface-out", str(tmp_path / "s.x3p")])
    assert status == 0, err
    a, b = json.loads(everything), json.loads(measured)
    assert b["options"]["measured_only"] is True
    assert a["sa_um"] == b["sa_um"]  # the first interface's values do not change
    assert a["parameters"]["Sa"]["value"] != b["parameters"]["Sa"]["value"]
    evaluation = graniq.evaluate(graniq.read_scan(holed_scan), measured_only=True)
    surface = graniq.read_scan(str(tmp_path / "s.x3p"))
    assert (surface.rows, surface.columns) == evaluation.heights.shape
    assert surface.invalid_count == np.count_nonzero(evaluation.node_state == graniq.NODE_FILLED)
    assert b["parameters"]["Sq"]["value"] == pytest.approx(evaluation.parameters["Sq"][0], rel=1e-12)


def test_surface_file_round_trips_through_the_reader(sample_scan, cli, tmp_path):
    status, out, err = run([cli, sample_scan, "--surface-out", str(tmp_path / "s.x3p")])
    assert status == 0, err
    grid = json.loads(out)["grid"]
    surface = graniq.read_scan(str(tmp_path / "s.x3p"))
    assert (surface.rows, surface.columns) == (grid["rows"], grid["columns"])
    assert surface.dx_mm == pytest.approx(grid["dx_mm"], rel=1e-12)
    evaluation = graniq.evaluate(graniq.read_scan(sample_scan))
    z = surface.points[:, 2].reshape(surface.rows, surface.columns)
    assert np.allclose(z - z.mean(), evaluation.heights - evaluation.heights.mean(), rtol=0, atol=1e-12)


def test_surface_out_refuses_the_variogram_path_and_batches(sample_scan, cli, tmp_path):
    status, _, err = run([cli, sample_scan, "--variogram", "--surface-out", str(tmp_path / "s.x3p")])
    assert status > 100 and "grid path" in err
    status, _, _ = run([cli, sample_scan, sample_scan, "--surface-out", str(tmp_path / "s.x3p")])
    assert status > 100


@pytest.mark.parametrize("scale", [1.0, 2.0 ** -8])
def test_parameters_of_a_sinusoid_height_map(scale):
    amplitude, wavelength, dx = 0.002 * scale, 0.5 * scale, 0.005 * scale  # mm
    columns, rows = 400, 60  # four periods across x
    z = amplitude * np.sin(2 * np.pi * np.arange(columns) * dx / wavelength)[None, :] * np.ones((rows, 1))
    p = graniq.parameters(z, dx, dx)
    um = 1000.0
    assert p["Sa"][0] == pytest.approx(2 * amplitude / math.pi * um, rel=1e-3)
    assert p["Sq"][0] == pytest.approx(amplitude / math.sqrt(2) * um, rel=1e-3)
    assert p["Sz"][0] == pytest.approx(2 * amplitude * um, rel=1e-3)
    assert abs(p["Ssk"][0]) < 1e-3 and p["Sku"][0] == pytest.approx(1.5, rel=1e-3)


def test_parameters_of_a_masked_map_and_bad_maps():
    z = np.random.default_rng(0).normal(0, 1e-3, (50, 60))
    valid = np.ones_like(z, dtype=bool)
    valid[:, 40:] = False
    garbage = z.copy()
    garbage[:, 40:] = 1e3
    assert graniq.parameters(garbage, 0.01, 0.01, valid)["Sq"] == graniq.parameters(z[:, :40], 0.01, 0.01)["Sq"]
    with pytest.raises(ValueError):
        graniq.parameters(np.zeros(10), 0.01, 0.01)
    with pytest.raises(graniq.AnalysisError):
        graniq.parameters(z, 0.0, 0.01)
