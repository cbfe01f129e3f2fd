"""tarnik.ops.moxen and tarnik.ops.quillet as modules: the published entry
tables, the binding to the sibling and its failures, re-import, and the
one-interpreter rule."""

import builtins
import json
import os
import shutil
import sys
from pathlib import Path

import pytest

import tarnik.ops.moxen as moxen
import tarnik.ops.quillet as quillet
from moxen_support import capsule_address, capsule_name, consumer

CLOSE = "int (SliceView, SliceView, struct CloseOptions *optional_args)"
MAP = "SliceView (SliceView)"
REDUCE = "double (SliceView)"
NORM = "double (SliceView, struct NormOptions *optional_args)"
EQUAL = "int (SliceView, SliceView)"
COMPLEX = "double complex (SliceView)"
ISCLOSE = "int (double, double, struct CloseOptions *optional_args)"
CISCLOSE = "int (double complex, double complex, struct CloseOptions *optional_args)"
POSITION_TYPES = ["int", "unsigned int", "long", "unsigned long", "float", "double", "double complex"]

ENTRIES = [
    ("cequal", EQUAL), ("allclose", CLOSE), ("callclose", CLOSE), ("anyclose", CLOSE),
    ("canyclose", CLOSE), ("sign", MAP), ("csign", MAP), ("fabs", MAP), ("cabs", MAP),
    ("width", REDUCE), ("cwidth", REDUCE), ("sqrt", MAP), ("csqrt", MAP), ("norm", NORM),
    ("cnorm", NORM), ("permute", "SliceView (SliceView, SliceView)"), ("cprod", COMPLEX),
    ("mean", REDUCE), ("min", REDUCE), ("max", REDUCE), ("argmin", "unsigned long (SliceView)"),
    ("argmax", "unsigned long (SliceView)"), ("argminmax", "IndexPair (SliceView)"),
    ("sort", "void (SliceView)"),
    ("argsort", "SliceView (SliceView, struct ArgsortOptions *optional_args)"),
    *[(f"equal_{k}", EQUAL) for k in range(6)],
    *[(f"sum_{k}", f"{t} (SliceView)") for k, t in enumerate(POSITION_TYPES)],
    *[(f"prod_{k}", f"{t} (SliceView)") for k, t in enumerate(POSITION_TYPES)],
]

# Entries served by one kernel; every other entry has an address of its own.
SHARED = [{"equal_0", "equal_1", "equal_2", "equal_3"}, {"sum_0", "sum_1", "sum_2", "sum_3"},
          {"prod_0", "prod_1", "prod_2", "prod_3"}, {"prod_6", "cprod"}]


def test_entry_table_names_order_and_signatures():
    api = moxen.__native_api__
    assert [(name, capsule_name(capsule)) for name, capsule in api.items()] == ENTRIES
    assert all(type(capsule).__name__ == "PyCapsule" for capsule in api.values())


def test_entries_share_addresses_exactly_where_kernels_are_shared():
    addresses = {name: capsule_address(capsule) for name, capsule in moxen.__native_api__.items()}
    groups = {}
    for name, address in addresses.items():
        groups.setdefault(address, set()).add(name)
    shared = [group for group in groups.values() if len(group) > 1]
    assert sorted(map(sorted, shared)) == sorted(map(sorted, SHARED))


def test_header_binding_sees_the_published_entries():
    bound = consumer.moxen_entries()
    api = moxen.__native_api__
    assert [(name, signature) for name, _, signature in bound] == ENTRIES
    assert all(address == capsule_address(api[name]) for name, address, _ in bound)


def test_module_attributes():
    assert moxen.__doc__ is None
    assert moxen.__test__ == {}
    assert moxen.__builtins__ is builtins
    assert moxen.__file__ == moxen.__spec__.origin
    assert moxen.__package__ == "tarnik.ops" and not hasattr(moxen, "__path__")
    standard = {"__builtins__", "__doc__", "__file__", "__loader__", "__name__", "__native_api__",
                "__package__", "__spec__", "__test__"}
    [runtime_function] = set(vars(moxen)) - standard  # the view runtime's unpickling helper
    assert callable(getattr(moxen, runtime_function))


def test_quillet_publishes_the_predicates():
    api = quillet.__native_api__
    assert [(name, capsule_name(capsule)) for name, capsule in api.items()] == [
        ("isclose", ISCLOSE), ("cisclose", CISCLOSE)]


@pytest.mark.parametrize("module_name", ["tarnik.ops.moxen", "tarnik.ops.quillet"])
def test_reimport_after_removal_returns_the_same_module(module_name):
    import importlib

    module = sys.modules[module_name]
    api = module.__native_api__
    del sys.modules[module_name]
    try:
        again = importlib.import_module(module_name)
    finally:
        sys.modules[module_name] = module
    assert again is module and again.__native_api__ is api


# A fake tarnik.ops.quillet placed into sys.modules before moxen is imported.
# Its table is read through a property, which also records how many entries
# moxen had published by the time it binds the sibling.
FAKE_SIBLING = """
import ctypes, json, sys, traceback, types
new_capsule = ctypes.pythonapi.PyCapsule_New
new_capsule.restype = ctypes.py_object
new_capsule.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
names = []

def capsule(text):
    names.append(ctypes.create_string_buffer(text.encode()))
    return new_capsule(1, ctypes.addressof(names[-1]), None)   # never called

API = {api!r}
seen = []

class Fake(types.ModuleType):
    if API is not None:
        @property
        def __native_api__(self):
            seen.append(len(sys.modules["tarnik.ops.moxen"].__native_api__))
            return {{name: capsule(text) for name, text in API.items()}}

sys.modules["tarnik.ops.quillet"] = Fake("tarnik.ops.quillet")
try:
    import tarnik.ops.moxen
    outcome = {{"error": None}}
except BaseException as error:
    names_in_tb = [frame.name for frame in traceback.extract_tb(error.__traceback__)]
    outcome = {{"error": type(error).__name__, "message": str(error), "tb": names_in_tb}}
outcome["seen"] = seen
outcome["left_in_modules"] = "tarnik.ops.moxen" in sys.modules
del sys.modules["tarnik.ops.quillet"]
import tarnik.ops.moxen                                  # the real sibling now
outcome["retry"] = len(tarnik.ops.moxen.__native_api__)
print(json.dumps(outcome))
"""

SIBLING_FAILURES = [
    (None, "AttributeError", "module 'tarnik.ops.quillet' has no attribute '__native_api__'"),
    ({"isclose": ISCLOSE}, "ImportError",
     "tarnik.ops.quillet does not export expected C function cisclose"),
    ({"isclose": "int (double, double)", "cisclose": CISCLOSE}, "TypeError",
     "C function tarnik.ops.quillet.isclose has wrong signature "
     f"(expected {ISCLOSE}, got int (double, double))"),
    ({"isclose": ISCLOSE, "cisclose": CISCLOSE.replace("complex", "_Complex")}, "TypeError",
     "C function tarnik.ops.quillet.cisclose has wrong signature "
     f"(expected {CISCLOSE}, got {CISCLOSE.replace('complex', '_Complex')})"),
]


@pytest.mark.parametrize("api, error, message", SIBLING_FAILURES)
def test_sibling_binding_failures_fail_the_import(python_run, api, error, message):
    done = python_run(FAKE_SIBLING.format(api=api))
    assert done.returncode == 0, done.stderr
    outcome = json.loads(done.stdout)
    assert (outcome["error"], outcome["message"]) == (error, message)
    assert "init tarnik.ops.moxen" in outcome["tb"]
    assert not outcome["left_in_modules"]
    # Every entry is published before the sibling is bound.
    assert bool(outcome["seen"]) == (api is not None) and set(outcome["seen"]) <= {45}
    assert outcome["retry"] == 45  # a failed exec leaves nothing that blocks a later import


def test_missing_sibling_fails_with_its_module_not_found_error(python_run, tmp_path):
    package = Path(moxen.__file__).parents[1]
    copy = tmp_path / "tarnik"
    shutil.copytree(package, copy, ignore=shutil.ignore_patterns("quillet*", "include"))
    done = python_run(f"""
        import sys
        sys.path.insert(0, {str(tmp_path)!r})
        try:
            import tarnik.ops.moxen
        except ModuleNotFoundError as error:
            print(type(error).__name__, error.name, error)
        """)
    assert done.stdout.strip() == (
        "ModuleNotFoundError tarnik.ops.quillet No module named 'tarnik.ops.quillet'"), done.stderr


def test_kernels_take_views_made_by_the_view_runtime():
    # The tests mostly lend views built straight from buffers; here the views
    # come from view_from_object, over arrays and over view objects.
    import numpy as np

    from moxen_support import as_array, call

    values = np.array([3.0, -1.0, 5.0, -4.0])
    reversed_view = values[::-1]
    assert call("argminmax", reversed_view, runtime_views=True) == (0, 1)
    assert call("equal_5", values, values.copy(), runtime_views=True) == 1
    assert call("cequal", values + 1j, values + 1j, runtime_views=True) == 1
    handed_back = call("fabs", reversed_view, result="object", runtime_views=True)
    assert call("sum_5", handed_back, runtime_views=True) == 13.0
    positions = np.array([2, 1, 3, 0], np.uint32)[::-1]
    assert as_array(call("permute", values, positions, runtime_views=True),
                    float).tolist() == [3.0, -4.0, -1.0, 5.0]
    work = values.copy()
    call("sort", work[::-1], runtime_views=True)
    assert work.tolist() == [5.0, 3.0, -1.0, -4.0]


# ---- failed lookups pass their error on --------------------------------------------------
# Lookups that fail for another reason than an absent key (no memory, a key
# whose comparison raises) must fail the import with that error, never be
# taken for an absent key.  The sweeps of test_harness_nomemory.py make them
# fail with MemoryError; here a failure is provoked deterministically.

# A module-level __getattr__ answers the lookup of __native_api__ while the
# module has none yet, as a failing lookup would.
FAILING_TABLE_LOOKUP = """
import importlib.util, json, sys, traceback
{prepare}
spec = importlib.util.find_spec({name!r})
module = importlib.util.module_from_spec(spec)          # the create slot
def refuse(attribute):
    raise RuntimeError("lookup of " + attribute + " failed")
module.__getattr__ = refuse
try:
    spec.loader.exec_module(module)                      # the exec slot
    outcome = {{"error": None, "entries": len(vars(module).get("__native_api__", ()))}}
except BaseException as error:
    tb = [frame.name for frame in traceback.extract_tb(error.__traceback__)]
    outcome = {{"error": type(error).__name__, "message": str(error), "tb": tb}}
sys.modules.pop({name!r}, None)
del module.__getattr__
import importlib
outcome["retry"] = len(importlib.import_module({name!r}).__native_api__)
print(json.dumps(outcome))
"""


@pytest.mark.parametrize("name, prepare, entries", [
    ("tarnik.ops.quillet", "import tarnik.ops", 2),
    ("tarnik.ops.moxen", "import tarnik.ops.quillet", 45),
], ids=["quillet", "moxen"])
def test_a_failed_lookup_of_the_entry_table_fails_the_import(python_run, name, prepare, entries):
    done = python_run(FAILING_TABLE_LOOKUP.format(name=name, prepare=prepare))
    assert done.returncode == 0, done.stderr
    outcome = json.loads(done.stdout)
    # Taking the failure for an absent table would replace the table at every
    # entry and import a module with only the last one.
    assert (outcome["error"], outcome["message"]) == ("RuntimeError", "lookup of __native_api__ failed")
    assert f"init {name}" in outcome["tb"]
    assert outcome["retry"] == entries


# A key whose hash equals that of a name looked up, and whose comparison
# raises, placed where the lookup meets it first.
COLLIDING_KEY = """
import json, sys, traceback
class Colliding:
    armed = False
    def __init__(self, name):
        self.name = name
    def __hash__(self):
        return hash(self.name)
    def __eq__(self, other):
        if Colliding.armed:
            raise RuntimeError("comparing with " + self.name)
        return False

def plant(mapping, name):
    value = mapping.pop(name)
    mapping[Colliding(name)] = None
    mapping[name] = value
    Colliding.armed = True

{prepare}
try:
    import {name}
    outcome = {{"error": None}}
except BaseException as error:
    tb = [frame.name for frame in traceback.extract_tb(error.__traceback__)]
    outcome = {{"error": type(error).__name__, "message": str(error), "tb": tb}}
print(json.dumps(outcome))
"""


@pytest.mark.parametrize("name, prepare, message, entry", [
    # the builtins the module looks up at exec
    ("tarnik.ops.moxen", "import builtins\nplant(vars(builtins), 'enumerate')", "comparing with enumerate",
     "init tarnik.ops.moxen"),
    ("tarnik.vorl", "import builtins, numpy\nplant(vars(builtins), 'Ellipsis')", "comparing with Ellipsis",
     "init tarnik.vorl"),
    # an entry bound through tarnik/binding.h
    ("tarnik_consumer", "import tarnik.ops.moxen\nplant(tarnik.ops.moxen.__native_api__, 'argmax')",
     "comparing with argmax", None),
], ids=["moxen-builtins", "vorl-builtins", "consumer-binding"])
@pytest.mark.skipif(sys.version_info[:2] != (3, 11), reason="relies on 3.11's probing of the builtins")
def test_a_failed_lookup_is_not_taken_for_a_missing_name(python_run, name, prepare, message, entry):
    done = python_run(COLLIDING_KEY.format(name=name, prepare=prepare))
    assert done.returncode == 0, done.stderr
    outcome = json.loads(done.stdout)
    # Not NameError "name ... is not defined", nor ImportError "... does not
    # export expected C function ...".
    assert (outcome["error"], outcome["message"]) == ("RuntimeError", message)
    assert entry is None or entry in outcome["tb"]
