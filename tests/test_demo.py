"""The demo of README.md's first command runs to the end."""

import os
import pathlib
import subprocess
import sys


def test_demo_runs():
    demo = pathlib.Path(__file__).parent.parent / "examples" / "demo.py"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    run = subprocess.run([sys.executable, str(demo)], capture_output=True, text=True, env=env, timeout=120)
    assert run.returncode == 0, run.stderr
    assert "n_f_calls" in run.stdout and "after sorting" in run.stdout
