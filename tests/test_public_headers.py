"""The public headers compile without a single warning as C11 and C17 and as
C++17 and C++20, with gcc and clang, pedantic, with the C++ checks for old
casts and 0 as a null pointer; in every binding mode a module may use, with
the interpreter's headers as system headers and as ordinary ones."""

import concurrent.futures
import os
import re
import shutil
import subprocess
import sysconfig

import pytest

import tarnik

HEADERS = ["abi.h", "binding.h", "slice_view.h", "quillet.h", "moxen.h", "views.h", "vorl.h",
           "vorl_threads.h", "into.h"]
WARNINGS = ["-Wall", "-Wextra", "-pedantic", "-Werror"]
CXX_WARNINGS = ["-Wold-style-cast", "-Wzero-as-null-pointer-constant"]

# Each mode uses what it binds, so that the bodies of the inline binders and
# the pointers are compiled as a module would compile them.
SOURCE = """
{defines}
{includes}
{body}
"""
BINDING_BODY = """
int use_bindings(void);
int use_bindings(void)
{
    SliceView view = slice_view_empty();
    if (import_moxen() < 0 || import_tarnik_views() < 0 || import_tarnik_vorl_threads() < 0 ||
        import_into() < 0)
        return -1;
    view_release(&view);
    return moxen_equal_5(view, view) + (view_from_object == TARNIK_NULL) + (vorl_share == TARNIK_NULL) +
           into_fabs(view, view, TARNIK_DOUBLE) + (into_status_text(INTO_OK) == TARNIK_NULL);
}
"""
CALLING_BODY = """
int use_bindings(void);
int use_bindings(void)
{
    SliceView view = slice_view_empty();
    return moxen_equal_5(view, view) + (view_from_object == TARNIK_NULL) + (vorl_share == TARNIK_NULL) +
           into_fabs(view, view, TARNIK_DOUBLE);
}
"""
MODES = {
    "per-file": ("", BINDING_BODY),
    "shared, binding file": ("#define TARNIK_SHARED_BINDINGS", BINDING_BODY),
    "shared, other files": ("#define TARNIK_SHARED_BINDINGS\n#define TARNIK_NO_IMPORT", CALLING_BODY),
}
LANGUAGES = {
    "c11": ("c", ["-std=c11"]),
    "c17": ("c", ["-std=c17"]),
    "c++17": ("c++", ["-std=c++17", *CXX_WARNINGS]),
    "c++20": ("c++", ["-std=c++20", *CXX_WARNINGS]),
}
COMPILERS = {"gcc": {"c": "gcc", "c++": "g++"}, "clang": {"c": "clang", "c++": "clang++"}}


def find(name):
    """gcc, clang, or clang-N from the system."""
    if shutil.which(name):
        return name
    for version in range(30, 13, -1):
        if shutil.which(f"{name}-{version}"):
            return f"{name}-{version}"
    return None


def compile_case(compiler, language, flags, mode, python_headers, tmp_path):
    defines, body = MODES[mode]
    includes = "\n".join(f'#include "tarnik/{header}"' for header in HEADERS)
    suffix = ".c" if language == "c" else ".cpp"
    source = tmp_path / f"{abs(hash((compiler, tuple(flags), mode)))}{suffix}"
    source.write_text(SOURCE.format(defines=defines, includes=includes, body=body))
    # With plain -I the interpreter's own inline functions warn too; those
    # are not errors here, and only diagnostics elsewhere count (below).
    warnings = WARNINGS if python_headers == "-isystem" else [w for w in WARNINGS if w != "-Werror"]
    command = [compiler, "-x", language, *flags, *warnings, "-fsyntax-only",
               python_headers, sysconfig.get_paths()["include"], "-I", tarnik.get_include(), str(source)]
    return subprocess.run(command, capture_output=True, text=True)


DIAGNOSTIC = re.compile(r"^(.+?):\d+:\d+: (?:warning|error): .*$", re.M)


def own_diagnostics(stderr):
    """Diagnostics reported in tarnik's headers or the test source: a macro of
    the interpreter that expands inside a tarnik function is reported there."""
    interpreter = os.path.realpath(sysconfig.get_paths()["include"]) + os.sep
    return [match.group(0) for match in DIAGNOSTIC.finditer(stderr)
            if not os.path.realpath(match.group(1)).startswith(interpreter)]


# The interpreter's headers as system headers (what python -m tarnik --cflags
# passes), and with plain -I, where their macros are checked wherever they
# expand inside tarnik's inline functions.
@pytest.mark.parametrize("python_headers", ["-isystem", "-I"])
@pytest.mark.parametrize("compiler_name", list(COMPILERS))
def test_headers_compile_cleanly(compiler_name, python_headers, tmp_path):
    tools = {language: find(tool) for language, tool in COMPILERS[compiler_name].items()}
    if None in tools.values():
        if os.environ.get("TARNIK_CI"):
            pytest.fail(f"{compiler_name} is not installed")
        pytest.skip(f"{compiler_name} is not installed")
    cases = [(tools[language], language, flags, mode, python_headers)
             for language, flags in LANGUAGES.values() for mode in MODES]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        runs = list(pool.map(lambda case: (case, compile_case(*case, tmp_path)), cases))
    failures = [f"{' '.join([case[0], *case[2][:1]])} [{case[3]}, {case[4]}]:\n{run.stderr}"
                for case, run in runs
                if run.returncode != 0 or (own_diagnostics(run.stderr) if python_headers == "-I" else run.stderr)]
    assert not failures, "\n".join(failures)


def test_cython_declarations_list_every_kernel_in_order():
    import pathlib
    import re

    import tarnik.ops.moxen as moxen

    pxd = (pathlib.Path(tarnik.__file__).parent / "moxen.pxd").read_text()
    declared = re.findall(r"^\s+\w[\w ]*\bmoxen_(\w+)\(", pxd, re.MULTILINE)
    assert declared == list(moxen.__native_api__)


def test_cython_declarations_list_every_into_kernel_in_order():
    import pathlib
    import re

    import tarnik.ops.into as into

    pxd = (pathlib.Path(tarnik.__file__).parent / "into.pxd").read_text()
    declared = re.findall(r"^\s+int into_(\w+)\(", pxd, re.MULTILINE)
    assert declared == list(into.__native_api__)


@pytest.mark.parametrize("source, defines, message", [
    ('#include "ref.hpp"\n#include "consumer.h"\n', [], "tarnik_consumer is built on tarnik's public headers only"),
    ('#include "consumer.h"\n#include "ref.hpp"\n', ["-DTARNIK_PUBLIC_HEADERS_ONLY"],
     "tarnik's private headers in a module built on its public headers only"),
], ids=["private first", "private after"])
def test_the_consumer_module_refuses_private_headers(tmp_path, source, defines, message):
    # tarnik_consumer stands for a third-party module: a private header of
    # tarnik in one of its files stops the build, whatever the order.
    import pathlib

    root = pathlib.Path(__file__).resolve().parents[1]
    compiler = find("g++") or find("clang++")
    if compiler is None:
        pytest.skip("no C++ compiler")
    (tmp_path / "leak.cpp").write_text(source)
    run = subprocess.run([compiler, "-std=c++20", "-fsyntax-only", *defines, "-isystem", sysconfig.get_paths()["include"],
                          "-I", tarnik.get_include(), "-I", str(root / "src" / "interop"),
                          "-I", str(root / "tests" / "consumer"), str(tmp_path / "leak.cpp")],
                         capture_output=True, text=True)
    assert run.returncode != 0 and message in run.stderr


def test_the_test_modules_build_without_warnings():
    import testmodules
    from support import consumer, whitebox  # noqa: F401  (built, or found up to date)

    assert testmodules.build_warnings() == []
