"""Instance layouts of tarnik.vorl: the documented sizes, binding from a module
built on its own copy of the layouts, in-place field access, truthful
sys.getsizeof, and the call entry that only exact native instances carry."""

import collections
import ctypes
import sys
import tracemalloc
import warnings
import weakref

import numpy as np
import pytest

from support import consumer
import tarnik.vorl as vorl

POINTER = ctypes.sizeof(ctypes.c_void_p)
FAMILIES = ["DoubleScalar", "DoubleBiScalar", "ComplexScalar", "ComplexBiScalar",
            "DoubleVector", "ComplexVector", "NdArray"]
HAVE_VECTORCALL = 1 << 11

# A Python callable for each family's Py class, and an argument for it.
# A Python callable for each family's Py class, arguments, the expected
# result, and what an override of eval returns.
CALLS = {
    "DoubleScalar": (lambda x: x + 1.0, (1.0,), 2.0, 5.0),
    "DoubleBiScalar": (lambda a, b: (a, b), (1.0, 2.0), (1.0, 2.0), (5.0, 6.0)),
    "ComplexScalar": (lambda x: x * 2, (1j,), 2j, 5j),
    "ComplexBiScalar": (lambda a, b: (b, a), (1j, 2.0), (2 + 0j, 1j), (5j, 6j)),
    "NdArray": (lambda x: x, (np.ones(2),), None, None),
}


class _Tracked(ctypes.Structure):
    _fields_ = [("ob_refcnt", ctypes.c_ssize_t), ("ob_type", ctypes.c_void_p),
                ("n_f_calls", ctypes.c_uint32)]


class _FamilyBase(ctypes.Structure):
    _fields_ = [("tracked", _Tracked), ("ops", ctypes.c_void_p)]


class _Variant(ctypes.Structure):
    _fields_ = [("base", _FamilyBase), ("f", ctypes.c_void_p)]


def documented_size(name):
    """The object header, n_f_calls, the table reference and f, each at its
    natural alignment, as a C compiler lays them out."""
    if name == "TrackedVorl":
        return ctypes.sizeof(_Tracked)
    return ctypes.sizeof(_Variant if name.startswith(("Cy", "Py")) else _FamilyBase)


ALL_CLASSES = ["TrackedVorl"] + [f"{p}{f}Vorl" for f in FAMILIES for p in ("", "Cy", "Py")]


def test_basic_sizes_are_the_documented_layouts():
    sizes = {name: getattr(vorl, name).__basicsize__ for name in ALL_CLASSES}
    assert sizes == {name: documented_size(name) for name in ALL_CLASSES}
    if POINTER == 8:
        assert {sizes["TrackedVorl"], sizes["DoubleScalarVorl"], sizes["PyNdArrayVorl"]} == {24, 32, 40}


def test_a_module_built_on_the_documented_layouts_binds_without_warnings():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        bound = consumer.layouts_bind()
    assert bound == {name: documented_size(name) for name in ALL_CLASSES}


def test_fields_are_read_in_place_through_the_documented_layout():
    f = CALLS["DoubleScalar"][0]
    py = vorl.PyDoubleScalarVorl(f)
    py(1.0), py(2.0)
    cy = consumer.family_cy("DoubleScalar", "normal")
    cy.n_f_calls = 7
    n_py, table_py, field_py = consumer.layouts_read(py, "py")
    n_cy, table_cy, field_cy = consumer.layouts_read(cy, "cy")
    assert (n_py, field_py) == (2, f) and n_cy == 7 and field_cy != 0
    # Every object carries its class's table, the one published under __native_ops__.
    name = ctypes.pythonapi.PyCapsule_GetPointer
    name.restype, name.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
    assert table_py == name(vars(vorl.PyDoubleScalarVorl)["__native_ops__"], None)
    assert table_cy == name(vars(vorl.CyDoubleScalarVorl)["__native_ops__"], None)


def allocated_bytes(make, count=1000):
    """The size of the memory block the allocators hand out for one object
    made by make(), as tracemalloc sees it (the GC header included): the
    block size that count new objects have in common."""
    keep = [make() for _ in range(10)]  # warm up free lists and caches
    tracemalloc.start()
    try:
        keep = [make() for _ in range(count)]
        traces = tracemalloc.take_snapshot().traces
    finally:
        tracemalloc.stop()
    sizes = collections.Counter(trace.size for trace in traces)
    size, seen = sizes.most_common(1)[0]
    assert seen >= count
    return size, keep[0]


@pytest.mark.parametrize("make", [
    lambda: consumer.family_cy("DoubleScalar", "normal"),
    # The class is looked up once: a name built per call would stay in the
    # interpreter's attribute cache, which holds names by address, and under
    # ASan (which does not reuse addresses soon) tie with the objects' blocks.
    *[(lambda cls=getattr(vorl, f"Py{f}Vorl"): cls(abs)) for f in FAMILIES],
], ids=["CyDoubleScalar"] + [f"Py{f}" for f in FAMILIES])
def test_getsizeof_is_what_an_instance_occupies(make):
    per_object, sample = allocated_bytes(make)
    assert sys.getsizeof(sample) == per_object
    # The call entry lies beyond the documented size of an exact instance.
    assert sample.__sizeof__() == type(sample).__basicsize__ + POINTER


@pytest.mark.parametrize("family", list(CALLS))
@pytest.mark.parametrize("variant", ["slots", "dict", "weakref", "call", "eval"])
def test_python_subclasses_keep_their_own_layout(family, variant):
    base = getattr(vorl, f"Py{family}Vorl")
    f, args, expected, overridden = CALLS[family]
    body = {
        "slots": {"__slots__": ("first", "second")},
        "dict": {},
        "weakref": {"__slots__": ("__weakref__",)},
        "call": {"__call__": lambda self, *a: ("called", base.__call__(self, *a))},
        "eval": {"eval": lambda self, *a: overridden},
    }[variant]
    sub = type(f"Sub{variant}", (base,), body)
    wrapper = sub(f)
    assert not sub.__flags__ & HAVE_VECTORCALL  # called through tp_call, whatever the version
    if variant == "slots":
        wrapper.first, wrapper.second = "a", "b"
        assert (wrapper.first, wrapper.second) == ("a", "b") and not hasattr(wrapper, "__dict__")
    if variant == "dict":
        wrapper.note = [1]
        assert wrapper.__dict__ == {"note": [1]}
    if variant == "weakref":
        ref = weakref.ref(wrapper)
        assert ref() is wrapper
    result = wrapper(*args)
    if variant == "call":
        assert result[0] == "called"
        result = result[1]
    if variant == "eval":
        assert result == overridden
    elif expected is not None:
        assert result == expected
    if variant in ("slots", "dict"):
        assert sys.getsizeof(wrapper) >= sub.__basicsize__
    assert wrapper.n_f_calls == (0 if variant == "eval" else 1)
    if variant == "weakref":
        del wrapper
        assert ref() is None


def test_exact_classes_are_called_through_their_call_entry():
    for family in FAMILIES:
        for prefix in ("Cy", "Py"):
            cls = getattr(vorl, f"{prefix}{family}Vorl")
            assert cls.__flags__ & HAVE_VECTORCALL, cls
        assert not getattr(vorl, f"{family}Vorl").__flags__ & HAVE_VECTORCALL


@pytest.mark.parametrize("family", list(CALLS))
def test_an_object_moved_to_a_new_subclass_is_called_through_it(family):
    # The target class never made an instance, so only the assignment can
    # tell it that what lies at the call entry's offset is its own.
    base = getattr(vorl, f"Py{family}Vorl")
    f, args, expected, overridden = CALLS[family]
    plain = type("Plain", (base,), {"__slots__": ("x",)})
    target = type("Target", (base,), {"__slots__": ("x",), "eval": lambda self, *a: overridden})
    wrapper = plain(f)
    wrapper.__class__ = target
    wrapper.x = "slot"
    assert not target.__flags__ & HAVE_VECTORCALL and wrapper.x == "slot"
    assert wrapper(*args) == overridden and wrapper.n_f_calls == 0
    assert wrapper.__class__ is target
