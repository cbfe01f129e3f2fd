"""The packages of the numerical ecosystem the interop tests use.

SciPy, numba and cffi are test dependencies (the `test` extra of
pyproject.toml): a test that needs one skips where it cannot be imported,
but under TARNIK_CI=1 fails where the extra's markers say it installs."""

import os
import sys

import pytest

# Where the `test` extra installs each package (pyproject.toml's markers).
EXPECTED = {
    "scipy": sys.version_info < (3, 15),
    "numba": sys.version_info < (3, 15),
    "cffi": True,
}


def need(name):
    """The module `name`, or a skip (a failure in CI where it should install)."""
    try:
        return __import__(name)
    except ImportError as error:
        if os.environ.get("TARNIK_CI") and EXPECTED[name]:
            pytest.fail(f"{name} is not installed: {error}")
        pytest.skip(f"{name} cannot be imported: {error}")
