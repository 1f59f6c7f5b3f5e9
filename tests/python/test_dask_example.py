"""The Dask example: a folder of scans on a local cluster of worker processes
gives the same results as the serial run."""

import importlib.util
import json
import os
import sys

import distributed
import numpy as np

from conftest import REPO, python_module, run, wavy_surface
from graniq.cli import analyse_file, expand_scan_arguments


def load_example():
    spec = importlib.util.spec_from_file_location("dask_scans", os.path.join(REPO, "examples", "dask_scans.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_local_cluster_equals_serial_run(tmp_path, cli):
    for seed in range(4):
        np.savetxt(tmp_path / ("scan%d.xyz" % seed), wavy_surface(seed=seed, amplitude_mm=0.002 * (seed + 1)))
    (tmp_path / "broken.xyz").write_text("1 2 3\nx\n")
    example = load_example()

    serial = [analyse_file(p, {"path": "grid"}, trace=None) for p in expand_scan_arguments([str(tmp_path)])]
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        pids = set(client.run(os.getpid).values())
        distributed_run = example.analyse_folder(client, str(tmp_path), path="grid")
    assert len(pids) == 2 and os.getpid() not in pids
    assert distributed_run == serial
    assert [s for _, s in serial] == [2, 0, 0, 0, 0]

    # the script as a whole prints what the graniq program prints for the folder
    _, env = python_module()
    status, out, err = run([sys.executable, os.path.join(REPO, "examples", "dask_scans.py"),
                            str(tmp_path), "--workers", "2"], env=env)
    _, program, _ = run([cli, str(tmp_path)])
    assert status == 2, err
    assert [json.loads(line) for line in out.splitlines()] == [json.loads(line) for line in program.splitlines()]
