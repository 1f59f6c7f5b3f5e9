"""Shared fixtures of the Python package's tests.

Run by CTest, which sets GRANIQ_LIBRARY, GRANIQ_SURFACE_LIBRARY,
GRANIQ_SCAN_LIBRARY and GRANIQ_CLI to the build tree's files, and
GRANIQ_PYTHON_DIR to the package as the build staged it.
"""

import os
import pty
import subprocess
import sys

import numpy as np
import pytest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PACKAGE_PARENT = os.environ.get("GRANIQ_PYTHON_DIR", os.path.join(REPO, "python"))
sys.path.insert(0, PACKAGE_PARENT)

SAMPLE_SCAN = os.path.join(REPO, "examples", "sample_scan.xyz")


@pytest.fixture(scope="session")
def sample_scan():
    return SAMPLE_SCAN


@pytest.fixture(scope="session")
def cli():
    """Path of the graniq program of the build tree."""
    path = os.environ.get("GRANIQ_CLI")
    if not path:
        pytest.fail("GRANIQ_CLI is not set; run the tests through ctest")
    return path


def run(command, cwd=None, **kwargs):
    """Runs a command, returning (exit status, stdout, stderr) as text."""
    done = subprocess.run(command, cwd=cwd, capture_output=True, text=True, timeout=300, **kwargs)
    return done.returncode, done.stdout, done.stderr


def terminal_run(command, env=None):
    """Runs `command` with stderr on a pseudo-terminal; (status, stdout bytes, what the terminal got)."""
    controller, terminal = pty.openpty()
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=terminal, env=env, timeout=300)
        os.close(terminal)
        terminal = None
        seen = b""
        while True:
            try:
                chunk = os.read(controller, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
    finally:
        if terminal is not None:
            os.close(terminal)
        os.close(controller)
    return done.returncode, done.stdout, seen


def python_module(*args):
    env = dict(os.environ, PYTHONPATH=PACKAGE_PARENT)
    return [sys.executable, "-m", "graniq", *args], env


def wavy_surface(side=61, step_mm=0.1, amplitude_mm=0.004, seed=0):
    """A small lattice scan with a 2 mm wave and a little noise, (N, 3) in mm."""
    rng = np.random.default_rng(seed)
    iy, ix = np.mgrid[0:side, 0:side]
    x = ix.ravel() * step_mm
    y = iy.ravel() * step_mm
    z = amplitude_mm * np.sin(2 * np.pi * x / 2.0) + rng.normal(0, 0.0005, x.size)
    return np.column_stack([x, y, z])
