"""The double and complex vector families: views in and out, ownership of
views on every road, counting, overrides and errors."""

import gc
import sys
import traceback
import weakref

import numpy as np
import pytest

import tarnik._consumer as consumer
from tarnik import vorl

FAMILIES = {
    "double": (vorl.DoubleVectorVorl, vorl.CyDoubleVectorVorl, vorl.PyDoubleVectorVorl, np.float64, False),
    "complex": (vorl.ComplexVectorVorl, vorl.CyComplexVectorVorl, vorl.PyComplexVectorVorl, np.complex128, True),
}


@pytest.fixture(params=list(FAMILIES))
def family(request):
    return FAMILIES[request.param]


def sample(dtype, n=3):
    values = np.arange(1.0, n + 1.0)
    return (values + 1j * values).astype(dtype) if dtype is np.complex128 else values.astype(dtype)


def identity(x):
    return x


def tb_names(error):
    return [frame.name for frame in traceback.extract_tb(error.__traceback__)]


class TestPythonCallable:
    def test_returning_the_argument_shares_its_memory(self, family):
        _, _, py_class, dtype, _ = family
        array = sample(dtype)
        wrapper = py_class(identity)
        view = wrapper(array)
        assert view.base is array and len(view) == 3
        assert [view[i] for i in range(3)] == list(array)
        view[0] = 10.0
        assert array[0] == 10.0
        assert wrapper.n_f_calls == 1

    def test_reversed_argument_keyword_and_eval(self, family):
        _, _, py_class, dtype, _ = family
        array = sample(dtype)
        wrapper = py_class(identity)
        assert list(wrapper(array[::-1])) == list(array[::-1])
        assert list(wrapper(x=array)) == list(array)
        assert list(wrapper.eval(array[::2])) == list(array[::2])
        assert wrapper.n_f_calls == 3
        with pytest.raises(TypeError, match=r"^__call__\(\) takes exactly 1 positional argument \(2 given\)$"):
            wrapper(array, array)
        with pytest.raises(TypeError, match="takes no keyword arguments"):
            wrapper.eval(x=array)
        assert wrapper.n_f_calls == 3

    def test_element_values_are_python_numbers(self, family):
        _, _, py_class, dtype, is_complex = family
        item = py_class(identity)(sample(dtype))[1]
        assert type(item) is (complex if is_complex else float)

    def test_none_in_none_out(self, family):
        seen = []
        wrapper = family[2](lambda x: seen.append(x))
        assert wrapper(None) is None and seen == [None] and wrapper.n_f_calls == 1

    def test_new_array_result_is_the_base(self, family):
        results = []

        def doubling(x):
            results.append(np.asarray(x) * 2)
            return results[-1]

        view = family[2](doubling)(sample(family[3]))
        assert view.base is results[0]
        assert list(view) == list(sample(family[3]) * 2)

    @pytest.mark.parametrize("result, error, message", [
        ([1.0, 2.0], TypeError, None),
        ("2d", ValueError, r"^Buffer has wrong number of dimensions \(expected 1, got 2\)$"),
        ("readonly", ValueError, None),
    ])
    def test_unacceptable_results_fail_after_counting(self, family, result, error, message):
        _, _, py_class, dtype, _ = family
        if result == "2d":
            result = np.zeros((2, 2), dtype)
        elif result == "readonly":
            result = sample(dtype)
            result.flags.writeable = False
        wrapper = py_class(lambda x: result)
        with pytest.raises(error, match=message) as raised:
            wrapper(sample(dtype))
        assert wrapper.n_f_calls == 1
        names = tb_names(raised.value)
        assert names.index(f"tarnik.vorl.{family[0].__name__}.__call__") < names.index(
            f"tarnik.vorl.{py_class.__name__}.eval")

    def test_callable_none_is_not_callable(self, family):
        wrapper = family[2](None)
        with pytest.raises(TypeError, match="not callable"):
            wrapper(sample(family[3]))
        assert wrapper.n_f_calls == 1


def wrong_element_type(dtype):
    return sample(np.float32 if dtype is np.float64 else np.float64)


@pytest.mark.parametrize("make, error", [
    (wrong_element_type, ValueError),
    (lambda dtype: np.zeros((2, 2), dtype), ValueError),
    (lambda dtype: [1.0, 2.0], TypeError),
    (lambda dtype: np.frombuffer(bytes(32), dtype), ValueError),
])
def test_arguments_that_do_not_convert_count_nothing(family, make, error):
    _, _, py_class, dtype, _ = family
    wrapper = py_class(identity)
    with pytest.raises(error):
        wrapper(make(dtype))
    with pytest.raises(error):
        wrapper.eval(make(dtype))
    assert wrapper.n_f_calls == 0


def test_dtype_mismatch_messages():
    with pytest.raises(ValueError, match=r"^Buffer dtype mismatch, expected 'double' but got 'float'$"):
        vorl.PyDoubleVectorVorl(identity)(np.zeros(2, np.float32))
    with pytest.raises(ValueError, match=r"^Buffer dtype mismatch, expected 'double complex' but got 'double'$"):
        vorl.PyComplexVectorVorl(identity)(np.zeros(2))


def test_abstract_base(family):
    base, _, _, dtype, _ = family
    with pytest.raises(NotImplementedError):
        base()(sample(dtype))
    with pytest.raises(TypeError):
        base()([1.0])  # the conversion comes first
    view, error = consumer.vector_slot(base(), sample(dtype), 0)
    assert view is None and type(error) is NotImplementedError


def test_override_returning_its_argument_is_not_counted(family):
    _, _, py_class, dtype, _ = family

    class Passing(py_class):
        def eval(self, x):
            return x

    array = sample(dtype)
    wrapper = Passing(lambda x: 1 / 0)
    view = wrapper(array)
    assert view.base is array and wrapper.n_f_calls == 0
    view, error = consumer.vector_slot(wrapper, array, 0)
    assert error is None and view.base is array
    assert consumer.vector_slot(wrapper, "empty", 0)[1].__class__ is UnboundLocalError
    assert wrapper.n_f_calls == 0


def test_from_f_of_the_python_variant():
    double_py = vorl.PyDoubleVectorVorl(identity)
    complex_py = vorl.PyComplexVectorVorl(identity)
    for existing in (vorl.DoubleVectorVorl(), consumer.cy_vector("same", False), double_py):
        assert consumer.py_vector(existing, False) is existing
    wrapped = consumer.py_vector(complex_py, False)
    assert type(wrapped) is vorl.PyDoubleVectorVorl and wrapped is not complex_py
    assert consumer.py_vector(None, True).n_f_calls == 0


class TestNativeFunctions:
    def test_new_result_array(self, family):
        _, cy_class, _, dtype, is_complex = family
        wrapper = consumer.cy_vector("new", is_complex)
        assert type(wrapper) is cy_class
        array = sample(dtype)
        expected = list(np.conj(array) if is_complex else 2 * array)
        assert list(wrapper(array[::-1])) == expected[::-1]
        view, error = consumer.vector_slot(wrapper, array, 0)
        assert error is None and list(view) == expected
        assert wrapper.n_f_calls == 2

    def test_returned_view_object_alone_keeps_the_result_alive(self):
        view = consumer.cy_vector("new", False)(sample(np.float64))
        array = weakref.ref(view.base)
        gc.collect()
        assert array() is not None and list(view) == [2.0, 4.0, 6.0]
        del view
        gc.collect()
        assert array() is None

    def test_retained_argument_comes_back(self, family):
        array = sample(family[3])
        view = consumer.cy_vector("same", family[4])(array)
        assert view.base is array

    @pytest.mark.parametrize("name, error, message, counted", [
        ("fail", ValueError, "native vector failure", 1),
        ("silent", SystemError, "native function returned no view without setting an error", 1),
        ("null", ValueError, "has no native function to call", 0),
    ])
    def test_failures(self, family, name, error, message, counted):
        wrapper = consumer.cy_vector(name, family[4])
        with pytest.raises(error, match=message):
            wrapper(sample(family[3]))
        view, raised = consumer.vector_slot(wrapper, sample(family[3]), 0)
        assert view is None and type(raised) is error
        assert wrapper.n_f_calls == 2 * counted

    def test_python_callable_natively(self, family):
        _, _, py_class, dtype, _ = family
        wrapper = py_class(identity)
        array = sample(dtype)
        for slot in (0, 2, 3):
            view, error = consumer.vector_slot(wrapper, array, slot)
            assert error is None and view.base is array
        view, error = consumer.vector_slot(wrapper, None, 0)
        assert view is None and error is None
        view, error = consumer.vector_slot(wrapper, "empty", 0)
        assert view is None and type(error) is UnboundLocalError
        assert str(error) == "local variable 'x' referenced before assignment"
        assert wrapper.n_f_calls == 5


def test_repeated_calls_leak_nothing(family):
    _, _, py_class, dtype, is_complex = family
    array = sample(dtype)

    def fresh(x):
        return np.asarray(x) + 1

    wrappers = (py_class(identity), py_class(fresh), consumer.cy_vector("new", is_complex),
                consumer.cy_vector("same", is_complex))
    def exercise(times):
        for _ in range(times):
            for wrapper in wrappers:
                wrapper(array)
                wrapper.eval(array)
                consumer.vector_slot(wrapper, array, 0)

    exercise(2000)  # warm the interpreter's and NumPy's caches
    gc.collect()
    counts = [sys.getrefcount(array)] + [sys.getrefcount(f) for f in (identity, fresh)]
    blocks = sys.getallocatedblocks()
    exercise(2000)
    gc.collect()
    assert [sys.getrefcount(array)] + [sys.getrefcount(f) for f in (identity, fresh)] == counts
    assert sys.getallocatedblocks() - blocks < 1000  # a leak per call would be 24000
