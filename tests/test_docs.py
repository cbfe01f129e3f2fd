"""The examples in docs/python-api.md run as written (```pycon blocks as
doctests, their output checked; ```python blocks as scripts).  Each block
runs on its own, so any one of them can be copied and pasted.  The typed
example script runs too."""

import doctest
import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]
DOCUMENTS = [ROOT / "docs" / "python-api.md", ROOT / "docs" / "kernels.md"]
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


def test_typed_example_runs(python_run):
    # examples/typed_subclasses.py is what the type checkers check; it must
    # also be true at run time.
    source = (ROOT / "examples" / "typed_subclasses.py").read_text()
    result = python_run(source)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "typed subclasses: all evaluations as expected\n"
