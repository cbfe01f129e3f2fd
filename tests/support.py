"""Helpers every topic of the tests uses."""

import traceback


def traceback_names(error):
    """The names of the traceback entries of `error`, outermost first."""
    return [frame.name for frame in traceback.extract_tb(error.__traceback__)]
