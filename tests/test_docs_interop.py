"""The examples of docs/interop.md run as written, each on its own; a block
skips when a package it imports cannot be had (see ecosystem_support.py for
how CI treats that)."""

import pathlib
import re

import pytest

from ecosystem_support import need

PAGE = pathlib.Path(__file__).resolve().parents[1] / "docs" / "interop.md"
FENCE = re.compile(r"^```python\n(.*?)^```$", re.S | re.M)
IMPORTS = re.compile(r"^import (scipy|numba|cffi)\b", re.M)


def blocks():
    text = PAGE.read_text()
    for match in FENCE.finditer(text):
        line = text.count("\n", 0, match.start()) + 2
        yield pytest.param(match.group(1), line, id=f"{PAGE.name}:{line}")


BLOCKS = list(blocks())


def test_the_page_has_examples():
    assert len(BLOCKS) >= 7


@pytest.mark.parametrize("code, line", BLOCKS)
def test_example_runs(code, line):
    for package in sorted(set(IMPORTS.findall(code))):
        need(package)
    exec(compile("\n" * (line - 1) + code, str(PAGE), "exec"), {"__name__": f"{PAGE.name}:{line}"})
