"""Native functions of the numerical ecosystem in and out of tarnik.native:
from_function's forms (SciPy's capsule spelling, scipy.LowLevelCallable,
ctypes with list argtypes, cffi, numba, integer addresses with a signature,
subclasses of the Cy classes), the refusal of Python-function callbacks,
and wrappers handed to SciPy as low-level callables."""

import ctypes
import gc
import math
import textwrap
from types import SimpleNamespace

import numpy as np
import pytest

import tarnik.native as native
import tarnik.vorl as vorl
from ecosystem_support import need
from moxen_support import capsule_address, capsule_name
from support import consumer, traceback_names


@pytest.fixture(scope="module")
def scipy():
    need("scipy")
    import scipy.integrate

    return scipy


@pytest.fixture(scope="module")
def numba():
    return need("numba")


@pytest.fixture(scope="module")
def ffi():
    return need("cffi").FFI()


class Pair(ctypes.Structure):
    _fields_ = [("first", ctypes.c_double), ("second", ctypes.c_double)]


class Quad(ctypes.Structure):
    _fields_ = [("first", Pair), ("second", Pair)]


# family: (arguments, expected result, our capsule name, SciPy's spelling)
FAMILIES = {
    "DoubleScalar": ((3.0,), 9.0, "double (*)(double)", "double (double)"),
    "DoubleBiScalar": ((3.0, 1.0), (4.0, 2.0), "DoublePair (*)(double, double)", "DoublePair (double, double)"),
    "ComplexScalar": ((1 + 2j,), 2 + 4j, "Py_complex (*)(Py_complex)", "Py_complex (Py_complex)"),
    "ComplexBiScalar": ((1j, 2.0), (2 + 0j, 1j), "ComplexPair (*)(Py_complex, Py_complex)",
                        "ComplexPair (Py_complex, Py_complex)"),
    "DoubleVector": ((np.arange(3.0),), [0.0, 1.0, 2.0], "SliceView (*)(SliceView)", "SliceView (SliceView)"),
    "ComplexVector": ((np.array([1j]),), [1j], "SliceView (*)(SliceView)", "SliceView (SliceView)"),
    "NdArray": ((np.ones(2),), "same", "PyObject *(*)(PyObject *)", "PyObject * (PyObject *)"),
}


def cy(family):
    return getattr(vorl, f"Cy{family}Vorl")


def check(wrapper, family, cls=None):
    args, expected, _, _ = FAMILIES[family]
    assert type(wrapper) is (cls or cy(family))
    result = wrapper(*args)
    if expected == "same":
        assert result is args[0]
    elif isinstance(expected, list):
        assert list(result) == expected
    else:
        assert result == expected
    assert wrapper.n_f_calls == 1


def refused(cls, function, error=TypeError, **keywords):
    with pytest.raises(error) as raised:
        native.from_function(cls, function, **keywords)
    assert traceback_names(raised.value)[-1] == "tarnik.native.from_function"
    return str(raised.value)


def address_of(family):
    return capsule_address(consumer.native_capsule(family))


# ---- capsules, integer addresses, subclasses -----------------------------------------------

@pytest.mark.parametrize("family", list(FAMILIES))
def test_both_spellings_of_the_capsule_name(family):
    for name in FAMILIES[family][2:]:
        check(native.from_function(cy(family), consumer.native_capsule(family, name)), family)


@pytest.mark.parametrize("family", list(FAMILIES))
def test_an_integer_address_with_its_signature(family):
    for name in FAMILIES[family][2:]:
        check(native.from_function(cy(family), address_of(family), signature=name), family)


@pytest.mark.parametrize("function, keywords, error, text", [
    (1234, {}, TypeError, 'an integer address needs signature="double (double)"'),
    (1234, {"signature": "float (float)"}, TypeError,
     "the function of CyDoubleScalarVorl has the signature \"double (double)\" (or \"double (*)(double)\"), "
     "not 'float (float)'"),
    (1234, {"signature": b"double (double)"}, TypeError, "signature must be a str, not bytes"),
    (1234.0, {"signature": "double (double)"}, TypeError, "signature= goes with an integer address only"),
    (True, {"signature": "double (double)"}, TypeError, "signature= goes with an integer address only"),
    (0, {"signature": "double (double)"}, ValueError, "0 is not an address"),
    (-8, {"signature": "double (double)"}, ValueError, "-8 is not an address"),
    (2**64, {"signature": "double (double)"}, ValueError, "18446744073709551616 is not an address"),
    ("capsule", {"signature": "double (double)"}, TypeError, "signature= goes with an integer address only"),
    (1234, {"sig": "double (double)"}, TypeError, "from_function() got an unexpected keyword argument 'sig'"),
])
def test_integer_address_refusals(function, keywords, error, text):
    if function == "capsule":
        function = consumer.native_capsule("DoubleScalar")
    assert text in refused(vorl.CyDoubleScalarVorl, function, error, **keywords)


def test_addresses_as_numpy_integers_and_no_signature_as_none():
    address = address_of("DoubleScalar")
    assert native.from_function(vorl.CyDoubleScalarVorl, np.uint64(address), signature="double (double)")(2.0) == 4.0
    assert native.from_function(vorl.CyDoubleScalarVorl, consumer.native_capsule("DoubleScalar"),
                                signature=None)(2.0) == 4.0


def test_positional_only_surface():
    with pytest.raises(TypeError, match=r"takes exactly 2 positional arguments \(1 given\)"):
        native.from_function(vorl.CyDoubleScalarVorl)
    with pytest.raises(TypeError, match="unexpected keyword argument 'function'"):
        native.from_function(vorl.CyDoubleScalarVorl, 1, function=consumer.native_capsule("DoubleScalar"))


@pytest.mark.parametrize("family", list(FAMILIES))
def test_a_subclass_gets_an_instance_of_its_own(family):
    initialised = []

    class Sub(cy(family)):
        def __init__(self, *args):
            initialised.append(args)

        def eval(self, *args):
            return super().eval(*args)

    wrapper = native.from_function(Sub, consumer.native_capsule(family))
    assert not initialised and wrapper.n_f_calls == 0
    check(wrapper, family, Sub)  # the override's super().eval is the one count


def test_a_subclass_override_holds_for_native_callers():
    class Shifted(vorl.CyDoubleScalarVorl):
        def eval(self, x):
            return super().eval(x) + 1.0

    wrapper = native.from_function(Shifted, consumer.native_capsule("DoubleScalar"))
    assert consumer.family_slot0(wrapper, 3.0) == (10.0, None) and wrapper.n_f_calls == 1


@pytest.mark.parametrize("cls", [vorl.PyDoubleScalarVorl, vorl.DoubleScalarVorl, vorl.TrackedVorl,
                                 type("PySub", (vorl.PyDoubleScalarVorl,), {}), int, "not a class"])
def test_classes_that_are_no_cy_class_are_refused(cls):
    text = refused(cls, consumer.native_capsule("DoubleScalar"))
    assert "argument 1 must be a Cy wrapper class of tarnik.vorl" in text and "or a subclass of one" in text


# ---- ctypes ------------------------------------------------------------------------------------

def test_library_functions_with_list_argtypes():
    libm = ctypes.CDLL(None)
    sqrt, hypot = libm.sqrt, libm.hypot
    sqrt.restype, sqrt.argtypes = ctypes.c_double, [ctypes.c_double]
    assert native.from_function(vorl.CyDoubleScalarVorl, sqrt)(2.25) == 1.5
    hypot.restype, hypot.argtypes = ctypes.c_double, [ctypes.c_double, ctypes.c_double]
    assert "got the ctypes function pointer" in refused(vorl.CyDoubleScalarVorl, hypot)


def test_a_pointer_from_an_address_with_its_declaration_changed():
    pointer = ctypes.CFUNCTYPE(ctypes.c_double, ctypes.c_double)(address_of("DoubleScalar"))
    pointer.argtypes = [ctypes.c_float]  # what the caller now says the function takes
    assert "got the ctypes function pointer" in refused(vorl.CyDoubleScalarVorl, pointer)
    pointer.argtypes = [ctypes.c_double]
    assert native.from_function(vorl.CyDoubleScalarVorl, pointer)(3.0) == 9.0


PROTOTYPES = {
    "DoubleScalar": ctypes.CFUNCTYPE(ctypes.c_double, ctypes.c_double),
    "DoubleBiScalar": ctypes.CFUNCTYPE(Pair, ctypes.c_double, ctypes.c_double),
    "ComplexScalar": ctypes.CFUNCTYPE(Pair, Pair),
    "ComplexBiScalar": ctypes.CFUNCTYPE(Quad, Pair, Pair),
    "NdArray": ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object),
}


@pytest.mark.parametrize("family", ["DoubleScalar", "NdArray"])  # ctypes returns no structures from Python
def test_callbacks_of_python_functions_are_refused(family):
    callback = PROTOTYPES[family](lambda *a: None)
    cast = ctypes.cast(callback, PROTOTYPES[family])
    for function in callback, cast:
        text = refused(cy(family), function)
        assert "is a ctypes callback of a Python function" in text
        assert f"wrap the Python function in Py{family}Vorl instead" in text


# Each body crashed the interpreter (or returned an unrelated object) before
# the callbacks' failures were refused and their prototypes read from their
# types: run in a child so a regression fails the test, not the suite.
FAULTS = {
    "a raising callback": """
        def f(x):
            raise ValueError("lost")
        callback = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object)(f)
        try:
            w = native.from_function(vorl.CyNdArrayVorl, callback)
        except TypeError as error:
            assert "ctypes callback of a Python function" in str(error), error
        else:
            print(w(np.ones(3)))
    """,
    "a raising double callback": """
        def f(x):
            raise ValueError("lost")
        callback = ctypes.CFUNCTYPE(ctypes.c_double, ctypes.c_double)(f)
        try:
            w = native.from_function(vorl.CyDoubleScalarVorl, callback)
        except TypeError as error:
            assert "ctypes callback of a Python function" in str(error), error
        else:
            raise AssertionError(f"a failure became {w(1.0)}")
    """,
    "a callback with its restype changed": """
        callback = ctypes.PYFUNCTYPE(ctypes.c_size_t, ctypes.py_object)(lambda x: 8)
        callback.restype = ctypes.py_object
        try:
            w = native.from_function(vorl.CyNdArrayVorl, callback)
        except TypeError as error:
            assert "got the ctypes function pointer" in str(error), error
        else:
            print(w(np.ones(3)))
    """,
}


@pytest.mark.parametrize("fault", list(FAULTS))
def test_ctypes_faults_in_a_child(python_run, fault):
    done = python_run("import ctypes\nimport numpy as np\nimport tarnik.native as native\n"
                      "import tarnik.vorl as vorl\n" + textwrap.dedent(FAULTS[fault]))
    assert done.returncode == 0, done.stderr
    assert "Exception ignored" not in done.stderr


def test_a_callback_is_judged_on_its_fixed_prototype():
    # The instance's types say "double (double)", the thunk was made for float.
    callback = ctypes.CFUNCTYPE(ctypes.c_float, ctypes.c_double)(lambda x: x)
    callback.restype = ctypes.c_double
    assert "got the ctypes function pointer" in refused(vorl.CyDoubleScalarVorl, callback)


def test_probing_passes_memory_errors_on(python_run):
    # One failed allocation at every point of the probing of objects that are
    # no native function: the refusal or MemoryError, nothing else.
    pytest.importorskip("_testcapi")
    done = python_run("""
        import ctypes, gc, sys
        import _testcapi
        import tarnik.native as native, tarnik.vorl as vorl
        extra = []
        try:
            import cffi
            extra.append(cffi.FFI().cast("float(*)(float)", 1234))
        except ImportError:
            pass
        candidates = [object(), ctypes.CFUNCTYPE(ctypes.c_float, ctypes.c_double)(1234),
                      ctypes.CFUNCTYPE(ctypes.c_double, ctypes.c_double)(lambda x: x), *extra]
        for function in candidates:
            outcomes, start, clean = set(), 0, 0
            while clean < 20:  # past the last allocation point
                gc.collect()
                try:
                    _testcapi.set_nomemory(start, start + 1)
                    try:
                        native.from_function(vorl.CyDoubleScalarVorl, function)
                    finally:
                        _testcapi.remove_mem_hooks()
                except (TypeError, MemoryError) as error:
                    outcome = type(error).__name__
                else:
                    raise AssertionError(f"{start}: accepted")
                outcomes.add(outcome)
                clean = clean + 1 if outcome == "TypeError" else 0
                start += 1
            assert outcomes == {"TypeError", "MemoryError"}, (function, outcomes)
        print("ok")
    """)
    assert done.returncode == 0 and done.stdout.strip() == "ok", done.stderr


def test_nothing_of_the_ecosystem_is_imported(python_run):
    done = python_run("""
        import ctypes, sys
        import tarnik_consumer as consumer
        import tarnik.native as native, tarnik.vorl as vorl
        from moxen_support import capsule_address
        capsule = consumer.native_capsule("DoubleScalar")
        native.from_function(vorl.CyDoubleScalarVorl, capsule)
        native.from_function(vorl.CyDoubleScalarVorl, ctypes.CFUNCTYPE(ctypes.c_double, ctypes.c_double)(
            capsule_address(capsule)))
        w = native.from_function(vorl.CyDoubleScalarVorl, capsule_address(capsule), signature="double (double)")
        for function in object(), 1.5, ctypes.c_double(1.0):
            try:
                native.from_function(vorl.CyDoubleScalarVorl, function)
            except TypeError:
                pass
        native.low_level_callable(w), native.function_capsule(w)
        print(sorted(m for m in ("scipy", "numba", "cffi", "_cffi_backend", "llvmlite") if m in sys.modules))
    """)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "[]"


# ---- numba -------------------------------------------------------------------------------------

def test_a_numba_cfunc(numba):
    @numba.cfunc("float64(float64)")
    def cube(x):
        return x * x * x

    for function, keywords in ((cube, {}), (cube.ctypes, {}), (cube.address, {"signature": "double (double)"})):
        wrapper = native.from_function(vorl.CyDoubleScalarVorl, function, **keywords)
        assert wrapper(2.0) == 8.0 and wrapper.n_f_calls == 1


def test_a_numba_cfunc_stays_alive_with_its_wrappers(numba):
    wrapper = native.from_function(vorl.CyDoubleScalarVorl, numba.cfunc("float64(float64)")(lambda x: x + 0.5))
    gc.collect()
    assert wrapper(1.0) == 1.5


def test_numba_cfuncs_of_other_types_are_refused(numba):
    single = numba.cfunc("float32(float32)")(lambda x: x)
    assert "got the numba cfunc" in refused(vorl.CyDoubleScalarVorl, single)
    double = numba.cfunc("float64(float64)")(lambda x: x)
    assert "got the numba cfunc" in refused(vorl.CyDoubleBiScalarVorl, double)
    assert "got the cffi object <cdata 'void *'" in refused(vorl.CyDoubleScalarVorl, double.cffi)


# ---- cffi --------------------------------------------------------------------------------------

@pytest.fixture(scope="module")
def structures(ffi):
    ffi.cdef("""
        typedef struct { double first, second; } pair;
        typedef struct { pair first, second; } quad;
        typedef struct { double first; float second; } padded;
        typedef struct { double a, b, c; } triple;
    """)
    return {"DoubleScalar": "double(*)(double)", "DoubleBiScalar": "pair(*)(double, double)",
            "ComplexScalar": "pair(*)(pair)", "ComplexBiScalar": "quad(*)(pair, pair)"}


@pytest.mark.parametrize("family", ["DoubleScalar", "DoubleBiScalar", "ComplexScalar", "ComplexBiScalar"])
def test_cffi_function_pointers(ffi, structures, family):
    check(native.from_function(cy(family), ffi.cast(structures[family], address_of(family))), family)


def test_cffi_library_functions(ffi):
    ffi.cdef("double fabs(double);")
    assert native.from_function(vorl.CyDoubleScalarVorl, ffi.addressof(ffi.dlopen(None), "fabs"))(-2.5) == 2.5


@pytest.mark.parametrize("family, ctype", [
    ("DoubleScalar", "float(*)(double)"),
    ("DoubleScalar", "double(*)(double, double)"),
    ("DoubleScalar", "double(*)(double, ...)"),
    ("DoubleScalar", "double *"),
    ("DoubleBiScalar", "padded(*)(double, double)"),
    ("DoubleBiScalar", "triple(*)(double, double)"),
    ("ComplexBiScalar", "pair(*)(pair, pair)"),
    ("NdArray", "void *(*)(void *)"),
    ("DoubleVector", "double(*)(double)"),
])
def test_cffi_pointers_of_other_types_are_refused(ffi, structures, family, ctype):
    assert "got the cffi object" in refused(cy(family), ffi.cast(ctype, 1234))


def test_cffi_callbacks_are_refused(ffi):
    callback = ffi.callback("double(double)", lambda x: x)
    text = refused(vorl.CyDoubleScalarVorl, callback)
    assert "is a cffi callback of a Python function" in text and "PyDoubleScalarVorl" in text


@pytest.mark.parametrize("offset, bitshift", [(2**70, -1), (8, 2**70)])
def test_cffi_field_numbers_out_of_range_are_raised(ffi, structures, monkeypatch, offset, bitshift):
    # cffi's own types never report such a field; a backend that does gets
    # its OverflowError raised, not a wrapper made with an error pending.
    import _cffi_backend

    def pair(second_offset, second_shift):
        fields = [SimpleNamespace(type=ffi.typeof("double"), offset=o, bitshift=b)
                  for o, b in [(0, -1), (second_offset, second_shift)]]
        return SimpleNamespace(kind="struct", fields=list(zip(["first", "second"], fields)))

    function = SimpleNamespace(kind="function", ellipsis=False, result=pair(8, -1), args=(pair(offset, bitshift),))
    monkeypatch.setattr(_cffi_backend, "typeof", lambda pointer: function)
    monkeypatch.setattr(_cffi_backend, "sizeof", lambda ctype: 16)
    with pytest.raises(OverflowError):
        native.from_function(cy("ComplexScalar"), ffi.cast(structures["ComplexScalar"], 1234))


# ---- scipy.LowLevelCallable in -------------------------------------------------------------

def test_low_level_callables_in(scipy):
    LowLevelCallable = scipy.LowLevelCallable
    capsule = consumer.native_capsule("DoubleScalar", "double (double)")
    pointer = ctypes.CFUNCTYPE(ctypes.c_double, ctypes.c_double)(capsule_address(capsule))
    for function in LowLevelCallable(capsule), LowLevelCallable(pointer):
        assert native.from_function(vorl.CyDoubleScalarVorl, function)(3.0) == 9.0
    pair = consumer.native_capsule("DoubleBiScalar", "DoublePair (double, double)")
    assert native.from_function(vorl.CyDoubleBiScalarVorl, LowLevelCallable(pair))(3.0, 1.0) == (4.0, 2.0)


def test_low_level_callables_of_other_signatures_are_refused(scipy):
    LowLevelCallable = scipy.LowLevelCallable
    with_data = native.low_level_callable(vorl.PyDoubleScalarVorl(abs))
    text = refused(vorl.CyDoubleScalarVorl, LowLevelCallable(with_data))
    assert "got a scipy.LowLevelCallable of a capsule named 'double (double, void *)'" in text
    pointer = ctypes.CFUNCTYPE(ctypes.c_double, ctypes.c_int)(address_of("DoubleScalar"))
    assert "named 'double (int)'" in refused(vorl.CyDoubleScalarVorl, LowLevelCallable(pointer))


# ---- wrappers out --------------------------------------------------------------------------

def integrate(scipy, wrapper, a=0.0, b=1.0):
    value, _, info = scipy.integrate.quad(scipy.LowLevelCallable(native.low_level_callable(wrapper)), a, b,
                                          full_output=1)
    return value, info["neval"]


def test_quad_over_a_counted_native_wrapper(scipy):
    square = native.from_function(vorl.CyDoubleScalarVorl, consumer.native_capsule("DoubleScalar"))
    value, evaluations = integrate(scipy, square)
    assert value == pytest.approx(1 / 3, rel=1e-14)
    assert evaluations == square.n_f_calls == 21  # one Gauss-Kronrod rule of 21 points
    assert (value, evaluations) == integrate(scipy, vorl.PyDoubleScalarVorl(lambda x: x * x))


def test_quad_honours_overrides_and_python_wrappers(scipy):
    class Doubled(vorl.CyDoubleScalarVorl):
        def eval(self, x):
            return 2.0 * super().eval(x)

    doubled = native.from_function(Doubled, consumer.native_capsule("DoubleScalar"))
    value, evaluations = integrate(scipy, doubled)
    assert value == pytest.approx(2 / 3, rel=1e-14) and doubled.n_f_calls == evaluations
    sine = vorl.PyDoubleScalarVorl(math.sin)
    value, evaluations = integrate(scipy, sine, 0.0, math.pi)
    assert value == pytest.approx(2.0, rel=1e-14) and sine.n_f_calls == evaluations


def test_a_failure_reaches_quads_caller(scipy):
    calls = []

    def f(x):
        calls.append(x)
        if len(calls) == 3:
            raise ZeroDivisionError("third")
        return x

    wrapper = vorl.PyDoubleScalarVorl(f)
    # SciPy passes it on itself, or the interpreter finds it pending when
    # quad returns (a SystemError caused by it).
    with pytest.raises((ZeroDivisionError, SystemError)) as raised:
        integrate(scipy, wrapper)
    assert "third" in str(raised.value) or isinstance(raised.value.__cause__, ZeroDivisionError)
    assert len(calls) == wrapper.n_f_calls == 3  # nothing evaluated after the failure


def test_the_capsule_keeps_its_wrapper(scipy):
    capsule = native.low_level_callable(vorl.PyDoubleScalarVorl(lambda x: 1.0))
    gc.collect()
    assert scipy.integrate.quad(scipy.LowLevelCallable(capsule), 0.0, 2.0)[0] == 2.0


def test_the_trampoline_as_native_code_calls_it():
    wrapper = native.from_function(vorl.CyDoubleScalarVorl, consumer.native_capsule("DoubleScalar"))
    capsule = native.low_level_callable(wrapper)
    assert capsule_name(capsule) == "double (double, void *)"
    context = ctypes.pythonapi.PyCapsule_GetContext
    context.restype, context.argtypes = ctypes.c_void_p, [ctypes.py_object]
    assert context(capsule) == id(wrapper)
    # CFUNCTYPE calls release the GIL, so the trampoline takes it; PYFUNCTYPE
    # calls keep it.
    for prototype in ctypes.CFUNCTYPE, ctypes.PYFUNCTYPE:
        trampoline = prototype(ctypes.c_double, ctypes.c_double, ctypes.c_void_p)(capsule_address(capsule))
        assert trampoline(3.0, id(wrapper)) == 9.0
    assert wrapper.n_f_calls == 2


@pytest.mark.parametrize("wrapper", [vorl.PyDoubleBiScalarVorl(abs), vorl.CyNdArrayVorl.__new__(vorl.CyNdArrayVorl),
                                     abs, None])
def test_low_level_callable_takes_double_scalar_wrappers(wrapper):
    with pytest.raises(TypeError, match="low_level_callable\\(\\) takes a DoubleScalarVorl wrapper") as raised:
        native.low_level_callable(wrapper)
    assert traceback_names(raised.value)[-1] == "tarnik.native.low_level_callable"


@pytest.mark.parametrize("family", list(FAMILIES))
def test_function_capsules_read_back_uncounted(family):
    wrapper = native.from_function(cy(family), consumer.native_capsule(family))
    capsule = native.function_capsule(wrapper)
    assert capsule_name(capsule) == FAMILIES[family][3]
    assert capsule_address(capsule) == address_of(family)
    check(native.from_function(cy(family), capsule), family)
    assert wrapper.n_f_calls == 0


def test_a_function_capsule_for_scipy(scipy):
    wrapper = native.from_function(vorl.CyDoubleScalarVorl, consumer.native_capsule("DoubleScalar"))
    value = scipy.integrate.quad(scipy.LowLevelCallable(native.function_capsule(wrapper)), 0.0, 1.0)[0]
    assert value == pytest.approx(1 / 3, rel=1e-14) and wrapper.n_f_calls == 0


def test_function_capsule_refusals():
    class Sub(vorl.CyDoubleScalarVorl):
        pass

    for wrapper in native.from_function(Sub, consumer.native_capsule("DoubleScalar")), vorl.PyDoubleScalarVorl(abs), 1.0:
        with pytest.raises(TypeError, match=r"function_capsule\(\) takes an instance of a Cy class") as raised:
            native.function_capsule(wrapper)
        assert traceback_names(raised.value)[-1] == "tarnik.native.function_capsule"
    with pytest.raises(ValueError, match="has no native function"):
        native.function_capsule(vorl.CyDoubleScalarVorl.__new__(vorl.CyDoubleScalarVorl))
