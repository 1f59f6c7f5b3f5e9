"""Batches in the graniq program and in python3 -m graniq: JSON Lines in input
order, failures that never stop the others, exit status, progress only on a
terminal, and the two command lines agreeing."""

import json
import os
import shutil

import numpy as np
import pytest

from conftest import python_module, run, terminal_run, wavy_surface


@pytest.fixture(scope="module")
def batch_folder(tmp_path_factory):
    """Three good scans, one unreadable row and one scan the library refuses."""
    folder = tmp_path_factory.mktemp("batch")
    for seed in range(3):
        np.savetxt(folder / ("good%d.xyz" % seed), wavy_surface(seed=seed), fmt="%.9f")
    (folder / "bad_row.xyz").write_text("1 2 3\n4 5\n")
    np.savetxt(folder / "few.xyz", wavy_surface()[:10])
    (folder / "notes.md").write_text("not a scan\n")  # skipped by extension
    (folder / ".hidden.xyz").write_text("skipped\n")
    return folder


def command_lines(cli):
    module, env = python_module()
    return [("graniq", [cli], None), ("python -m graniq", module, env)]


EXPECTED_ORDER = ["bad_row.xyz", "few.xyz", "good0.xyz", "good1.xyz", "good2.xyz"]


@pytest.mark.parametrize("which", [0, 1], ids=["graniq", "python -m graniq"])
@pytest.mark.parametrize("jobs", ["1", "3"])
def test_folder_gives_one_line_per_scan_in_order(which, jobs, batch_folder, cli):
    _, command, env = command_lines(cli)[which]
    status, out, err = run(command + [str(batch_folder), "--jobs", jobs], env=env)
    lines = [json.loads(line) for line in out.splitlines()]
    assert [os.path.basename(l["input_file"]) for l in lines] == EXPECTED_ORDER
    assert status == 2  # a file error outranks an analysis failure
    assert all(": warning: " in line for line in err.splitlines())  # no progress: stderr is not a terminal
    bad, few, *good = lines
    assert bad["error_kind"] == "file" and "line 2: expected three numbers" in bad["error"]
    assert few["input_file"] == str(batch_folder / "few.xyz") and few["error_kind"] == "analysis"
    # the library's text, after a sentence in the user's terms
    assert few["error"].endswith("Graniq native core requires at least 20 points")
    assert all("error" not in g and g["sa_um"] > 0 for g in good)


def test_jobs_and_folder_give_the_same_results_as_single_runs(batch_folder, cli):
    _, out, _ = run([cli, str(batch_folder / "good1.xyz"), str(batch_folder / "good0.xyz"), "-j", "2"])
    batch = [json.loads(line) for line in out.splitlines()]
    assert [os.path.basename(b["input_file"]) for b in batch] == ["good1.xyz", "good0.xyz"]
    for b in batch:
        _, single, _ = run([cli, b["input_file"]])
        assert json.loads(single) == b


def test_analysis_failure_alone_exits_1_and_missing_file_exits_2(batch_folder, cli, tmp_path):
    status, out, _ = run([cli, str(batch_folder / "few.xyz"), str(batch_folder / "good0.xyz")])
    assert status == 1 and len(out.splitlines()) == 2
    status, out, _ = run([cli, str(tmp_path / "missing.xyz"), str(batch_folder / "good0.xyz")])
    assert status == 2 and "cannot open" in json.loads(out.splitlines()[0])["error"]
    status, out, _ = run([cli, "--jsonl", str(batch_folder / "good0.xyz")])
    assert status == 0 and len(out.splitlines()) == 1
    empty = tmp_path / "empty"
    empty.mkdir()
    status, out, err = run([cli, str(empty)])
    assert status == 2 and out == "" and "holds no scan files" in err


@pytest.mark.parametrize("which", [0, 1], ids=["graniq", "python -m graniq"])
def test_progress_line_on_a_terminal(which, batch_folder, cli):
    _, command, env = command_lines(cli)[which]
    _, stdout, progress = terminal_run(command + [str(batch_folder)], env=env)
    assert len(stdout.splitlines()) == 5
    assert b"graniq: 5/5 scans, 2 failed" in progress


def test_trace_of_a_batch_goes_to_the_trace_file(batch_folder, cli, tmp_path):
    trace = tmp_path / "trace.txt"
    status, out, _ = run([cli, str(batch_folder / "good0.xyz"), str(batch_folder / "good1.xyz"),
                          "--trace", str(trace)])
    assert status == 0 and len(out.splitlines()) == 2
    assert trace.read_text().count("createDenseGridPointCloud end") == 2


def test_python_module_single_scan_matches_the_program(sample_scan, cli, tmp_path):
    module, env = python_module()
    status, out, err = run(module + [sample_scan], env=env)
    assert status == 0, err
    _, program, _ = run([cli, sample_scan])
    assert json.loads(out) == json.loads(program)
    for args, code in [(["--resolution", "-1", sample_scan], "usage"), ([str(tmp_path / "none.xyz")], 2),
                       (["--trace", str(tmp_path / "no" / "trace.txt"), sample_scan], 2),
                       ([], "usage"), (["--grid", "--variogram", sample_scan], "usage"),
                       (["--heights", str(tmp_path / "h.txt"), sample_scan, sample_scan], "usage")]:
        statuses = [run(command + args, env=e)[0] for command, e in [(module, env), ([cli], None)]]
        if code == "usage":
            assert all(s > 100 for s in statuses), (args, statuses)
        else:
            assert statuses == [code, code], (args, statuses)
        assert run(module + args, env=env)[1] == ""


def test_python_module_heights_file_matches_the_program(sample_scan, cli, tmp_path):
    module, env = python_module()
    status, _, err = run(module + [sample_scan, "--heights", str(tmp_path / "py.txt")], env=env)
    assert status == 0, err
    status, _, err = run([cli, sample_scan, "--heights", str(tmp_path / "c.txt")])
    assert status == 0, err
    py = [float(v) for v in (tmp_path / "py.txt").read_text().split()]
    assert py and py == [float(v) for v in (tmp_path / "c.txt").read_text().split()]


@pytest.mark.parametrize("flag", ["--heights", "--surface-out"])
def test_written_files_replace_a_link_instead_of_writing_through_it(flag, sample_scan, cli, tmp_path):
    victim = tmp_path / "victim.txt"
    victim.write_text("keep\n")
    target = tmp_path / "out"
    target.symlink_to(victim)
    status, _, err = run([cli, sample_scan, flag, str(target)])
    assert status == 0, err
    assert victim.read_text() == "keep\n"
    assert not target.is_symlink() and target.stat().st_size > 0
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out", "victim.txt"]


@pytest.mark.parametrize("flag", ["--heights", "--surface-out"])
def test_a_file_that_cannot_be_replaced_is_named_and_nothing_is_left(flag, sample_scan, cli, tmp_path):
    taken = tmp_path / "taken"
    taken.mkdir()
    (taken / "inside.txt").write_text("x")
    status, out, err = run([cli, sample_scan, flag, str(taken)])
    assert status == 2 and "'%s'" % taken in err, err
    assert sorted(p.name for p in tmp_path.iterdir()) == ["taken"]
    assert (taken / "inside.txt").read_text() == "x"
