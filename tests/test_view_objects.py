"""The Python surface of view objects, side by side with the built-in
memoryview of the same NumPy array where they should behave alike."""

import copy
import gc
import hashlib
import pickle
import sys
import weakref

import numpy as np
import pytest

from support import consumer, whitebox

LAYOUTS = {
    "whole": slice(None),
    "reversed": slice(None, None, -1),
    "step2": slice(None, None, 2),
    "middle": slice(1, 4),
    "step-3": slice(6, None, -3),
    "one": slice(2, 3),
    "empty": slice(3, 3),
}


def view_of(array, kind="d"):
    return whitebox.hold_view(array, kind).to_object()


@pytest.fixture(params=list(LAYOUTS), ids=list(LAYOUTS))
def pair(request):
    """(view object, memoryview, array) over the same memory."""
    array = np.arange(7.0)[LAYOUTS[request.param]]
    return view_of(array), memoryview(array), array


# ---- as the built-in memoryview --------------------------------------------------------

def test_attributes_and_elements_as_memoryview(pair):
    view, mv, array = pair
    assert (len(view), view.shape, view.strides, view.ndim, view.itemsize, view.nbytes) == (
        len(mv), mv.shape, mv.strides, mv.ndim, mv.itemsize, mv.nbytes)
    assert view.size == len(mv) and view.suboffsets == (-1,)
    assert list(view) == mv.tolist()
    assert [view[i] for i in range(-len(mv), len(mv))] == [mv[i] for i in range(-len(mv), len(mv))]
    assert all(type(x) is float for x in view)
    assert view.is_c_contig() == mv.c_contiguous and view.is_f_contig() == mv.f_contiguous
    assert view.base is array


def test_buffer_export_as_memoryview(pair):
    view, mv, array = pair
    exported = memoryview(view)
    assert (exported.format, exported.itemsize, exported.shape, exported.strides, exported.suboffsets,
            exported.readonly) == (mv.format, mv.itemsize, mv.shape, mv.strides, mv.suboffsets, False)
    assert exported.tolist() == mv.tolist() and bytes(view) == bytes(mv)
    shared = np.asarray(view)
    assert shared.strides == array.strides and np.shares_memory(shared, array) == (len(array) > 0)


def test_contiguous_requests_as_memoryview(pair):
    view, mv, _ = pair
    try:
        expected = hashlib.sha256(mv).hexdigest()
    except BufferError:
        with pytest.raises(BufferError, match="not C-contiguous"):
            hashlib.sha256(view)
    else:
        assert hashlib.sha256(view).hexdigest() == expected


@pytest.mark.parametrize("select", [slice(None), slice(None, None, -1), slice(1, None, 2), slice(-2, 0, -1),
                                    slice(5, 2), slice(100, -100, -3), slice(None, None, 10)])
def test_slices_as_memoryview(pair, select):
    view, mv, array = pair
    part, expected = view[select], mv[select]
    assert type(part) is type(view) and part.base is array
    assert list(part) == expected.tolist()
    assert (part.shape, part.strides) == (expected.shape, expected.strides)
    if len(expected):
        assert np.asarray(part).__array_interface__["data"][0] == np.asarray(expected).__array_interface__["data"][0]


@pytest.mark.parametrize("key", [(0, 0), (), (slice(None),), (0, slice(None)), "a", 1.0, None, ..., 2**70])
def test_invalid_keys_raise_as_memoryview(key):
    array = np.arange(3.0)
    view, mv = view_of(array), memoryview(array)
    with pytest.raises(Exception) as expected:
        mv[key]
    with pytest.raises(expected.type):
        view[key]
    with pytest.raises(Exception) as expected:
        mv[key] = 1.0
    with pytest.raises(expected.type):
        view[key] = 1.0


@pytest.mark.parametrize("index", [3, -4, 10**6, -(10**6)])
def test_out_of_bounds_index(index):
    view = view_of(np.arange(3.0))
    for action in (lambda: view[index], lambda: view.__setitem__(index, 0.0), lambda: view[(index,)]):
        with pytest.raises(IndexError) as caught:
            action()
        assert str(caught.value) == "Out of bounds on buffer access (axis 0)"


def test_integer_like_keys_as_memoryview():
    array = np.arange(3.0)
    view, mv = view_of(array), memoryview(array)
    for key in (True, np.int64(2), (1,), (np.int32(-1),)):
        assert view[key] == mv[key]


def test_deleting_and_read_only_attributes_as_memoryview():
    array = np.arange(3.0)
    view, mv = view_of(array), memoryview(array)
    with pytest.raises(TypeError, match="^cannot delete memory$"):
        del view[0]
    with pytest.raises(TypeError):
        del mv[0]
    for name in ("shape", "strides", "ndim", "itemsize", "nbytes"):
        with pytest.raises(AttributeError):
            setattr(mv, name, 1)
        with pytest.raises(AttributeError):
            setattr(view, name, 1)


class Floaty:
    def __float__(self):
        return 6.5


class Complexy:
    def __complex__(self):
        return 1 - 1j


@pytest.mark.parametrize("value, stored", [(2.5, 2.5), (3, 3.0), (np.float64(-1.25), -1.25), (Floaty(), 6.5),
                                           (True, 1.0)])
def test_assigning_doubles(value, stored):
    array = np.zeros(3)
    view = view_of(array)[::-1]
    view[0] = value
    assert array[2] == stored and type(view[0]) is float
    mv = memoryview(np.zeros(1))
    if not isinstance(value, Floaty):  # memoryview packs with struct: no __float__
        mv[0] = value
        assert mv[0] == stored


@pytest.mark.parametrize("value, stored", [(1 + 2j, 1 + 2j), (3, 3 + 0j), (-0.5, -0.5 + 0j),
                                           (np.complex128(2 - 3j), 2 - 3j), (Complexy(), 1 - 1j)])
def test_assigning_complex_numbers(value, stored):
    array = np.zeros(2, np.complex128)
    view = view_of(array, "z")
    view[-1] = value
    assert array[1] == stored and view[1] == stored and type(view[1]) is complex


@pytest.mark.parametrize("kind, value, error", [("d", "x", TypeError), ("d", None, TypeError), ("d", 1j, TypeError),
                                                ("z", "x", TypeError), ("i", 2**31, OverflowError),
                                                ("i", 1.5, TypeError), ("I", -1, OverflowError),
                                                ("I", 2**32, OverflowError)])
def test_assigning_what_does_not_convert(kind, value, error):
    dtype = {"d": np.float64, "z": np.complex128, "i": np.int32, "I": np.uint32}[kind]
    array = np.ones(2, dtype)
    view = view_of(array, kind)
    with pytest.raises(error):
        view[0] = value
    assert array[0] == 1


def test_slice_assignment_as_memoryview():
    left, right = np.arange(6.0), np.arange(6.0)
    view, mv = view_of(left), memoryview(right)
    for target, source in [(slice(1, 3), lambda m: np.array([7.0, 8.0])),
                           (slice(None, None, -2), lambda m: np.array([1.0, 2.0, 3.0])),
                           (slice(0, 4), lambda m: m[2:6]),  # overlapping memory
                           (slice(4, 4), lambda m: np.zeros(0))]:
        view[target] = source(view)
        mv[target] = source(mv)
        assert left.tolist() == right.tolist()
    for bad in (np.zeros(3), np.zeros(2, np.float32), 1.0, [1.0, 2.0]):
        with pytest.raises(Exception) as expected:
            mv[1:3] = bad
        with pytest.raises(expected.type):
            view[1:3] = bad


def test_slice_assignment_accepts_an_equivalent_format():
    import ctypes
    array = np.zeros(2)
    view_of(array)[:] = (ctypes.c_double * 2)(1.5, 2.5)  # "<d" into "d"
    assert array.tolist() == [1.5, 2.5]


# ---- members of view objects only ------------------------------------------------------

def test_base_t_and_slices_share_the_memory():
    array = np.arange(4.0)
    view = view_of(array)
    transposed = view.T
    assert transposed is not view and type(transposed) is type(view)
    assert (transposed.shape, transposed.strides, transposed.base, list(transposed)) == (
        view.shape, view.strides, array, list(view))
    view[::-1][0] = 9.0
    assert transposed[3] == 9.0 and array[3] == 9.0


@pytest.mark.parametrize("method", ["copy", "copy_fortran"])
@pytest.mark.parametrize("select", [slice(None), slice(None, None, -2), slice(2, 2)],
                         ids=["whole", "reversed-step2", "empty"])
@pytest.mark.parametrize("kind, dtype", [("d", np.float64), ("z", np.complex128)])
def test_copies_are_contiguous_and_independent(method, select, kind, dtype):
    array = (np.arange(6) * (1 + 1j if kind == "z" else 1)).astype(dtype)
    view = view_of(array, kind)[select]
    copied = getattr(view, method)()
    assert type(copied) is type(view) and type(copied.base).__name__ == "ResultArray"
    assert list(copied) == list(view) and copied.strides == (view.itemsize,) and copied.shape == view.shape
    assert copied.is_c_contig() and copied.is_f_contig()
    assert memoryview(copied).format == memoryview(array).format
    if len(copied):
        copied[0] = 42
        assert view[0] != 42
        again = whitebox.hold_view(copied, kind)  # a copy is a view object like any other
        assert again.owner_id() == id(copied)


def test_a_copy_keeps_its_array_alive():
    copied = view_of(np.arange(3.0)).copy()
    array = weakref.ref(copied.base)
    assert list(copied) == [0.0, 1.0, 2.0]
    del copied
    gc.collect()
    assert array() is None


def test_long_chains_of_view_objects_go_without_deep_recursion():
    array = np.arange(3.0)
    ref = weakref.ref(array)
    view = view_of(array)
    del array
    for _ in range(100_000):
        view = view[:]  # each slice is owned by the one before
    for _ in range(50_000):
        view = whitebox.hold_view(view, "d").to_object()  # taken back, handed out again
    assert view.base is ref() and list(view) == [0.0, 1.0, 2.0]
    del view
    gc.collect()
    assert ref() is None


def test_repr_and_str():
    array = np.arange(2.0)
    view = view_of(array)
    assert repr(view) == "<MemoryView of %r at 0x%x>" % ("ndarray", id(view))
    assert str(view) == "<MemoryView of 'ndarray' object>"
    result = whitebox.hold_result_array(2, "d").to_object()
    assert str(result) == "<MemoryView of 'ResultArray' object>"
    assert str(result[::-1]) == str(result)


REFUSAL = "^no default __reduce__ due to non-trivial __cinit__$"


@pytest.mark.parametrize("attempt", [pickle.dumps, copy.copy, copy.deepcopy, lambda v: v.__reduce__(),
                                     lambda v: v.__reduce_ex__(2), lambda v: v.__setstate__(None)],
                         ids=["dumps", "copy", "deepcopy", "reduce", "reduce_ex", "setstate"])
@pytest.mark.parametrize("which", ["view", "array"])
def test_pickling_is_refused(attempt, which):
    view = whitebox.hold_result_array(2, "d").to_object()
    target = view if which == "view" else view.base
    with pytest.raises(TypeError, match=REFUSAL):
        attempt(target)


def test_failures_name_the_method_in_the_traceback():
    view = view_of(np.arange(2.0))
    for action, name in [(lambda: view.__reduce__(), "tarnik.interop.View.__reduce__"),
                         (lambda: view[5], "tarnik.interop.View.__getitem__"),
                         (lambda: view.__setitem__(0, "x"), "tarnik.interop.View.__setitem__")]:
        with pytest.raises(Exception) as caught:
            action()
        assert caught.traceback[-1].frame.code.name == name


def test_the_internal_types_are_closed():
    view = view_of(np.arange(2.0))
    with pytest.raises(TypeError):
        type(view)()
    with pytest.raises(TypeError):
        type("Sub", (type(view),), {})
    assert not hasattr(whitebox, type(view).__name__)
    assert weakref.ref(view)() is view


# ---- garbage collection ----------------------------------------------------------------
# View objects take part in garbage collection as memoryview does: a cycle
# through them is collected, and whatever is still reachable is never torn down.

class Holder(np.ndarray):
    """An array with an instance dictionary, so it can refer to its own views."""


def vorl_view(array):
    import tarnik.vorl as vorl

    return vorl.PyDoubleVectorVorl(lambda x: x)(array)


CYCLES = {
    # what the array keeps, made from the array itself
    "wrapper result": lambda a: vorl_view(a),
    "view object": lambda a: view_of(a),
    "two of one owner": lambda a: [view_of(a)] + [whitebox.hold_view(a, "d").to_object()] * 2,
    "slice": lambda a: view_of(a)[::2],
    "transposed": lambda a: view_of(a).T,
    "taken back": lambda a: whitebox.hold_view(view_of(a), "d").to_object(),
    "other module's view": lambda a: whitebox.hold_view(vorl_view(a), "d").to_object(),
    "memoryview of it": lambda a: memoryview(view_of(a)),
    "view of a slice": lambda a: view_of(view_of(a)[1:]),
}


@pytest.mark.parametrize("keep", list(CYCLES.values()), ids=list(CYCLES))
def test_a_cycle_through_view_objects_is_collected(keep):
    array = np.arange(1000.0).view(Holder)
    ref = weakref.ref(array)
    array.keep = keep(array)
    del array
    gc.collect()
    assert ref() is None


def test_a_cycle_through_a_memoryview_is_collected_too():
    # The behaviour view objects follow.
    array = np.arange(10.0).view(Holder)
    ref = weakref.ref(array)
    array.keep = memoryview(array)
    del array
    gc.collect()
    assert ref() is None


def test_collection_leaves_what_is_reachable_alone():
    array = np.arange(6.0).view(Holder)
    ref = weakref.ref(array)
    first = view_of(array)
    others = [whitebox.hold_view(first, "d").to_object() for _ in range(3)]  # one owner, four holders
    held = whitebox.hold_view(first, "d")  # a native acquisition the collector cannot see
    array.keep = [first[::2], first.T]
    del array
    for _ in range(3):
        gc.collect()
    assert ref() is not None
    values = [float(i) for i in range(6)]
    assert list(first) == list(others[2]) == values and held.elements() == values
    assert list(ref().keep[0]) == [0.0, 2.0, 4.0]
    del first, others
    gc.collect()
    assert ref() is not None and held.elements() == values  # the native holder keeps it
    held.release()
    gc.collect()
    assert ref() is None


def visits(target):
    """How often the collector's traversal of every tracked object (the
    target included) reaches `target`.  A plain loop: a closure cell would
    be one more tracked object referring to it."""
    count = 0
    for holder in gc.get_objects():
        for referent in gc.get_referents(holder):
            count += referent is target
    return count


def test_the_shared_reference_of_acquisitions_is_visited_once():
    # Visiting an object more often than it is referred to would make the
    # collector take it for garbage while it is still in use.
    # The owner is referred to only from tracked objects (the box, view
    # objects, itself) and, while a native holder has it, from native code.
    box = [view_of(np.arange(4.0))]
    holders = [box[0][:], box[0].T, whitebox.hold_view(box[0], "d").to_object()]

    def unseen():  # references the traversal does not see (the call's argument aside)
        return sys.getrefcount(box[0]) - 1 - visits(box[0])

    assert unseen() == 0  # every holder visible: the shared reference is the owner's own
    held = whitebox.hold_view(box[0], "d")
    assert unseen() == 1  # a native acquisition: the shared reference is external
    held.release()
    assert unseen() == 0
    del holders
    assert unseen() == 0 and visits(box[0]) == 1  # the box only: no acquisitions left


def test_view_objects_visit_what_they_hold():
    array = np.arange(3.0)
    view = view_of(array)
    assert any(referent is array for referent in gc.get_referents(view))  # its base
    part = view[1:]
    assert any(referent is view for referent in gc.get_referents(part))  # the owner it presents


# ---- the internal array type -----------------------------------------------------------

def array_type():
    return type(whitebox.hold_result_array(1, "d").to_object().base)


def test_result_array_constructor():
    array = array_type()(shape=(2, 3), itemsize=8, format="d")
    exported = memoryview(array)
    assert (exported.shape, exported.strides, exported.format, exported.readonly, len(array)) == (
        (2, 3), (24, 8), "d", False, 2)
    exported[1, 2] = 4.5
    assert memoryview(array)[1, 2] == 4.5


@pytest.mark.parametrize("arguments, error, message", [
    (dict(shape=(2, 0), itemsize=8, format="d"), ValueError, r"^Invalid shape in axis 1: 0\.$"),
    (dict(shape=(-3,), itemsize=8, format="d"), ValueError, r"^Invalid shape in axis 0: -3\.$"),
    (dict(shape=(2**40, 2**40), itemsize=8, format="d"), MemoryError, r"^unable to allocate array data\.$"),
    (dict(shape=(), itemsize=8, format="d"), ValueError, "dimensions"),
    (dict(shape=(2,), itemsize=0, format="d"), ValueError, "itemsize"),
    (dict(shape=[2], itemsize=8, format="d"), TypeError, "tuple"),
])
def test_result_array_constructor_refusals(arguments, error, message):
    with pytest.raises(error, match=message):
        array_type()(**arguments)


@pytest.mark.parametrize("itemsize, fmt, message", [
    (1, "d", r"^ResultArray format 'd' describes items of 8 bytes, not 1$"),
    (4, "d", r"^ResultArray format 'd' describes items of 8 bytes, not 4$"),
    (8, "Zd", r"^ResultArray format 'Zd' describes items of 16 bytes, not 8$"),
    (4, "L", r"^ResultArray format 'L' describes items of 8 bytes, not 4$"),
    (2, "<i", r"^ResultArray format '<i' describes items of 4 bytes, not 2$"),
    (16, "2d", r"^ResultArray format '2d' does not describe one item$"),
    (16, "dd", r"^ResultArray format 'dd' does not describe one item$"),
    (8, "T{d}", r"^ResultArray format 'T\{d\}' does not describe one item$"),
    (1, "", r"^ResultArray format '' does not describe one item$"),
    (1, "Zi", r"^ResultArray format 'Zi' does not describe one item$"),
])
def test_result_array_constructor_refuses_a_format_that_disagrees_with_itemsize(itemsize, fmt, message):
    # memoryview trusts the format: a 'd' array of 1-byte items would let it
    # write 8 bytes per item into a block of 1 byte per item.
    with pytest.raises(ValueError, match=message):
        array_type()((4,), itemsize, fmt)


@pytest.mark.parametrize("itemsize, fmt", [(8, "d"), (8, "<d"), (16, "Zd"), (4, "=L"), (4, "I"), (1, "B"),
                                           (1, "?"), (8, "@q")])
def test_result_array_constructor_accepts_a_format_of_itemsize(itemsize, fmt):
    exported = memoryview(array_type()((3,), itemsize, fmt))
    assert (exported.itemsize, exported.nbytes, exported.format) == (itemsize, 3 * itemsize, fmt)


def test_result_arrays_made_from_python_start_zeroed():
    # Fill a block, free it and make an array of the same size again, so the
    # allocator hands the same block back: it must not show the old bytes.
    for n in [1, 7, 200, 5000]:
        for _ in range(3):
            dirty = array_type()((n,), 1, "B")
            memoryview(dirty)[:] = b"\xab" * n
            del dirty
            assert bytes(array_type()((n,), 1, "B")) == bytes(n)
    assert bytes(array_type()((2, 3), 8, "d")) == bytes(48)
