"""What tarnik does about the interpreter it runs on: every module declares
that it needs the GIL, a free-threaded build is refused at compile time, and
the override and "np" caches stay correct when the interpreter has no
dictionary watcher left for tarnik."""

import ctypes
import os
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

import pytest

MODULES = ["tarnik.vorl", "tarnik.ops.moxen", "tarnik.ops.quillet", "tarnik.native"]
SOURCE_TREE = Path(__file__).resolve().parents[1]
COMPAT_HEADER = SOURCE_TREE / "src" / "interop" / "python_compat.hpp"
# The slot's number (Include/moduleobject.h, 3.13+); 3.15 renumbered the
# module slots for its new slot system, and takes the old numbers only from
# modules built for the limited API of older versions.
Py_mod_gil = 87 if sys.version_info >= (3, 15) else 4


class PyModuleDef_Slot(ctypes.Structure):
    _fields_ = [("slot", ctypes.c_int), ("value", ctypes.c_void_p)]


class PyModuleDef(ctypes.Structure):
    _fields_ = [("ob_refcnt", ctypes.c_ssize_t), ("ob_type", ctypes.c_void_p),  # PyModuleDef_Base
                ("m_init", ctypes.c_void_p), ("m_index", ctypes.c_ssize_t), ("m_copy", ctypes.c_void_p),
                ("m_name", ctypes.c_char_p), ("m_doc", ctypes.c_char_p), ("m_size", ctypes.c_ssize_t),
                ("m_methods", ctypes.c_void_p), ("m_slots", ctypes.POINTER(PyModuleDef_Slot))]


def module_slots(module):
    get_def = ctypes.pythonapi.PyModule_GetDef
    get_def.restype, get_def.argtypes = ctypes.POINTER(PyModuleDef), [ctypes.py_object]
    slots, found = get_def(module).contents.m_slots, {}
    for index in range(32):
        if slots[index].slot == 0:
            return found
        found[slots[index].slot] = slots[index].value


@pytest.mark.skipif(sys.version_info < (3, 13), reason="Py_mod_gil is new in 3.13")
@pytest.mark.parametrize("name", MODULES)
def test_every_module_declares_that_it_needs_the_gil(name):
    module = __import__(name, fromlist=["_"])
    slots = module_slots(module)
    assert Py_mod_gil in slots and slots[Py_mod_gil] is None  # Py_MOD_GIL_USED is 0


@pytest.mark.skipif(shutil.which("g++") is None or not COMPAT_HEADER.exists(),
                    reason="needs g++ and the source tree")
def test_a_free_threaded_build_is_refused_with_its_reason(tmp_path):
    source = tmp_path / "use.cpp"
    source.write_text('#include "python_compat.hpp"\n')
    command = ["g++", "-std=c++20", "-fsyntax-only", "-isystem", sysconfig.get_paths()["include"],
               "-I", str(COMPAT_HEADER.parent), str(source)]
    assert subprocess.run(command, capture_output=True, text=True).returncode == 0
    refused = subprocess.run([*command, "-DPy_GIL_DISABLED=1"], capture_output=True, text=True)
    assert refused.returncode != 0
    assert "free-threaded builds (Py_GIL_DISABLED) are not supported" in refused.stderr


@pytest.mark.skipif(shutil.which("cmake") is None or not (SOURCE_TREE / "CMakeLists.txt").exists(),
                    reason="needs cmake and the source tree")
def test_cmake_refuses_a_free_threaded_interpreter(tmp_path):
    # This interpreter, made to answer as a free-threaded build would.
    (tmp_path / "sitecustomize.py").write_text(
        "import sysconfig\n"
        "real = sysconfig.get_config_var\n"
        "sysconfig.get_config_var = lambda name: 1 if name == 'Py_GIL_DISABLED' else real(name)\n")
    environment = dict(os.environ, PYTHONPATH=str(tmp_path))
    done = subprocess.run(["cmake", "-S", str(SOURCE_TREE), "-B", str(tmp_path / "build"),
                           f"-DPython_EXECUTABLE={sys.executable}"],
                          capture_output=True, text=True, env=environment)
    assert done.returncode != 0
    message = " ".join(done.stderr.split())
    assert "is a free-threaded build of CPython (Py_GIL_DISABLED). tarnik needs the GIL" in message, done.stderr
    assert "docs/free-threading.md" in message


@pytest.mark.skipif(sys.version_info < (3, 12), reason="dictionary watchers are new in 3.12")
def test_without_a_free_dictionary_watcher_every_change_is_still_seen(python_run):
    done = python_run("""
        import _testcapi
        taken = 0
        while True:  # take every free slot before tarnik asks for one
            try:
                _testcapi.add_dict_watcher(1)  # never called: no dictionary is watched with it
            except RuntimeError:
                break
            taken += 1
        assert taken > 0
        import numpy as np
        import tarnik.vorl as vorl

        lookups = []
        class Counting(vorl.PyDoubleScalarVorl):
            def __getattribute__(self, name):
                if name == "eval":
                    lookups.append(name)
                return super().__getattribute__(name)

        wrapper = Counting(abs)
        wrapper.other = 1  # an instance dictionary, which the cache cannot watch
        results = [wrapper(-1.0) for _ in range(3)]
        looked = len(lookups)
        wrapper.eval = lambda x: 42.0
        results.append(wrapper(-1.0))
        del wrapper.eval
        results.append(wrapper(-1.0))
        print(results, looked)

        class FakeNumpy:
            float64 = np.float64
            def asarray(self, value, dtype):
                return np.full(1, 7.0)
        array = vorl.PyNdArrayVorl(lambda x: x)
        first = array(np.zeros(2)).tolist()
        vorl.np = FakeNumpy()
        second = array(np.zeros(2)).tolist()
        vorl.np = np
        print(first, second, array(np.zeros(2)).tolist())
    """)
    assert done.returncode == 0, done.stderr
    # Every evaluation looks "eval" up, and finds what is there.
    assert done.stdout.splitlines() == ["[1.0, 1.0, 1.0, 42.0, 1.0] 3", "[0.0, 0.0] [7.0] [0.0, 0.0]"]


def _calls_through_each_module():
    import numpy as np

    import tarnik.native as native
    import tarnik.vorl as vorl
    from support import consumer, whitebox

    wrapper = vorl.PyDoubleScalarVorl(lambda x: x + 1.0)
    array = np.arange(4.0)

    def refused():
        try:
            native.from_function(vorl.CyDoubleScalarVorl, 1.5)
        except TypeError:
            pass

    return {"tarnik.vorl": lambda: wrapper(1.5), "tarnik.native": refused,
            "tarnik.ops.moxen": lambda: consumer.moxen_call("fabs", array, result="object"),
            # built by the tests, from the flags of python -m tarnik --cflags
            "tarnik_consumer": lambda: consumer.moxen_call("sign", array),
            "tarnik_whitebox": lambda: whitebox.hold_view(array, "d").to_object()}


@pytest.mark.skipif(not hasattr(sys, "gettotalrefcount"), reason="needs a debug build of the interpreter")
@pytest.mark.parametrize("name", ["tarnik.vorl", "tarnik.native", "tarnik.ops.moxen", "tarnik_consumer",
                                  "tarnik_whitebox"])
def test_on_a_debug_build_the_modules_count_their_references(name):
    # Built with a release pyconfig.h, a module's own increments and
    # decrements are missing from the interpreter's total, which then drifts
    # by one or more with every call.
    import gc

    call = _calls_through_each_module()[name]
    for _ in range(200):
        call()
    gc.collect()
    total = sys.gettotalrefcount()
    for _ in range(1000):
        call()
    gc.collect()
    assert abs(sys.gettotalrefcount() - total) < 100
