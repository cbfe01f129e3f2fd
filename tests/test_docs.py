"""The examples in docs/python-api.md and docs/native-api.md run as written
(```pycon blocks as doctests, their output checked; ```python blocks as
scripts; tools/check-typing type-checks the latter), and the native guide's
C, C++ and Cython excerpts (```c, ```c++, ```cython, ```py) are taken word
for word from examples/native, which CI builds and checks ("..." skips).  Each block
runs on its own, so any one of them can be copied and pasted.  The typed
example script runs too."""

import doctest
import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]
DOCUMENTS = [ROOT / "docs" / "python-api.md", ROOT / "docs" / "kernels.md"]
FENCE = re.compile(r"^```(pycon|python)\n(.*?)^```$", re.S | re.M)

NATIVE_GUIDE = ROOT / "docs" / "native-api.md"


def examples():
    for path in [*DOCUMENTS, NATIVE_GUIDE]:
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


EXCERPT = re.compile(r"^```(c|c\+\+|cython|py)\n(.*?)^```$", re.S | re.M)


def appears_in(excerpt, source):
    """Do the excerpt's lines appear in `source` in order, contiguous between
    its "..." lines (indentation aside)?"""
    lines = [line.strip() for line in source.splitlines()]
    start = 0
    for part in "\n".join(line.strip() for line in excerpt.splitlines()).split("\n...\n"):
        wanted = part.strip("\n").split("\n")
        found = next((i for i in range(start, len(lines) - len(wanted) + 1)
                      if lines[i:i + len(wanted)] == wanted), None)
        if found is None:
            return False
        start = found + len(wanted)
    return True


def test_native_guide_excerpts_are_taken_from_the_examples():
    text = NATIVE_GUIDE.read_text()
    sources = [path.read_text() for path in sorted((ROOT / "examples" / "native").rglob("*"))
               if path.suffix in {".c", ".cpp", ".hpp", ".h", ".pyx", ".py"}]
    excerpts = [(text.count("\n", 0, m.start()) + 2, m.group(2)) for m in EXCERPT.finditer(text)]
    assert len(excerpts) >= 10
    stray = [line for line, excerpt in excerpts if not any(appears_in(excerpt, source) for source in sources)]
    assert not stray, f"docs/native-api.md excerpts not in examples/native (first lines): {stray}"


def test_native_guide_lists_every_kernel_with_its_type_and_gil_use():
    import tarnik.ops.moxen as moxen

    text = NATIVE_GUIDE.read_text()
    rows = [[cell.strip() for cell in re.split(r"(?<!\\)\|", line)[1:-1]]
            for line in text.splitlines() if line.startswith("| `moxen_")]
    header = (ROOT / "include" / "tarnik" / "moxen.h").read_text()
    declared = re.findall(r"^\s+X\((\w+), (\w+), MOXEN_SIG_\w+\)", header, re.M)
    assert [(row[0].strip("`")[len("moxen_"):], row[1].strip("`")) for row in rows] == declared
    assert [name for name, _ in declared] == list(moxen.__native_api__)
    # Only the kernels that allocate (a result, or a temporary) take the GIL
    # beyond reporting an empty view, as tests/test_moxen_gil.py holds them
    # to; the norms of order +-inf allocate exactly when cwidth does (all
    # three make the magnitudes first).
    from test_moxen_gil import ALLOCATING

    taking = {row[0].strip("`")[len("moxen_"):] for row in rows if "once" in row[3] or "twice" in row[3]}
    assert taking == ALLOCATING | ({"norm", "cnorm"} if "cwidth" in ALLOCATING else set())
