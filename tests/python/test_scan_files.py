"""The scan readers shared by the graniq program and graniq.read_scan: text files
with a header line of column names, and X3P files."""

import json
import os
import threading

import numpy as np
import pytest

import graniq
from conftest import run, wavy_surface
from x3p_writer import write_x3p

# The text reader's rules are tested in C++ (tests/readers/text_scan_test.cpp);
# here only what read_scan adds: paths of any kind, the spacing handed over,
# arrays of their own, and the reader's error as ScanFileError.

def test_read_scan_takes_any_path_and_returns_arrays_of_its_own(tmp_path):
    path = tmp_path / "Höhe µm.csv"  # a non-ASCII name, passed as a pathlib.Path
    path.write_bytes("X,Y,Z\n1,2,3\n4,5,6\n7,8,9.5\n".encode("utf-8"))
    for given in (path, str(path), os.fsencode(path)):
        scan = graniq.read_scan(given)
        assert scan.points.dtype == np.float64 and scan.points.flags.owndata
        assert scan.points.tolist() == [[1, 2, 3], [4, 5, 6], [7, 8, 9.5]]
        assert (scan.format, scan.invalid_count, scan.heights) == ("text", 0, None)


def test_read_scan_hands_the_spacing_over(tmp_path):
    path = tmp_path / "matrix.txt"
    path.write_text("0 1 2 3 4\n5 6 nan 8 9\n")
    with pytest.raises(graniq.ScanFileError):
        graniq.read_scan(path)  # a matrix needs its spacing
    scan = graniq.read_scan(path, spacing_mm=0.5)
    assert (scan.columns, scan.rows, scan.dx_mm, scan.dy_mm, scan.invalid_count) == (5, 2, 0.5, 0.5, 1)
    assert scan.points[-1].tolist() == [2.0, 0.5, 9.0]


def test_reader_errors_are_scan_file_errors_naming_the_file_and_line(tmp_path):
    path = tmp_path / "scan.txt"
    path.write_text("x y z\nx y z\n1 2 3\n")
    with pytest.raises(graniq.ScanFileError) as caught:
        graniq.read_scan(path)
    assert isinstance(caught.value, OSError)
    assert str(caught.value) == '%s: line 2: expected three numbers "x y z", got "x y z"' % path


def test_cli_reads_a_scanner_export_with_header(cli, sample_scan, tmp_path):
    body = open(sample_scan).read()
    with_header = tmp_path / "export.csv"
    with_header.write_text("//X,Y,Z\n" + body.replace(" ", ","))
    status, out, err = run([cli, str(with_header)])
    _, plain, _ = run([cli, sample_scan])
    assert status == 0, err
    got, want = json.loads(out), json.loads(plain)
    assert (got["sa_um"], got["input_count"]) == (want["sa_um"], want["input_count"])


# ------------------------------------------------------------------ X3P --

def lattice(size_x=4, size_y=3, dx=1e-5, dy=2e-5, offsets=(0.0, 0.0, 0.0)):
    """x, y of an X3P matrix in mm, x running fastest."""
    iy, ix = np.mgrid[0:size_y, 0:size_x]
    return ((offsets[0] + ix.ravel() * dx) * 1000.0, (offsets[1] + iy.ravel() * dy) * 1000.0)


def test_x3p_float64_heights_in_metres_come_back_in_millimetres(tmp_path):
    heights_m = np.arange(12, dtype=float).reshape(3, 4) * 1e-6
    offsets = (0.001, 0.002, 0.5)
    write_x3p(tmp_path / "d.x3p", heights_m, dx=1e-5, dy=2e-5, offsets=offsets)
    scan = graniq.read_scan(tmp_path / "d.x3p")
    x, y = lattice(offsets=offsets)
    expected = np.column_stack([x, y, (offsets[2] + heights_m.ravel()) * 1000.0])
    assert scan.invalid_count == 0
    assert np.array_equal(scan.points, expected)


@pytest.mark.parametrize("data_type,increment", [("I", 1e-8), ("L", 1e-9), ("F", None)])
def test_x3p_integer_and_float32_heights_are_scaled(data_type, increment, tmp_path):
    stored = (np.arange(12).reshape(3, 4) - 5) * 3
    write_x3p(tmp_path / "s.x3p", stored, data_type=data_type, z_increment=increment, dx=1e-5, dy=2e-5)
    scan = graniq.read_scan(tmp_path / "s.x3p")
    assert np.allclose(scan.points[:, 2], stored.ravel() * (increment or 1.0) * 1000.0, rtol=0, atol=1e-15)
    assert scan.points.shape == (12, 3)


def test_x3p_invalid_points_are_left_out_and_counted(tmp_path):
    stored = np.arange(12, dtype=float).reshape(3, 4) * 1e-6
    stored[0, 1] = stored[2, 3] = np.nan
    write_x3p(tmp_path / "nan.x3p", stored, data_type="F")
    scan = graniq.read_scan(tmp_path / "nan.x3p")
    assert scan.invalid_count == 2 and len(scan.points) == 10

    valid = np.ones((3, 4), dtype=bool)
    valid[1, 2] = False
    write_x3p(tmp_path / "mask.x3p", np.arange(12).reshape(3, 4), data_type="L", z_increment=1e-9,
              valid=valid, dx=1e-5, dy=2e-5)
    scan = graniq.read_scan(tmp_path / "mask.x3p")
    x, y = lattice()
    assert scan.invalid_count == 1
    assert np.array_equal(scan.points[:, 0], x[valid.ravel()]) and np.array_equal(scan.points[:, 1], y[valid.ravel()])

    write_x3p(tmp_path / "list.x3p", stored, data="list")
    scan = graniq.read_scan(tmp_path / "list.x3p")
    assert scan.invalid_count == 2
    assert np.array_equal(scan.points[:, 2], stored.ravel()[~np.isnan(stored.ravel())] * 1000.0)


def test_x3p_analysis_matches_the_same_points_given_directly(cli, tmp_path):
    points_mm = wavy_surface(side=61)
    heights_m = points_mm[:, 2].reshape(61, 61) / 1000.0
    heights_m[30, 30] = np.nan  # one unmeasured point, left out
    write_x3p(tmp_path / "wavy.x3p", heights_m, dx=1e-4, dy=1e-4)
    scan = graniq.read_scan(tmp_path / "wavy.x3p")
    keep = ~np.isnan(heights_m.ravel())
    assert np.allclose(scan.points, points_mm[keep], rtol=0, atol=1e-12)

    # The raster as the raster it is: its height map, the unmeasured pixel a gap.
    assert scan.heights.shape == (61, 61) and np.isnan(scan.heights[30, 30]) and scan.valid.sum() == 61 * 61 - 1
    assert np.allclose(scan.heights[scan.valid], points_mm[keep, 2], rtol=0, atol=1e-15)

    status, out, err = run([cli, str(tmp_path / "wavy.x3p")])
    assert status == 0, err
    result = json.loads(out)
    assert result["invalid_count"] == 1 and result["input_count"] == 61 * 61 - 1
    assert result["evaluation"]["input"] == "raster" and result["evaluation"]["invalid_nodes"] == 1
    assert result["sa_um"] == graniq.analyze(scan).sa
    # The same map handed over as an array with its spacing.
    assert graniq.analyze(scan.heights, spacing=(0.1, 0.1)).sa == result["sa_um"]


def test_relief_far_beyond_the_scans_width_is_refused_quickly(cli, tmp_path):
    """A height scale far off in a file: 15 m of relief on a 0.35 x 0.2 mm raster. The rotation into the
    principal axes turns it into a grid of hundreds of millions of nodes, which the analysis refuses
    before sampling, naming the extent, the resolution and the node count. (Evaluated as a raster, the
    map has no rotation and no such grid.)"""
    heights_m = np.random.default_rng(0).uniform(-7.5, 7.5, (60, 100))
    write_x3p(tmp_path / "steep.x3p", heights_m, dx=3.5e-6, dy=3.5e-6)
    status, out, err = run([cli, str(tmp_path / "steep.x3p"), "--surface", "height-field"])
    assert status == 1 and out == ""
    assert "Height grid too large for the cloud: its extent of " in err
    assert "at resolution 3.5e-06 m needs " in err and " allowed for 6000 points" in err
    assert "check the file's height scale" in err


def _truncated(path):
    data = path.read_bytes()
    path.write_bytes(data[: len(data) // 2])


BAD_X3P_CASES = [
    ("truncated archive", {}, _truncated, r"as X3P \(a zip archive\)"),
    ("missing data block", {"omit_block": True}, None,
     r"data block 'bindata/data\.bin' is missing from the archive"),
    ("absolute x axis", {"x_axis_type": "A"}, None, r"only regular \(incremental, \"I\"\) x and y axes"),
    ("profile", {"feature": "PRF"}, None, r"feature type \"PRF\" is not supported"),
    ("no data at all", {"data": "none"}, None, r"neither a DataLink nor a DataList"),
]


@pytest.mark.parametrize("name,kwargs,damage,message", BAD_X3P_CASES, ids=[c[0] for c in BAD_X3P_CASES])
def test_bad_x3p_files_give_clear_errors(name, kwargs, damage, message, tmp_path, cli):
    path = tmp_path / "bad.x3p"
    write_x3p(path, np.zeros((3, 4)), **kwargs)
    if damage:
        damage(path)
    with pytest.raises(graniq.ScanFileError, match=message):
        graniq.read_scan(path)
    status, out, err = run([cli, str(path)])
    assert status == 2 and out == "" and str(path) in err


def test_x3p_data_block_of_the_wrong_size(tmp_path):
    import zipfile
    path = tmp_path / "short.x3p"
    write_x3p(path, np.zeros((3, 4)), omit_block=True)
    with zipfile.ZipFile(path, "a") as archive:
        archive.writestr("bindata/data.bin", b"\0" * 88)
    with pytest.raises(graniq.ScanFileError, match=r"holds 88 bytes; 4 x 3 values of type D need 96"):
        graniq.read_scan(path)


def test_damaged_x3p_files_never_crash_the_reader(tmp_path, cli):
    """Cut short at many places, or with bytes flipped: always a clean result or a file error."""
    good = tmp_path / "good.x3p"
    write_x3p(good, np.arange(12, dtype=float).reshape(3, 4) * 1e-6, data="link")
    data = good.read_bytes()
    rng = np.random.default_rng(0)
    variants = [data[:n] for n in sorted(set(rng.integers(0, len(data), 12)))]
    for _ in range(12):
        damaged = bytearray(data)
        for i in rng.integers(0, len(data), 4):
            damaged[i] ^= 0xFF
        variants.append(bytes(damaged))
    for n, variant in enumerate(variants):
        path = tmp_path / ("v%d.x3p" % n)
        path.write_bytes(variant)
        status, out, err = run([cli, str(path), "--lag-count", "0"])
        assert status in (1, 2), (n, status, err)  # 12 points: too few even when it reads
        assert err.startswith("graniq: ") and out == ""


def test_a_pipe_reads_as_the_file(tmp_path):
    # A process substitution is /dev/fd/N of a pipe: read once, every point kept.
    text = "".join("%d %d %.3f\n" % (i % 60, i // 60, 0.001 * (i % 17)) for i in range(3600))
    path = tmp_path / "scan.xyz"
    path.write_text(text)
    reading, writing = os.pipe()

    def write():
        with os.fdopen(writing, "wb") as pipe:
            pipe.write(text.encode())

    writer = threading.Thread(target=write)
    writer.start()
    try:
        scan = graniq.read_scan("/dev/fd/%d" % reading)
    finally:
        writer.join()
        os.close(reading)
    expected = graniq.read_scan(path)
    assert len(scan.points) == 3600 and (scan.points == expected.points).all()
    assert scan.source_unit == "mm"
