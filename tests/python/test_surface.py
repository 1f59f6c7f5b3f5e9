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
    grid, area = result["grid"], result["evaluation"]
    assert grid["rows"] * grid["columns"] == result["point_count"] + area["invalid_nodes"]
    assert area["measured_nodes"] == result["point_count"] and area["area"] == "measured"
    assert grid["dx_mm"] == grid["dy_mm"] == pytest.approx(0.2)
    parameters = result["parameters"]
    assert list(parameters) == PARAMETER_NAMES
    assert all(set(p) == {"value", "unit"} and math.isfinite(p["value"]) for p in parameters.values())
    assert parameters["Sa"]["unit"] == "um"
    # One Sa and one Sq per result.
    assert parameters["Sa"]["value"] == result["sa_um"]
    assert parameters["Sq"]["value"] == result["sq_um"]


@pytest.mark.parametrize("area,gap_state", [("rectangle", graniq.NODE_FILLED), ("measured", graniq.NODE_INVALID)])
def test_evaluate_is_analyze_plus_the_surface(holed_scan, area, gap_state):
    scan = graniq.read_scan(holed_scan)
    evaluation = graniq.evaluate(scan, area=area)
    plain = graniq.analyze(scan, area=area)
    assert evaluation.result.sa == plain.sa and evaluation.result.svr == plain.svr
    assert np.array_equal(evaluation.result.heights, plain.heights)
    assert evaluation.heights.shape == evaluation.node_state.shape
    assert evaluation.area["area"] == area
    states = evaluation.node_state
    # the pit of 1.6 mm across at 0.1 mm spacing: about 200 nodes around the scan's centre
    rows, columns = np.indices(states.shape)
    x = evaluation.origin_mm[0] + columns * evaluation.spacing_mm[0]
    y = evaluation.origin_mm[1] + rows * evaluation.spacing_mm[1]
    radius = np.hypot(x, y)
    assert (states[radius < 0.6] == gap_state).all()
    assert 100 < np.count_nonzero(states[radius < 1.0] == gap_state) < 400
    inside = (radius > 1.0) & (np.abs(x) < 3.5) & (np.abs(y) < 3.5)
    assert (states[inside] == graniq.NODE_MEASURED).all()
    assert np.isnan(evaluation.heights[states == graniq.NODE_INVALID]).all()


def test_measured_only_leaves_the_filled_nodes_out(holed_scan, cli, tmp_path):
    _, everything, _ = run([cli, holed_scan, "--area", "rectangle"])
    status, measured, err = run([cli, holed_scan, "--area", "rectangle", "--measured-only", "--surface-out",
                                 str(tmp_path / "s.x3p")])
    assert status == 0, err
    a, b = json.loads(everything), json.loads(measured)
    assert b["options"]["measured_only"] is True and b["options"]["source"]["area"] == "given"
    assert a["sa_um"] != b["sa_um"]  # one Sa per result: the evaluated nodes'
    assert b["sa_um"] == b["parameters"]["Sa"]["value"]
    assert b["point_count"] == b["evaluation"]["measured_nodes"]
    evaluation = graniq.evaluate(graniq.read_scan(holed_scan), area="rectangle", measured_only=True)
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
    evaluation = graniq.evaluate_file(sample_scan)  # as the program reads it: in parts
    # Nodes outside the measured area are written as invalid and read back as gaps.
    assert np.array_equal(np.isnan(surface.heights), np.isnan(evaluation.heights))
    z, e = surface.heights, evaluation.heights
    valid = ~np.isnan(e)
    assert np.allclose(z[valid] - z[valid].mean(), e[valid] - e[valid].mean(), rtol=0, atol=1e-12)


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
