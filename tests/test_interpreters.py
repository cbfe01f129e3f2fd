"""What each interpreter version does its own way: a second interpreter is
refused (tried with that version's own sub-interpreter module), Python
subclasses are called through another road, and exec checks the running
version against the version the module was built for."""

import sys
import warnings

import pytest

from support import whitebox
from tarnik import vorl

MODULES = ["tarnik.vorl", "tarnik.ops.moxen", "tarnik.ops.quillet", "tarnik.native"]

# Runs `code` in a new sub-interpreter and prints "ok" or the exception it
# raised as "Type: message".  3.11 and 3.12 have _xxsubinterpreters, 3.13
# renamed it _interpreters (and reports failures as a value, not raised).
# "legacy" shares the main interpreter's GIL and import rules; "isolated"
# has its own GIL (3.12+), under which the interpreter itself refuses
# extension modules that do not declare support for that.
IN_SUBINTERPRETER = """
import sys

def run_in_subinterpreter(code, config):
    if sys.version_info >= (3, 13):
        import _interpreters
        sub = _interpreters.create(config)
        try:
            failure = _interpreters.run_string(sub, code)
        finally:
            _interpreters.destroy(sub)
        return "ok" if failure is None else f"{failure.type.__name__}: {failure.msg}"
    import _xxsubinterpreters
    sub = _xxsubinterpreters.create(isolated=config == "isolated")
    try:
        _xxsubinterpreters.run_string(sub, code)
        return "ok"
    except _xxsubinterpreters.RunFailedError as error:  # "<class 'T'>: message"
        kind, _, message = str(error).partition(": ")
        return f"{kind[len('<class ') + 1:-2]}: {message}"
    finally:
        _xxsubinterpreters.destroy(sub)
"""

REFUSED = ("ImportError: Interpreter change detected - this module can only be loaded into one "
           "interpreter per process.")


def own_gil_refusal(module):
    if sys.version_info < (3, 12):  # no interpreter of its own GIL: the create slot refuses
        return REFUSED
    return f"ImportError: module {module} does not support loading in subinterpreters"


@pytest.mark.parametrize("module", MODULES)
@pytest.mark.parametrize("config", ["legacy", "isolated"])
def test_second_interpreter_is_refused(python_run, module, config):
    expected = REFUSED if config == "legacy" else own_gil_refusal(module)
    done = python_run(IN_SUBINTERPRETER + f"""
import importlib
first = importlib.import_module({module!r})
print(run_in_subinterpreter("import {module}", {config!r}))
print(run_in_subinterpreter("import {module}", {config!r}))
assert sys.modules[{module!r}] is first
import tarnik.vorl
print(tarnik.vorl.PyDoubleScalarVorl(abs)(-2.0))
""")
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [expected, expected, "2.0"]


# ---- calls of Python subclasses ----------------------------------------------------------

CALL_SHAPES = [((1.5,), {}), ((), {"x": 1.5}), ((), {}), ((1.5, 2.5), {}), ((1.5,), {"x": 1.5}),
               ((), {"y": 1.5}), ((1.5,), {"y": 1.5})]


@pytest.mark.parametrize("args, kwargs", CALL_SHAPES)
def test_python_subclasses_are_called_like_the_class(args, kwargs):
    # 3.12 and later let a Python subclass inherit the vectorcall entry of
    # the class (until it is given a __call__); 3.11 calls it through
    # tp_call.  Either road binds the same way and counts the same.
    class Sub(vorl.PyDoubleScalarVorl):
        pass

    class Slotted(vorl.PyDoubleScalarVorl):
        __slots__ = ("first", "second")  # stored right after the native fields

    slotted = Slotted(abs)
    slotted.first, slotted.second = object(), object()
    outcomes = []
    for wrapper in (vorl.PyDoubleScalarVorl(abs), Sub(abs), slotted):
        try:
            outcomes.append((wrapper(*args, **kwargs), wrapper.n_f_calls))
        except TypeError as error:
            outcomes.append((str(error), wrapper.n_f_calls))
    assert outcomes[1] == outcomes[0] and outcomes[2] == outcomes[0]


def test_a_call_given_to_a_subclass_later_replaces_the_inherited_one():
    class Sub(vorl.PyDoubleScalarVorl):
        pass

    wrapper = Sub(abs)
    assert wrapper(-1.0) == 1.0
    Sub.__call__ = lambda self, x: "called"
    assert wrapper(-1.0) == "called"
    del Sub.__call__
    assert wrapper(-2.0) == 2.0 and wrapper.n_f_calls == 2


# ---- the version check of exec ------------------------------------------------------

BUILT_FOR = f"{sys.version_info.major}.{sys.version_info.minor}"
MAJOR, MINOR = sys.version_info[:2]


def test_no_warning_on_the_interpreter_the_modules_were_built_for(python_run):
    done = python_run("""
        import warnings
        warnings.simplefilter("error")
        import tarnik.vorl, tarnik.ops.moxen
        print("imported")
    """)
    assert (done.returncode, done.stdout, done.stderr) == (0, "imported\n", "")


@pytest.mark.parametrize("running", [
    sys.version,
    f"{MAJOR}.{MINOR}",
    f"{MAJOR}.{MINOR}.0rc1 (main, Jan 1 2030) [GCC]",
    f"{MAJOR}.{MINOR}+",
])
def test_the_version_built_for_is_accepted(running):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert whitebox.version_warning("tarnik.vorl", running) is None


@pytest.mark.parametrize("running, shown", [
    (f"{MAJOR}.{MINOR + 1}.0 (main)", f"{MAJOR}.{MINOR + 1}"),
    (f"{MAJOR + 1}.{MINOR}.2", f"{MAJOR + 1}.{MINOR}"),
    (f"{MAJOR}.{MINOR}0.1", f"{MAJOR}.{MINOR}0"[:4]),  # a longer minor: the next character is a digit
    (f"{MAJOR}.{MINOR // 10}.5", f"{MAJOR}.{MINOR // 10}"),  # a prefix of the minor only
    ("10.0.1", "10.0"),
    ("", ""),
])
def test_another_version_warns_with_the_version_built_for(running, shown):
    message = (f"compiletime version {BUILT_FOR} of module 'tarnik.ops.moxen' does not match runtime "
               f"version {shown}")
    with pytest.warns(RuntimeWarning) as record:
        assert whitebox.version_warning("tarnik.ops.moxen", running) is None
    assert [str(warning.message) for warning in record] == [message]


def test_the_warning_raised_as_an_error_fails_and_names_are_cut_at_100_characters():
    name = "m" * 150
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning) as error:
            whitebox.version_warning(name, "2.7.18")
    assert str(error.value) == (f"compiletime version {BUILT_FOR} of module '{'m' * 100}' does not match "
                                f"runtime version 2.7")
