#!/usr/bin/env python3
"""Analyses a folder of scans on a Dask cluster, one task per scan.

    python3 examples/dask_scans.py SCANS_DIR                  # local cluster, one worker per core
    python3 examples/dask_scans.py SCANS_DIR --workers 4
    python3 examples/dask_scans.py SCANS_DIR --scheduler tcp://head-node:8786

Prints one JSON line per scan, in name order, exactly as `graniq SCANS_DIR`
does. Every worker must be able to import the graniq package and run the
graniq program (install both on each machine, or share them and set
PYTHONPATH and GRANIQ_CLI), and must see the scan files under the same path.
"""

import argparse
import json
import os
import sys

from dask.distributed import Client, LocalCluster

from graniq.cli import analyse_file, expand_scan_arguments


def analyse_folder(client, folder, **options):
    """[(JSON object, exit status)] of every scan in `folder`, in name order.

    Each scan is one task; a worker process runs the graniq program on it and
    returns its JSON object, so only small results travel back.
    """
    paths = expand_scan_arguments([folder])
    # pure=False: a scan file may change between runs; never reuse a cached result.
    futures = client.map(analyse_file, paths, options=options, trace=None, pure=False)
    return client.gather(futures)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder")
    parser.add_argument("--scheduler", help="address of a running Dask scheduler (default: a local cluster)")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1,
                        help="worker processes of the local cluster")
    parser.add_argument("--variogram", action="store_true", help="use the variogram path")
    args = parser.parse_args(argv)
    options = {"path": "variogram" if args.variogram else "grid"}

    if args.scheduler:
        client = Client(args.scheduler)
        cluster = None
    else:
        # One thread per worker process: the library parallelises each analysis itself.
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
    try:
        outcomes = analyse_folder(client, args.folder, **options)
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    for obj, _ in outcomes:
        print(json.dumps(obj, allow_nan=False, ensure_ascii=False))
    return max((status for _, status in outcomes), default=0)


if __name__ == "__main__":
    sys.exit(main())
