"""Native views through the white-box module's copy of the view runtime:
view_from_object, new_result_array, view_to_object, acquisition counting
and ownership, also across modules and threads."""

import ctypes
import gc
import weakref

import numpy as np
import pytest

from support import consumer, whitebox

_testbuffer = pytest.importorskip("_testbuffer")


def address(array):
    return array.__array_interface__["data"][0]


def dead(ref):
    gc.collect()
    return ref() is None


# ---- view_from_object: what is accepted --------------------------------------------------

def test_none_becomes_the_none_view_and_back():
    held = whitebox.hold_view(None, "d")
    assert held.fields() == {"owner": "none", "data": 0, "shape": 0, "stride": 0, "suboffset": 0,
                             "rest_zero": True}
    assert held.count() is None and held.elements() == []
    assert held.to_object() is None
    held.retain().release()  # retaining and releasing the None view does nothing
    held.release()
    assert held.fields()["owner"] == "empty"


@pytest.mark.parametrize("select", [slice(None), slice(None, None, -1), slice(None, None, 2),
                                    slice(5, 1, -3), slice(3, 3)],
                         ids=["whole", "reversed", "step2", "step-3", "empty"])
def test_float64_layouts_read_at_data_plus_i_stride(select):
    base = np.arange(7.0)
    part = base[select]
    held = whitebox.hold_view(part, "d")
    fields = held.fields()
    assert fields["owner"] == "live" and fields["rest_zero"]
    assert (fields["data"], fields["shape"], fields["stride"], fields["suboffset"]) == (
        address(part), len(part), part.strides[0], -1)
    assert held.elements() == part.tolist()
    assert held.count() == 1


def test_reversed_view_starts_at_the_last_element():
    base = np.arange(4.0)
    fields = whitebox.hold_view(base[::-1], "d").fields()
    assert (fields["data"], fields["stride"]) == (address(base) + 3 * 8, -8)


def test_unaligned_strides_are_accepted():
    raw = np.zeros(8 * 4 + 1, np.uint8)
    odd = raw[1:].view(np.float64)  # element 0 at an odd address
    odd[:] = [1.5, -2.0, 3.25, 4.0]
    held = whitebox.hold_view(odd, "d")
    assert held.fields()["data"] % 8 == 1
    assert held.elements() == [1.5, -2.0, 3.25, 4.0]
    assert list(held.to_object()) == [1.5, -2.0, 3.25, 4.0]


def make_testbuffer(items, fmt):
    return _testbuffer.ndarray(items, shape=[len(items)], format=fmt, flags=_testbuffer.ND_WRITABLE)


ACCEPTED = [
    # (make the exporter, kind, elements)
    (lambda: np.array([1.0, 2.5]), "d", [1.0, 2.5]),
    (lambda: np.array([1 + 2j, -3j]), "z", [1 + 2j, -3j]),
    (lambda: np.array([-7, 2**31 - 1], np.int32), "i", [-7, 2**31 - 1]),
    (lambda: np.array([0, 2**32 - 1], np.uint32), "I", [0, 2**32 - 1]),
    (lambda: (ctypes.c_double * 2)(0.5, 4.0), "d", [0.5, 4.0]),           # format "<d"
    (lambda: (ctypes.c_uint32 * 2)(3, 9), "I", [3, 9]),                   # format "<I"
    (lambda: memoryview(bytearray(16)).cast("d"), "d", [0.0, 0.0]),
    (lambda: make_testbuffer([1, -2], "<l"), "i", [1, -2]),                   # standard 'l' is 4 bytes
    (lambda: make_testbuffer([1, 2], "=L"), "I", [1, 2]),                     # standard 'L' is 4 bytes
    (lambda: make_testbuffer([1.0, 2.0], "@d"), "d", [1.0, 2.0]),
]


@pytest.mark.parametrize("make, kind, elements", ACCEPTED)
def test_accepted_exporters(make, kind, elements):
    exporter = make()
    held = whitebox.hold_view(exporter, kind)
    assert held.elements() == elements
    assert held.fields()["stride"] == {"d": 8, "z": 16, "i": 4, "I": 4}[kind]


def test_empty_array_gives_a_view_of_extent_0():
    held = whitebox.hold_view(np.zeros(0), "d")
    assert held.fields()["shape"] == 0 and held.fields()["owner"] == "live"
    assert len(held.to_object()) == 0


def structured():
    return np.zeros(2, dtype=[("x", "f8"), ("y", "f8")])


def read_only():
    array = np.zeros(3)
    array.flags.writeable = False
    return array


MISMATCH = "Buffer dtype mismatch, expected '{}' but got {}"
REFUSED = [
    # (make the exporter, kind, exception, message)
    (lambda: np.zeros((3, 2)), "d", ValueError, "Buffer has wrong number of dimensions (expected 1, got 2)"),
    (lambda: np.zeros(()), "d", ValueError, "Buffer has wrong number of dimensions (expected 1, got 0)"),
    (lambda: np.zeros(3, np.float32), "d", ValueError, MISMATCH.format("double", "'float'")),
    (lambda: np.zeros(3, np.complex128), "d", ValueError, MISMATCH.format("double", "'complex double'")),
    (lambda: np.zeros(3), "z", ValueError, MISMATCH.format("double complex", "'double'")),
    (lambda: np.zeros(3, np.complex64), "z", ValueError, MISMATCH.format("double complex", "'complex float'")),
    (lambda: np.zeros(3, np.int64), "i", ValueError, MISMATCH.format("int", "'long'")),
    (lambda: np.zeros(3, np.uint32), "i", ValueError, MISMATCH.format("int", "'unsigned int'")),
    (lambda: np.zeros(3, np.int32), "I", ValueError, MISMATCH.format("unsigned long", "'int'")),
    (lambda: np.zeros(3, np.uint64), "I", ValueError,
     MISMATCH.format("unsigned long", "'unsigned long' (8 bytes)")),
    (lambda: memoryview(bytearray(16)).cast("L"), "I", ValueError,
     MISMATCH.format("unsigned long", "'unsigned long' (8 bytes)")),
    (lambda: np.zeros(3, np.bool_), "d", ValueError, MISMATCH.format("double", "'bool'")),
    (structured, "d", ValueError, MISMATCH.format("double", "'T{d:x:d:y:}'")),
    (lambda: np.zeros(3, ">f8"), "d", ValueError, "Big-endian buffer not supported on little-endian compiler"),
    (lambda: make_testbuffer([1.0], "!d"), "d", ValueError, "Big-endian buffer not supported on little-endian compiler"),
    # the exporter's own refusals pass on unchanged
    (read_only, "d", ValueError, "buffer source array is read-only"),
    (lambda: [1.0, 2.0], "d", TypeError, "a bytes-like object is required, not 'list'"),
    (lambda: b"12345678", "d", BufferError, "Object is not writable."),
    (lambda: _testbuffer.ndarray([1.0, 2.0], shape=[2], format="d",
                                 flags=_testbuffer.ND_WRITABLE | _testbuffer.ND_PIL),
     "d", BufferError, "ndarray cannot be represented without suboffsets"),
]


@pytest.mark.parametrize("make, kind, error, message", REFUSED)
def test_refused_exporters(make, kind, error, message):
    exporter = make()
    with pytest.raises(error) as caught:
        whitebox.hold_view(exporter, kind)
    assert str(caught.value) == message


@pytest.mark.parametrize("make, kind", [
    (lambda: memoryview(bytearray(64)).cast("i"), "d"),
    (lambda: memoryview(bytearray(64)).cast("d", shape=[2, 4]), "d"),
    (lambda: memoryview(bytearray(64)).cast("d"), "z"),
], ids=["format", "dimensions", "complex"])
def test_a_failed_view_releases_the_exporters_buffer_at_once(make, kind):
    exporter = make()
    with pytest.raises(ValueError):
        whitebox.hold_view(exporter, kind)
    exporter.release()  # would raise BufferError while an export is outstanding


def test_a_view_holds_the_exporters_buffer_until_the_last_release():
    exporter = memoryview(bytearray(24)).cast("d")
    first = whitebox.hold_view(exporter, "d")
    second = first.retain()
    first.release()
    with pytest.raises(BufferError):
        exporter.release()
    second.release()
    exporter.release()


# ---- a view object taken back -----------------------------------------------------------

def test_a_view_object_taken_back_is_the_owner_itself():
    array = np.arange(4.0)
    view_object = whitebox.hold_view(array, "d").to_object()
    again = whitebox.hold_view(view_object, "d")
    assert again.owner_id() == id(view_object)
    assert again.count() == 1 and again.elements() == [0.0, 1.0, 2.0, 3.0]
    assert again.to_object().base is array
    twice = whitebox.hold_view(view_object, "d")
    assert twice.count() == 2
    # as another element type it is an exporter like any other
    with pytest.raises(ValueError, match=r"^Buffer dtype mismatch, expected 'double complex' but got 'double'$"):
        whitebox.hold_view(view_object, "z")


def test_a_slice_of_a_view_object_taken_back_keeps_the_first_exporter():
    array = np.arange(6.0)
    part = whitebox.hold_view(array, "d").to_object()[::-2]
    held = whitebox.hold_view(part, "d")
    assert held.owner_id() == id(part)
    assert held.elements() == [5.0, 3.0, 1.0]
    assert held.to_object().base is array


# ---- new_result_array -------------------------------------------------------------------

RESULTS = [("d", 5, 8, "d", 0.0), ("z", 3, 16, "Zd", 0j), ("i", 4, 4, "i", 0), ("I", 4, 4, "I", 0)]


@pytest.mark.parametrize("kind, n, itemsize, fmt, zero", RESULTS)
@pytest.mark.parametrize("hold", [whitebox.hold_result_array, whitebox.hold_result_array_nogil],
                         ids=["gil", "nogil"])
def test_result_arrays(hold, kind, n, itemsize, fmt, zero):
    held = hold(n, kind)
    fields = held.fields()
    assert (fields["shape"], fields["stride"], fields["suboffset"], fields["rest_zero"]) == (n, itemsize, -1, True)
    array = held.weak_base()()
    assert type(array).__name__ == "ResultArray" and len(array) == n
    exported = memoryview(array)
    assert (exported.format, exported.itemsize, exported.shape, exported.strides, exported.readonly) == (
        fmt, itemsize, (n,), (itemsize,), False)
    assert exported.c_contiguous
    assert fields["data"] == np.asarray(exported).__array_interface__["data"][0]
    if kind in "dz":  # writable through a view object, read back natively
        view_object = held.to_object()
        for i in range(n):
            view_object[i] = zero + i
        assert held.elements() == [zero + i for i in range(n)]


@pytest.mark.parametrize("kind", "dziI")
@pytest.mark.parametrize("n", [0, -2])
def test_result_arrays_need_at_least_one_element(kind, n):
    with pytest.raises(ValueError) as caught:
        whitebox.hold_result_array(n, kind)
    assert str(caught.value) == f"Invalid shape in axis 0: {n}."


# ---- views too long for 32-bit positions ---------------------------------------------------
# Kernels count and index with unsigned 32-bit integers, so no view may hold
# more than 4294967295 elements: the runtime refuses to make one.

LONGEST = 2**32 - 1


def long_array(n, dtype=np.float64):
    """A writable array of n elements that all share one element of memory."""
    return np.lib.stride_tricks.as_strided(np.zeros(1, dtype), shape=(n,), strides=(0,), writeable=True)


@pytest.mark.parametrize("kind, dtype", [("d", np.float64), ("z", np.complex128), ("I", np.uint32)])
@pytest.mark.parametrize("n", [LONGEST + 1, LONGEST + 3, 2**40])
def test_view_from_object_refuses_a_view_too_long_for_32_bit_positions(kind, dtype, n):
    with pytest.raises(ValueError) as caught:
        whitebox.hold_view(long_array(n, dtype), kind)
    assert str(caught.value) == f"Buffer of {n} elements is too long for a view (at most 4294967295)"


def test_the_longest_view_is_accepted():
    held = whitebox.hold_view(long_array(LONGEST), "d")
    assert held.fields()["shape"] == LONGEST and held.count() == 1
    assert len(held.to_object()) == LONGEST


@pytest.mark.parametrize("hold", [whitebox.hold_result_array, whitebox.hold_result_array_nogil],
                         ids=["gil", "nogil"])
@pytest.mark.parametrize("n", [LONGEST + 1, 2**62])
def test_new_result_array_refuses_a_view_too_long_for_32_bit_positions(hold, n):
    with pytest.raises(ValueError) as caught:
        hold(n, "I")  # refused before any memory is asked for
    assert str(caught.value) == f"Result array of {n} elements is too long for a view (at most 4294967295)"


def test_kernels_never_see_a_view_too_long():
    # Over 2**32 + 2 elements a 32-bit position wraps (argmax would answer 1
    # for 4294967297): the view the kernel would be given is refused.
    with pytest.raises(ValueError, match="too long for a view"):
        consumer.moxen_call("argmax", long_array(LONGEST + 3), runtime_views=True)


def test_wrappers_refuse_a_view_too_long():
    import tarnik.vorl as vorl

    identity = vorl.PyDoubleVectorVorl(lambda x: x)
    with pytest.raises(ValueError, match="too long for a view"):
        identity(long_array(LONGEST + 1))
    assert identity.n_f_calls == 0
    returns_long = vorl.PyDoubleVectorVorl(lambda x: long_array(LONGEST + 1))
    with pytest.raises(ValueError, match="too long for a view"):
        returns_long(np.zeros(2))
    assert returns_long.n_f_calls == 1


def test_result_array_memory_errors(python_run):
    # Fail one allocation at a time, at every position: the array is one
    # block (object, bookkeeping and data), and its failure has the text of
    # the data block; the owner's own allocation gives a plain MemoryError.
    result = python_run("""
        import gc, _testcapi, tarnik_whitebox as whitebox
        seen = set()
        for start in range(200):
            gc.collect()
            _testcapi.set_nomemory(start, start + 1)
            try:
                whitebox.hold_result_array(3, "d")
            except MemoryError as error:
                seen.add(str(error))
            finally:
                _testcapi.remove_mem_hooks()
        print(sorted(seen))
        assert seen == {"unable to allocate array data.", ""}
    """)
    assert result.returncode == 0, result.stderr


# ---- view_to_object ---------------------------------------------------------------------

def test_view_to_object_checks_the_item_size():
    held = whitebox.hold_view(np.zeros(3, np.int32), "i")
    with pytest.raises(ValueError) as caught:
        held.to_object("d")
    assert str(caught.value) == "Item size of buffer (4 bytes) does not match size of 'double' (8 bytes)"
    assert held.count() == 1


@pytest.mark.parametrize("dtype, kind", [(np.int32, "i"), (np.uint32, "I")])
def test_integer_views_as_objects_read_python_ints(dtype, kind):
    array = np.array([1, 7, 3], dtype)
    view_object = whitebox.hold_view(array, kind).to_object()
    assert list(view_object) == [1, 7, 3] and all(type(x) is int for x in view_object)
    view_object[1] = np.int64(9)
    assert array[1] == 9


def test_view_to_object_takes_its_own_acquisition():
    held = whitebox.hold_view(np.arange(3.0), "d")
    view_object = held.to_object()
    assert held.count() == 2
    held.release()  # the caller's acquisition is its own
    assert list(view_object) == [0.0, 1.0, 2.0]


# ---- ownership --------------------------------------------------------------------------

def test_release_twice_empties_the_holder_once():
    first = whitebox.hold_view(np.arange(3.0), "d")
    second = first.retain()
    assert first.count() == 2
    first.release()
    assert first.fields() == {"owner": "empty", "data": 0, "shape": 3, "stride": 8, "suboffset": -1,
                              "rest_zero": True}
    assert second.count() == 1
    first.release()
    assert second.count() == 1 and first.fields()["owner"] == "empty"


def test_last_release_frees_a_result_array():
    held = whitebox.hold_result_array(4, "d")
    array, owner = held.weak_base(), held.weak_owner()
    other = held.retain()
    held.release()
    assert not dead(array)
    other.release()
    assert dead(array) and dead(owner)


def test_a_view_object_keeps_a_result_array_alive_by_itself():
    held = whitebox.hold_result_array(2, "d")
    array = held.weak_base()
    view_object = held.to_object()
    held.release()
    assert not dead(array)
    view_object[0] = view_object[1] = 2.5
    assert list(view_object[::-1]) == [2.5, 2.5]
    part = view_object[1:]
    del view_object
    assert not dead(array) and list(part) == [2.5]
    del part
    assert dead(array)


def test_a_view_object_keeps_a_numpy_array_alive_by_itself():
    array = np.arange(3.0)
    ref = weakref.ref(array)
    view_object = whitebox.hold_view(array, "d").to_object()
    del array
    assert not dead(ref) and list(view_object) == [0.0, 1.0, 2.0]
    del view_object
    assert dead(ref)


def test_owner_lives_as_long_as_acquisitions_or_references():
    held = whitebox.hold_view(np.arange(3.0), "d")
    owner = held.weak_owner()
    copies = [held.retain() for _ in range(3)]
    assert held.count() == 4
    for copy in copies:
        copy.release()
    assert held.count() == 1 and not dead(owner)
    held.release()
    assert dead(owner)


# ---- across modules ---------------------------------------------------------------------

import tarnik.vorl as vorl  # noqa: E402


def test_a_view_object_of_another_module_is_an_exporter_keeping_its_base():
    array = np.arange(3.0)
    theirs = vorl.PyDoubleVectorVorl(lambda x: x)(array)
    assert type(theirs).__name__ == "View" and theirs.base is array
    held = whitebox.hold_view(theirs, "d")
    assert held.owner_id() != id(theirs)  # a new owner of this module over their object
    assert held.elements() == [0.0, 1.0, 2.0]
    ours = held.to_object()
    assert type(ours) is not type(theirs) and ours.base is array
    back = vorl.PyDoubleVectorVorl(lambda x: x)(ours)
    assert back.base is array and list(back) == [0.0, 1.0, 2.0]


def test_a_result_array_of_one_module_released_by_another():
    # The consumer's native function makes the result array through
    # tarnik.native's runtime; tarnik.vorl hands it to Python and releases
    # the native view.
    result = consumer.family_cy("DoubleVector", "normal")(np.arange(3.0))
    assert type(result).__name__ == "View" and type(result.base).__name__ == "ResultArray"
    assert list(result) == [0.0, 2.0, 4.0]
    array = weakref.ref(result.base)
    held = whitebox.hold_view(result, "d")  # their view object and owner, held here
    del result
    assert not dead(array)
    held.release()
    assert dead(array)


# ---- threads ----------------------------------------------------------------------------

@pytest.mark.parametrize("mode", ["held", "handed", "zero"])
def test_retain_and_release_from_many_threads_without_the_gil(mode):
    held = whitebox.hold_result_array(8, "d")
    array, owner = held.weak_base(), held.weak_owner()
    held.hammer(8, 2000 if mode != "zero" else 300, mode)
    if mode == "held":
        assert held.count() == 1
        held.release()
    else:
        assert held.fields()["owner"] == "empty"
    assert dead(owner) and dead(array)


def test_threads_share_a_view_object_owner():
    view_object = whitebox.hold_view(np.arange(4.0), "d").to_object()
    held = whitebox.hold_view(view_object, "d")
    held.hammer(6, 300, "zero")  # the view object keeps itself alive; counts go 0 -> 1 -> 0
    again = whitebox.hold_view(view_object, "d")
    assert again.count() == 1


# ---- broken invariants ------------------------------------------------------------------

@pytest.mark.parametrize("count, action, text", [
    (0, "release", "view_release: acquisition count is 0"),
    (-1, "release", "view_release: acquisition count is -1"),
    (-1, "retain", "view_retain: acquisition count is -1"),
    (2**31 - 1, "retain", "view_retain: acquisition count is 2147483647"),
])
def test_a_broken_count_stops_the_process(python_run, count, action, text):
    result = python_run(f"""
        import numpy, tarnik_whitebox as whitebox
        held = whitebox.hold_view(numpy.zeros(2), "d")
        held.force_count({count})
        held.{action}()
        print("survived")
    """)
    assert result.returncode != 0 and "survived" not in result.stdout
    assert "Fatal Python error" in result.stderr and text in result.stderr


# ---- the runtime's module function ------------------------------------------------------

moxen = pytest.importorskip("tarnik.ops.moxen")


@pytest.mark.parametrize("module", [whitebox, vorl, moxen], ids=["whitebox", "vorl", "moxen"])
def test_restore_view_constant(module):
    restore = module._restore_view_constant
    for name in ["real", "complex", "signed integer", "unsigned integer"]:
        assert restore(name) == name and restore(name) is restore(name[:1] + name[1:])
    with pytest.raises(ValueError, match=r"^unknown view constant 'sideways'$"):
        restore("sideways")
    with pytest.raises(TypeError, match=r"^view constant name must be str, not int$"):
        restore(3)
