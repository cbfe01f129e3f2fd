"""Helpers every topic of the tests uses, and the tests' native modules:
`consumer` (tarnik_consumer, tarnik's public native interfaces bound as a
third-party module binds them) and `whitebox` (tarnik_whitebox, tarnik's
private layers seen from inside), built on first use (testmodules.py)."""

import traceback

import testmodules

consumer = testmodules.consumer()
whitebox = testmodules.whitebox()


def traceback_names(error):
    """The names of the traceback entries of `error`, outermost first."""
    return [frame.name for frame in traceback.extract_tb(error.__traceback__)]
