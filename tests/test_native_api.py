"""The native interface for outside modules (tarnik.native and the public
headers), used through the consumer as a third-party module uses it: the view
runtime's entries, shared bindings, versioning, misuse that must stop the
process, and Cy wrappers made from Python with from_function."""

import ctypes
import gc
import sys
import types
import weakref

import numpy as np
import pytest

from support import consumer
import tarnik.native as native
import tarnik.vorl as vorl
from moxen_support import capsule_address, capsule_name

consumer.native_bind()


def test_entries_and_version():
    api = native.__native_api__
    assert {name: capsule_name(capsule) for name, capsule in api.items()} == {
        "view_from_object": "SliceView (PyObject *, TarnikElementType)",
        "new_result_array": "SliceView (int64_t, TarnikElementType)",
        "view_to_object": "PyObject * (SliceView, TarnikElementType)",
        "view_hand_back": "PyObject * (SliceView *, TarnikElementType)",
        "view_from_object_flags": "SliceView (PyObject *, TarnikElementType, int, TarnikViewShape *)",
        "vorl_share": "int (PyObject *)",
        "vorl_eval_double_scalar": "int (DoubleScalarVorlObject *, double, double *, PyObject **)",
        "vorl_eval_double_biscalar":
            "int (DoubleBiScalarVorlObject *, double, double, DoublePair *, PyObject **)",
        "vorl_eval_complex_scalar": "int (ComplexScalarVorlObject *, Py_complex, Py_complex *, PyObject **)",
        "vorl_eval_complex_biscalar":
            "int (ComplexBiScalarVorlObject *, Py_complex, Py_complex, ComplexPair *, PyObject **)",
        "vorl_eval_double_vector": "int (DoubleVectorVorlObject *, SliceView, SliceView *, PyObject **)",
        "vorl_eval_complex_vector": "int (ComplexVectorVorlObject *, SliceView, SliceView *, PyObject **)",
        "vorl_eval_ndarray": "int (NdArrayVorlObject *, PyObject *, PyObject **, PyObject **)",
        "vorl_eval_double_scalar_n":
            "int64_t (DoubleScalarVorlObject *, int64_t, const double *, double *, PyObject **)",
        "vorl_eval_double_biscalar_n": "int64_t (DoubleBiScalarVorlObject *, int64_t, const double *, "
                                       "const double *, DoublePair *, PyObject **)",
        "vorl_eval_complex_scalar_n":
            "int64_t (ComplexScalarVorlObject *, int64_t, const Py_complex *, Py_complex *, PyObject **)",
        "vorl_eval_complex_biscalar_n": "int64_t (ComplexBiScalarVorlObject *, int64_t, const Py_complex *, "
                                        "const Py_complex *, ComplexPair *, PyObject **)",
    }
    assert native.__abi_version__ == (1, 1)


class TestViewRuntime:
    def test_views_of_buffers_any_stride(self):
        a = np.arange(8.0)
        for x in (a, a[::-1], a[::3]):
            back = consumer.native_view(x, "d")
            assert back.base is x and list(back) == x.tolist()
        z = np.array([1 + 2j, 3 - 4j])
        assert list(consumer.native_view(z, "z")) == z.tolist()
        assert consumer.native_view(None, "d") is None

    @pytest.mark.parametrize("x, kind, error, text", [
        (np.zeros((2, 2)), "d", ValueError, "Buffer has wrong number of dimensions (expected 1, got 2)"),
        (np.zeros(2, np.float32), "d", ValueError, "Buffer dtype mismatch, expected 'double' but got 'float'"),
        (np.zeros(2), "z", ValueError, "Buffer dtype mismatch, expected 'double complex' but got 'double'"),
        ([1.0], "d", TypeError, "a bytes-like object is required, not 'list'"),
        (np.zeros(2), "x", ValueError, "7 is not a TarnikElementType"),
    ])
    def test_refusals(self, x, kind, error, text):
        with pytest.raises(error, match=text.replace("(", r"\(").replace(")", r"\)")):
            consumer.native_view(x, kind)

    def test_read_only_buffers_are_refused_by_their_exporter(self):
        x = np.zeros(2)
        x.flags.writeable = False
        with pytest.raises(ValueError, match="read-only"):
            consumer.native_view(x, "d")

    @pytest.mark.parametrize("kind, stride", [("d", 8), ("z", 16), ("i", 4), ("I", 4)])
    def test_result_arrays(self, kind, stride):
        assert consumer.native_new(5, kind) == (5, stride)

    @pytest.mark.parametrize("n", [0, -1])
    def test_result_arrays_need_elements(self, n):
        with pytest.raises(ValueError, match=rf"Invalid shape in axis 0: {n}\."):
            consumer.native_new(n, "d")

    @pytest.mark.parametrize("hand_back", [False, True], ids=["to_object", "hand_back"])
    def test_handing_back_keeps_the_memory_alive(self, hand_back):
        x = np.array([3.0, -4.0])
        result = consumer.native_fabs(x, hand_back)
        assert list(result) == [3.0, 4.0] and type(result.base).__name__ == "ResultArray"
        # The view object alone keeps the array: the caller's acquisition went.
        array = weakref.ref(result.base)
        gc.collect()
        assert array() is not None and list(result) == [3.0, 4.0]
        del result
        assert array() is None

    def test_kernels_and_wrappers_take_its_views(self):
        x = np.array([3.0, -4.0, 0.0])
        assert consumer.native_norm(x[:2]) == 5.0
        absolute = consumer.native_fabs(x)
        assert list(absolute) == [3.0, 4.0, 0.0]
        # The view goes through a Py wrapper's table: it is handed to the
        # callable as a view object of the caller's array.
        seen = []
        wrapper = vorl.PyDoubleVectorVorl(lambda v: seen.append(v.base) or v)
        result = consumer.native_eval(wrapper, x[::-1])
        assert len(seen) == 1 and seen[0].base is x and list(result) == [0.0, -4.0, 3.0] and wrapper.n_f_calls == 1


def test_the_view_type_has_a_public_name():
    # tarnik.native.View is the type of the view objects the native interface
    # hands out.  Every module's copy of the runtime has its own type of the
    # same name; to isinstance and issubclass they are one class.
    x = np.arange(3.0)
    ours = consumer.native_view(x, "d")
    vorls = vorl.PyDoubleVectorVorl(lambda v: v)(x)
    assert type(ours) is native.View and type(vorls) is not native.View
    for view in (ours, vorls):
        assert isinstance(view, native.View) and issubclass(type(view), native.View)
        assert isinstance(ours, type(view))
        assert (type(view).__module__, type(view).__qualname__) == ("tarnik.interop", "View")
    for other in (memoryview(x), x, None):
        assert not isinstance(other, native.View) and not issubclass(type(other), native.View)
    assert native.View[float] == types.GenericAlias(native.View, float)
    assert ours.__buffer__(0x11C).tolist() == [0.0, 1.0, 2.0]  # PyBUF_FULL_RO; a Buffer on every version
    with pytest.raises(TypeError, match="issubclass"):
        issubclass(ours, native.View)
    with pytest.raises(TypeError, match="'tarnik.interop.View' is not an acceptable base type"):
        type("Sub", (native.View,), {})
    # A class made by calling the metaclass is an ordinary class.
    Other = type(native.View)("Other", (), {})
    assert not isinstance(ours, Other) and isinstance(Other(), Other) and not isinstance(Other(), native.View)


@pytest.mark.parametrize("call, message", [
    ("c.native_misuse('retain', x)",
     "view_retain: the SliceView's owner is a 'numpy.ndarray' object, not a tarnik view owner"),
    ("c.native_misuse('eval', x, v.PyDoubleVectorVorl(lambda a: a))",
     "view_to_object: the SliceView's owner is a 'numpy.ndarray' object, not a tarnik view owner"),
    ("c.unbound_call('kernel')", "a kernel was called before import_moxen() bound it in this file"),
    ("c.unbound_call('views')",
     "a view runtime function was called before import_tarnik_views() bound it in this file"),
    ("c.unbound_call('road')", "an entry was called before import_tarnik_vorl_threads() bound it in this file"),
])
def test_misuse_stops_with_a_message(python_run, call, message):
    # A view assembled around an exporter used to hang on the exporter's
    # bytes read as a lock; an unbound pointer used to be NULL.
    run = python_run(f"""
        import numpy as np, tarnik_consumer as c, tarnik.vorl as v
        c.native_bind()
        x = np.zeros(3)
        {call}
        print("survived")
    """)
    assert run.returncode != 0 and "survived" not in run.stdout
    assert "Fatal Python error" in run.stderr and message in run.stderr


class TestVersions:
    @pytest.mark.parametrize("binder, name", [
        ("moxen", "import_moxen()"), ("views", "import_tarnik_views()"), ("into", "import_into()"),
        ("vorl", "tarnik_vorl_bind()"), ("vorl_threads", "import_tarnik_vorl_threads()"),
    ])
    def test_a_newer_minor_version_is_refused(self, binder, name):
        with pytest.raises(ImportError) as error:
            consumer.abi_newer_minor(binder)
        assert str(error.value) == (
            f"{name} was compiled against tarnik native interface 1.99, but the installed tarnik "
            "provides 1.1; rebuild it against the installed tarnik")

    def test_another_major_version_is_refused(self):
        with pytest.raises(ImportError, match=r"interface 2\.0, but the installed tarnik provides 1\.1"):
            consumer.abi_other_major()


# ---- from_function ---------------------------------------------------------------------

class Pair(ctypes.Structure):
    _fields_ = [("first", ctypes.c_double), ("second", ctypes.c_double)]


class Quad(ctypes.Structure):
    _fields_ = [("first", Pair), ("second", Pair)]


FAMILIES = {
    # family: (arguments, expected result, ctypes prototype or None)
    "DoubleScalar": ((3.0,), 9.0, ctypes.CFUNCTYPE(ctypes.c_double, ctypes.c_double)),
    "DoubleBiScalar": ((3.0, 1.0), (4.0, 2.0), ctypes.CFUNCTYPE(Pair, ctypes.c_double, ctypes.c_double)),
    "ComplexScalar": ((1 + 2j,), 2 + 4j, ctypes.CFUNCTYPE(Pair, Pair)),
    "ComplexBiScalar": ((1j, 2.0), (2 + 0j, 1j), ctypes.CFUNCTYPE(Quad, Pair, Pair)),
    "DoubleVector": ((np.arange(3.0),), [0.0, 1.0, 2.0], None),
    "ComplexVector": ((np.array([1j]),), [1j], None),
    "NdArray": ((np.ones(2),), "same", ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object)),
}


def check_wrapper(wrapper, family):
    args, expected, _ = FAMILIES[family]
    assert type(wrapper) is getattr(vorl, f"Cy{family}Vorl")
    result = wrapper(*args)
    if expected == "same":
        assert result is args[0]
    elif isinstance(expected, list):
        assert list(result) == expected
    else:
        assert result == expected
    assert wrapper.eval(*args) is not None and wrapper.n_f_calls == 2


@pytest.mark.parametrize("family", list(FAMILIES))
def test_from_function_with_a_capsule(family):
    wrapper = native.from_function(getattr(vorl, f"Cy{family}Vorl"), consumer.native_capsule(family))
    check_wrapper(wrapper, family)


@pytest.mark.parametrize("family", [f for f, (_, _, proto) in FAMILIES.items() if proto])
def test_from_function_with_a_ctypes_pointer(family):
    # A function pointer of the right type at the address of the consumer's function.
    address = capsule_address(consumer.native_capsule(family))
    pointer = FAMILIES[family][2](address)
    check_wrapper(native.from_function(getattr(vorl, f"Cy{family}Vorl"), pointer), family)


def test_the_source_of_a_function_stays_alive_with_its_wrappers():
    pointer = ctypes.CDLL(None).nearbyint  # an address no other test hands over
    pointer.restype, pointer.argtypes = ctypes.c_double, [ctypes.c_double]
    before = sys.getrefcount(pointer)
    wrapper = native.from_function(vorl.CyDoubleScalarVorl, pointer)
    assert sys.getrefcount(pointer) == before + 1 and wrapper(2.5) == 2.0


def test_library_functions_with_declared_types():
    libm = ctypes.CDLL(None)
    sqrt = libm.sqrt
    with pytest.raises(TypeError, match=r"ctypes function pointer CFUNCTYPE\(c_double, c_double\)"):
        native.from_function(vorl.CyDoubleScalarVorl, sqrt)  # restype is still c_int
    sqrt.restype, sqrt.argtypes = ctypes.c_double, (ctypes.c_double,)
    assert native.from_function(vorl.CyDoubleScalarVorl, sqrt)(2.25) == 1.5


@pytest.mark.parametrize("cls, function, error, text", [
    (vorl.PyDoubleScalarVorl, "DoubleScalar", TypeError, "argument 1 must be a Cy wrapper class of tarnik.vorl"),
    (vorl.DoubleScalarVorl, "DoubleScalar", TypeError, "argument 1 must be a Cy wrapper class"),
    (vorl.CyDoubleBiScalarVorl, "DoubleScalar", TypeError,
     'a native function for CyDoubleBiScalarVorl is a capsule named "DoublePair (*)(double, double)"'),
    (vorl.CyDoubleScalarVorl, 1.5, TypeError, "got an object of type <class 'float'>"),
    (vorl.CyDoubleVectorVorl, ctypes.CFUNCTYPE(ctypes.c_double)(lambda: 1.0), TypeError,
     "(ctypes, cffi and numba function pointers are not taken for this family)"),
    (vorl.CyDoubleScalarVorl, ctypes.CFUNCTYPE(ctypes.c_float, ctypes.c_double)(lambda x: x), TypeError,
     "got the ctypes function pointer"),
    (vorl.CyDoubleScalarVorl, ctypes.CFUNCTYPE(ctypes.c_double, ctypes.c_double)(), ValueError,
     "the ctypes function pointer is NULL"),
])
def test_from_function_refusals(cls, function, error, text):
    if isinstance(function, str):
        function = consumer.native_capsule(function)
    with pytest.raises(error) as raised:
        native.from_function(cls, function)
    assert text in str(raised.value)
    assert raised.traceback[-1].name == "tarnik.native.from_function"


def test_a_misnamed_capsule_is_refused():
    capsule = consumer.native_capsule("DoubleScalar", "double (*)(float)")
    with pytest.raises(TypeError, match=r"got a capsule named 'double \(\*\)\(float\)'"):
        native.from_function(vorl.CyDoubleScalarVorl, capsule)
