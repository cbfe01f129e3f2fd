"""Helpers every topic of the tests uses, and the tests' native modules:
`consumer` (tarnik_consumer, tarnik's public native interfaces bound as a
third-party module binds them) and `whitebox` (tarnik_whitebox, tarnik's
private layers seen from inside), built on first use (testmodules.py)."""

import os
import subprocess
import sys
import textwrap
import traceback

import testmodules

consumer = testmodules.consumer()
whitebox = testmodules.whitebox()


def traceback_names(error):
    """The names of the traceback entries of `error`, outermost first."""
    return [frame.name for frame in traceback.extract_tb(error.__traceback__)]


def last_line_within(code, timeout=60):
    """Run `code` in a child interpreter that sees the same tarnik; return
    (the last line it printed, its standard error), killing it after
    `timeout` seconds.  For work that might never return (a join that
    waits for the GIL): the code prints a line before each step."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=env)
    try:
        out, err = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        child.kill()
        out, err = child.communicate()
    lines = out.split()
    return (lines[-1] if lines else "?"), err
