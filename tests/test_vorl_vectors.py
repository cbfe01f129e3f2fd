"""What the double and complex vector families have of their own: views in
and out, their element types and strides, and the ownership of views on
every road (Python callables, overrides, native functions, native callers).
The rules they share with the other families are in test_vorl_families.py."""

import gc
import sys
import weakref

import numpy as np
import pytest

from tarnik import vorl
from vorl_support import VECTOR_FAMILIES, consumer, traceback_names

DTYPES = {"DoubleVector": np.float64, "ComplexVector": np.complex128}


@pytest.fixture(params=VECTOR_FAMILIES, ids=str)
def family(request):
    return request.param


def sample(family, n=3):
    values = np.arange(1.0, n + 1.0)
    return (values + 1j * values) if DTYPES[family.name] is np.complex128 else values


def identity(x):
    return x


class TestPythonCallable:
    def test_returning_the_argument_shares_its_memory(self, family):
        array = sample(family)
        wrapper = family.classes[2](identity)
        view = wrapper(array)
        assert view.base is array and len(view) == 3
        assert [view[i] for i in range(3)] == list(array)
        view[0] = 10.0
        assert array[0] == 10.0
        assert wrapper.n_f_calls == 1

    def test_strided_arguments_keyword_and_eval(self, family):
        array = sample(family)
        wrapper = family.classes[2](identity)
        assert list(wrapper(array[::-1])) == list(array[::-1])
        assert list(wrapper(x=array)) == list(array)
        assert list(wrapper.eval(array[::2])) == list(array[::2])
        assert wrapper.n_f_calls == 3

    def test_element_values_are_python_numbers(self, family):
        item = family.classes[2](identity)(sample(family))[1]
        assert type(item) is (complex if family.name == "ComplexVector" else float)

    def test_none_in_none_out(self, family):
        seen = []
        wrapper = family.classes[2](lambda x: seen.append(x))
        assert wrapper(None) is None and seen == [None] and wrapper.n_f_calls == 1

    def test_new_array_result_is_the_base(self, family):
        results = []

        def doubling(x):
            results.append(np.asarray(x) * 2)
            return results[-1]

        view = family.classes[2](doubling)(sample(family))
        assert view.base is results[0]
        assert list(view) == list(sample(family) * 2)

    @pytest.mark.parametrize("result, message", [
        ("2d", r"^Buffer has wrong number of dimensions \(expected 1, got 2\)$"),
        ("readonly", None),
    ])
    def test_unacceptable_results_fail_after_counting(self, family, result, message):
        if result == "2d":
            result = np.zeros((2, 2), DTYPES[family.name])
        else:
            result = sample(family)
            result.flags.writeable = False
        wrapper = family.classes[2](lambda x: result)
        with pytest.raises(ValueError, match=message) as raised:
            wrapper(sample(family))
        assert wrapper.n_f_calls == 1
        names = traceback_names(raised.value)
        assert names.index(f"tarnik.vorl.{family.name}Vorl.__call__") < names.index(
            f"tarnik.vorl.Py{family.name}Vorl.eval")


def wrong_element_type(dtype):
    return np.arange(3.0, dtype=np.float32 if dtype is np.float64 else np.float64)


@pytest.mark.parametrize("make", [
    wrong_element_type,
    lambda dtype: np.zeros((2, 2), dtype),
    lambda dtype: np.frombuffer(bytes(32), dtype),
], ids=["element-type", "2d", "readonly"])
def test_arguments_that_do_not_convert_count_nothing(family, make):
    dtype = DTYPES[family.name]
    wrapper = family.classes[2](identity)
    with pytest.raises(ValueError):
        wrapper(make(dtype))
    with pytest.raises(ValueError):
        wrapper.eval(make(dtype))
    assert wrapper.n_f_calls == 0


def test_dtype_mismatch_messages():
    with pytest.raises(ValueError, match=r"^Buffer dtype mismatch, expected 'double' but got 'float'$"):
        vorl.PyDoubleVectorVorl(identity)(np.zeros(2, np.float32))
    with pytest.raises(ValueError, match=r"^Buffer dtype mismatch, expected 'double complex' but got 'double'$"):
        vorl.PyComplexVectorVorl(identity)(np.zeros(2))


def test_override_returning_its_argument_is_not_counted(family):
    class Passing(family.classes[2]):
        def eval(self, x):
            return x

    array = sample(family)
    wrapper = Passing(lambda x: 1 / 0)
    view = wrapper(array)
    assert view.base is array and wrapper.n_f_calls == 0
    view, error = consumer.family_slot0(wrapper, array)
    assert error is None and view.base is array
    assert consumer.family_slot0_missing(wrapper)[1].__class__ is UnboundLocalError
    assert wrapper.n_f_calls == 0


def test_from_f_wraps_a_wrapper_of_the_other_element_type():
    complex_py = vorl.PyComplexVectorVorl(identity)
    wrapped = consumer.family_py("DoubleVector", complex_py)
    assert type(wrapped) is vorl.PyDoubleVectorVorl and wrapped is not complex_py


class TestNativeFunctions:
    def test_new_result_array_from_a_strided_argument(self, family):
        wrapper = consumer.family_cy(family.name, "normal")
        array = sample(family)
        expected = list(np.conj(array) if family.name == "ComplexVector" else 2 * array)
        assert list(wrapper(array[::-1])) == expected[::-1]
        view, error = consumer.family_slot0(wrapper, array)
        assert error is None and list(view) == expected
        assert wrapper.n_f_calls == 2

    def test_returned_view_object_alone_keeps_the_result_alive(self):
        view = consumer.family_cy("DoubleVector", "normal")(np.arange(1.0, 4.0))
        array = weakref.ref(view.base)
        gc.collect()
        assert array() is not None and list(view) == [2.0, 4.0, 6.0]
        del view
        gc.collect()
        assert array() is None

    def test_retained_argument_comes_back(self, family):
        array = sample(family)
        view = consumer.family_cy(family.name, "same")(array)
        assert view.base is array

    def test_native_function_returning_no_view_without_an_error(self, family):
        wrapper = consumer.family_cy(family.name, "silent")
        with pytest.raises(SystemError, match="native function returned no view without setting an error"):
            wrapper(sample(family))
        view, raised = consumer.family_slot0(wrapper, sample(family))
        assert view is None and type(raised) is SystemError
        assert wrapper.n_f_calls == 2

    def test_python_callable_natively(self, family):
        wrapper = family.classes[2](identity)
        array = sample(family)
        for view, error in (consumer.family_slot0(wrapper, array), consumer.family_slot2(wrapper, 0, array),
                            consumer.family_slot2(wrapper, 1, array)):
            assert error is None and view.base is array
        view, error = consumer.family_slot0(wrapper, None)
        assert view is None and error is None
        view, error = consumer.family_slot0_missing(wrapper)
        assert view is None and type(error) is UnboundLocalError
        assert str(error) == "local variable 'x' referenced before assignment"
        assert wrapper.n_f_calls == 5


def test_repeated_calls_leak_nothing(family):
    array = sample(family)

    def fresh(x):
        return np.asarray(x) + 1

    wrappers = (family.classes[2](identity), family.classes[2](fresh), consumer.family_cy(family.name, "normal"),
                consumer.family_cy(family.name, "same"))

    def exercise(times):
        for _ in range(times):
            for wrapper in wrappers:
                wrapper(array)
                wrapper.eval(array)
                consumer.family_slot0(wrapper, array)

    exercise(2000)  # warm the interpreter's and NumPy's caches
    gc.collect()
    counts = [sys.getrefcount(array)] + [sys.getrefcount(f) for f in (identity, fresh)]
    blocks = sys.getallocatedblocks()
    exercise(2000)
    gc.collect()
    assert [sys.getrefcount(array)] + [sys.getrefcount(f) for f in (identity, fresh)] == counts
    assert sys.getallocatedblocks() - blocks < 1000  # a leak per call would be 24000
