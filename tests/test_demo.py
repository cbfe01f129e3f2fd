"""The demo of README.md's first command runs to the end, on the public surface only."""

import os
import pathlib
import subprocess
import sys

DEMO = pathlib.Path(__file__).parent.parent / "examples" / "demo.py"


def test_demo_runs():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    run = subprocess.run([sys.executable, str(DEMO)], capture_output=True, text=True, env=env, timeout=120)
    assert run.returncode == 0, run.stderr
    assert "n_f_calls" in run.stdout and "after sorting" in run.stdout
    assert "x = [3.0, 1.0, 0.5, -4.0]" in run.stdout


def test_demo_uses_public_modules_only():
    source = DEMO.read_text()
    assert "import tarnik.kernels" in source
    for private in ("consumer", "testmodules", "whitebox"):
        assert private not in source
