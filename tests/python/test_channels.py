"""Channels of AFM files end to end: graniq.read_scan(channel=...), Scan.channels, the
program's --channel and `graniq channels`, and cli.analyse_file passing the channel;
text exports whose header gives their size and units."""

import json

import numpy as np
import pytest

import graniq
from graniq.cli import analyse_file
from conftest import run
from di_writer import HEIGHT, PHASE, SENSOR, wavy_raw, write_di

CHANNELS = [("Height", "nm", "height"), ("ZSensor", "nm", "height"), ("Phase", "\\xb0", "other")]


@pytest.fixture
def afm_file(tmp_path):
    """Drive height, height sensor (the default) and phase, 32 x 32 pixels over 5 um."""
    return write_di(tmp_path / "afm.000", [(HEIGHT, wavy_raw(seed=1)), (SENSOR, wavy_raw(seed=2)),
                                           (PHASE, wavy_raw(seed=3))])


@pytest.mark.parametrize("channel,read,index", [(None, "ZSensor", 1), ("height", "Height", 0), (0, "Height", 0),
                                                ("1", "ZSensor", 1)])
def test_read_scan_reads_the_channel_asked_for(afm_file, channel, read, index):
    scan = graniq.read_scan(afm_file, channel=channel)
    assert scan.channel == read and scan.channel_index == index
    assert [(c.name, c.unit, c.kind) for c in scan.channels] == CHANNELS
    assert scan.heights.shape == (32, 32)


def test_channels_give_their_own_heights(afm_file):
    drive = graniq.read_scan(afm_file, channel="Height").heights
    sensor = graniq.read_scan(afm_file).heights
    assert not np.allclose(drive, sensor)
    # The drive's 330 V over 2^16 levels at 20 nm/V, in millimetres.
    assert np.allclose(drive, wavy_raw(seed=1) * (330.0 / 65536 * 20e-6), rtol=1e-12, atol=0)


@pytest.mark.parametrize("channel,message", [
    ("Friction", "no channel named 'Friction'; the file's channels: 0: 'Height' (nm), 1: 'ZSensor' (nm), 2: 'Phase'"),
    (3, "no channel 3: the file has 3 channels"),
    ("phase", "channel 'Phase' is in \\xb0, not a length: it cannot be read as a topography"),
])
def test_channels_that_cannot_be_read_are_refused(afm_file, channel, message):
    with pytest.raises(graniq.ScanFileError) as caught:
        graniq.read_scan(afm_file, channel=channel)
    assert message in str(caught.value) and afm_file in str(caught.value)


@pytest.mark.parametrize("channel,error", [(-1, ValueError), (1.0, TypeError), (True, TypeError)])
def test_bad_channel_arguments_raise_before_reading(afm_file, channel, error):
    with pytest.raises(error):
        graniq.read_scan(afm_file, channel=channel)


def test_channels_command_lists_them_with_the_default_marked(cli, afm_file, tmp_path):
    status, out, err = run([cli, "channels", afm_file])
    assert status == 0, err
    assert [line.split() for line in out.splitlines()] == [
        ["index", "name", "unit", "kind"], ["0", "Height", "nm", "height"],
        ["1", "ZSensor", "nm", "height", "default"], ["2", "Phase", "\\xb0", "other"]]
    status, out, err = run([cli, "channels", "--json", afm_file])
    listed = json.loads(out)
    assert (listed["channel"], listed["channel_index"]) == ("ZSensor", 1)
    assert [(c["name"], c["unit"], c["kind"]) for c in listed["channels"]] == CHANNELS
    # A file of one channel, and one that cannot be read.
    single = tmp_path / "one.txt"
    single.write_text("# Channel: Topography\n0 0 1\n1 0 2\n0 1 3\n")
    status, out, err = run([cli, "channels", str(single)])
    assert status == 0 and out.splitlines()[1].split() == ["0", "Topography", "-", "height", "default", "(the",
                                                           "only", "channel)"]
    status, out, err = run([cli, "channels", str(tmp_path / "none.000")])
    assert status == 2 and out == "" and "none.000" in err


def test_program_reads_the_channel_and_reports_it(cli, afm_file):
    status, out, err = run([cli, afm_file])
    assert status == 0, err
    default = json.loads(out)
    assert default["scan"]["channel"] == "ZSensor" and default["scan"]["channel_index"] == 1
    assert [(c["name"], c["unit"], c["kind"]) for c in default["scan"]["channels"]] == CHANNELS

    status, out, err = run([cli, "--channel", "Height", afm_file])
    assert status == 0, err
    drive = json.loads(out)
    assert drive["scan"]["channel"] == "Height" and drive["scan"]["channel_index"] == 0
    assert drive["sq_um"] != default["sq_um"]
    assert drive["sa_um"] == graniq.analyze(graniq.read_scan(afm_file, channel="Height")).sa

    status, out, err = run([cli, "--channel", "Phase", afm_file])
    assert status == 2 and out == ""
    assert "channel 'Phase' is in \\xb0, not a length: it cannot be read as a topography" in err


def test_batches_and_analyse_file_pass_the_channel(cli, tmp_path):
    folder = tmp_path / "afm"
    folder.mkdir()
    for k in range(2):
        write_di(folder / ("s%d.000" % k), [(HEIGHT, wavy_raw(seed=k)), (SENSOR, wavy_raw(seed=k + 5))])
    status, out, err = run([cli, "--channel", "0", str(folder / "s0.000"), str(folder / "s1.000")])
    assert status == 0, err
    assert [json.loads(line)["scan"]["channel"] for line in out.splitlines()] == ["Height", "Height"]
    result, status = analyse_file(str(folder / "s1.000"), {"channel": "Height"})
    assert status == 0 and result["scan"]["channel"] == "Height"
    result, status = analyse_file(str(folder / "s1.000"), {"channel": "Nothing"})
    assert status == 2 and "no channel named 'Nothing'" in result["error"]


# ------------------------------------------------------ text with units --

def test_text_matrix_header_gives_spacing_and_units(cli, tmp_path):
    iy, ix = np.mgrid[0:48, 0:64]
    heights_nm = np.round(300 * np.sin(ix / 5.0) * np.cos(iy / 7.0), 1)
    body = "\n".join("\t".join("%g" % v for v in row) for row in heights_nm)
    path = tmp_path / "export.txt"
    path.write_text("# Channel: ZSensor\n# Width: 64,00 \u00b5m\n# Height: 24 \u00b5m\n# Value units: nm\n" + body + "\n",
                    encoding="utf-16")
    scan = graniq.read_scan(path)
    assert (scan.channel, scan.columns, scan.rows) == ("ZSensor", 64, 48)
    assert scan.dx_mm == pytest.approx(1e-3, rel=1e-15) and scan.dy_mm == pytest.approx(5e-4, rel=1e-15)
    assert np.allclose(scan.points[:, 2], heights_nm.ravel() * 1e-6, rtol=1e-15, atol=0)
    assert np.allclose(scan.heights, heights_nm * 1e-6, rtol=1e-15, atol=0)
    # No --spacing needed by the program either; both evaluate the matrix as the raster it is.
    status, out, err = run([cli, str(path)])
    assert status == 0, err
    result = json.loads(out)
    assert result["scan"]["channel"] == "ZSensor" and result["input_count"] == 64 * 48
    assert result["evaluation"]["input"] == "raster" and result["sa_um"] == graniq.analyze(scan).sa


@pytest.mark.parametrize("text,message", [
    ("0 1\n1 2\n2 1\n", "this is a profile (x z); areal analysis needs a raster or x y z points"),
    ("# Width: 1 furlong\n# Height: 1 um\n# Value units: m\n1 2 3 4 5\n", 'unknown unit "furlong" of the width'),
    ("1 2 3 4 5 6\n", "give its node spacing (--spacing in metres, spacing_mm in millimetres from Python"),
])
def test_text_errors_say_what_to_do(text, message, tmp_path):
    path = tmp_path / "scan.txt"
    path.write_text(text)
    with pytest.raises(graniq.ScanFileError) as caught:
        graniq.read_scan(path)
    assert message in str(caught.value)
