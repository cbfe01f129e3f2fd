"""The examples in docs/python-api.md run as written: ```pycon blocks as
doctests (their output is checked), ```python blocks as scripts.  Each block
runs on its own, so any one of them can be copied and pasted."""

import doctest
import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]
DOCUMENTS = [ROOT / "docs" / "python-api.md"]
FENCE = re.compile(r"^```(pycon|python)\n(.*?)^```$", re.S | re.M)


def examples():
    for path in DOCUMENTS:
        text = path.read_text()
        for match in FENCE.finditer(text):
            line = text.count("\n", 0, match.start()) + 2  # first line inside the fence
            yield pytest.param(path, match.group(1), match.group(2), line,
                               id=f"{path.name}:{line}")


EXAMPLES = list(examples())


def test_documents_have_examples():
    assert len(EXAMPLES) >= 15


@pytest.mark.parametrize("path, kind, code, line", EXAMPLES)
def test_example_runs(path, kind, code, line):
    name = f"{path.name}:{line}"
    if kind == "python":
        exec(compile("\n" * (line - 1) + code, str(path), "exec"), {"__name__": name})
        return
    test = doctest.DocTestParser().get_doctest(code, {"__name__": name}, name, str(path), line - 1)
    report = []
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    runner.run(test, out=report.append, clear_globs=True)
    assert runner.failures == 0, "".join(report)
