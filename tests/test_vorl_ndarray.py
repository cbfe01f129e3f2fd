"""The array family's own rules: the argument check, numpy.asarray(f(x),
dtype=float64) with the global `np` looked up at every evaluation, the
array check of override results, and Cy results passed on unchecked.  The
rules it shares with the other families are in test_vorl_families.py."""

import builtins
import types

import numpy as np
import pytest

from tarnik import vorl
from tarnik.vorl import CyNdArrayVorl, NdArrayVorl, PyNdArrayVorl
from vorl_support import consumer, traceback_names


class ArraySub(np.ndarray):
    pass


def plus_one(x):
    return x + 1


class TestConversionOfTheResult:
    @pytest.mark.parametrize("argument, f, expected", [
        (np.array([1.0, 2.0]), plus_one, [2.0, 3.0]),
        (np.array([1, 2], dtype=np.int64), plus_one, [2.0, 3.0]),
        (np.array([1.0]), lambda x: [1, 2], [1.0, 2.0]),
        (np.array([1.0]), lambda x: 3.0, 3.0),
        (None, lambda x: None, np.nan),
    ])
    def test_results_become_float64_arrays(self, argument, f, expected):
        wrapper = PyNdArrayVorl(f)
        result = wrapper(argument)
        assert type(result) is np.ndarray and result.dtype == np.float64
        assert result.shape == np.shape(expected)
        np.testing.assert_array_equal(result, expected)
        assert wrapper.n_f_calls == 1

    def test_callable_gets_x_itself_and_a_float64_result_is_not_copied(self):
        seen = []
        wrapper = PyNdArrayVorl(lambda x: seen.append(x) or x)
        array, sub = np.array([1.0, 2.0]), np.zeros(1).view(ArraySub)
        assert wrapper(array) is array and wrapper.eval(array) is array
        assert type(wrapper(sub)) is np.ndarray  # asarray drops the subclass
        assert wrapper(None).shape == ()
        assert [x is y for x, y in zip(seen, [array, array, sub, None])] == [True] * 4

    def test_result_numpy_cannot_convert_counts(self):
        wrapper = PyNdArrayVorl(lambda x: ["not", "numbers"])
        with pytest.raises(ValueError):
            wrapper(np.zeros(1))
        assert wrapper.n_f_calls == 1


class TestArgumentCheck:
    @pytest.mark.parametrize("call", [
        lambda w, x: w(x), lambda w, x: w(x=x), lambda w, x: w.eval(x)], ids=["call", "keyword", "eval"])
    @pytest.mark.parametrize("argument, type_name", [([1.0], "list"), (1.0, "float"), (np.float64(1), "numpy.float64"),
                                                     (memoryview(b"ab"), "memoryview")])
    def test_non_arrays_are_refused_before_counting(self, call, argument, type_name):
        for wrapper in (PyNdArrayVorl(plus_one), consumer.family_cy("NdArray", "normal")):
            with pytest.raises(TypeError) as error:
                call(wrapper, argument)
            assert str(error.value) == (
                f"Argument 'x' has incorrect type (expected numpy.ndarray, got {type_name})")
            assert wrapper.n_f_calls == 0

    def test_abstract_base_checks_the_argument_first(self):
        with pytest.raises(TypeError, match=r"^Argument 'x' has incorrect type"):
            NdArrayVorl()([1.0])
        with pytest.raises(NotImplementedError):
            NdArrayVorl()(np.zeros(1))

    def test_array_subclasses_and_none_pass(self):
        wrapper = PyNdArrayVorl(lambda x: 0.0)
        wrapper(np.zeros(2).view(ArraySub))
        wrapper(np.zeros((2, 2)))
        wrapper(None)
        assert wrapper.n_f_calls == 3


class FakeNumpy(types.ModuleType):
    """A stand-in for the global `np` that records what is taken from it."""

    def __init__(self, asarray=np.asarray, float64=np.float64):
        super().__init__("fake")
        self.asarray, self.float64 = asarray, float64


class TestGlobalNp:
    def test_missing_np_raises_name_error_and_counts(self, monkeypatch):
        wrapper = PyNdArrayVorl(plus_one)
        assert wrapper(np.zeros(1)).dtype == np.float64  # the caches hold the real np now
        monkeypatch.delattr(vorl, "np")
        with pytest.raises(NameError, match=r"^name 'np' is not defined$") as error:
            wrapper(np.zeros(1))
        assert "tarnik.vorl.PyNdArrayVorl.eval" in traceback_names(error.value)
        value, native_error = consumer.family_slot0(wrapper, np.zeros(1))
        assert value is None and isinstance(native_error, NameError)
        assert wrapper.n_f_calls == 3
        monkeypatch.setattr(vorl, "np", np, raising=False)
        np.testing.assert_array_equal(wrapper(np.zeros(1)), [1.0])

    def test_builtins_are_the_fallback(self, monkeypatch):
        monkeypatch.delattr(vorl, "np")
        monkeypatch.setattr(builtins, "np", FakeNumpy(asarray=lambda value, dtype: np.full(1, 7.0)),
                            raising=False)
        np.testing.assert_array_equal(PyNdArrayVorl(plus_one)(np.zeros(1)), [7.0])

    def test_reassigned_np_takes_effect_on_the_next_evaluation(self, monkeypatch):
        wrapper = PyNdArrayVorl(plus_one)
        wrapper(np.zeros(1))
        calls = []

        def asarray(value, dtype):
            calls.append(dtype)
            return np.asarray(value, dtype=np.float32)

        monkeypatch.setattr(vorl, "np", FakeNumpy(asarray=asarray, float64="the dtype"))
        assert wrapper(np.zeros(1)).dtype == np.float32 and calls == ["the dtype"]
        monkeypatch.setattr(vorl, "np", np)
        assert wrapper(np.zeros(1)).dtype == np.float64

    def test_np_is_read_before_and_again_after_f(self, monkeypatch):
        # asarray comes from the np of before the call, float64 from the np f left behind.
        def replacing(x):
            vorl.np = FakeNumpy(asarray=None, float64=np.int32)
            return x

        monkeypatch.setattr(vorl, "np", np)
        result = PyNdArrayVorl(replacing)(np.array([1.5]))
        assert result.dtype == np.int32 and result[0] == 1

    def test_asarray_giving_a_non_array_is_refused(self, monkeypatch):
        monkeypatch.setattr(vorl, "np", FakeNumpy(asarray=lambda value, dtype: [1.0]))
        wrapper = PyNdArrayVorl(plus_one)
        with pytest.raises(TypeError, match=r"^Cannot convert list to numpy\.ndarray$"):
            wrapper(np.zeros(1))
        monkeypatch.setattr(vorl, "np", FakeNumpy(asarray=lambda value, dtype: None))
        assert wrapper(np.zeros(1)) is None
        assert wrapper.n_f_calls == 2

    def test_missing_attribute_of_np(self, monkeypatch):
        monkeypatch.setattr(vorl, "np", types.SimpleNamespace(float64=np.float64))
        wrapper = PyNdArrayVorl(plus_one)
        with pytest.raises(AttributeError, match="asarray"):
            wrapper(np.zeros(1))
        assert wrapper.n_f_calls == 1


class TestOverrideResults:
    @pytest.mark.parametrize("returned", [None, np.zeros(2, dtype=np.int8), np.zeros(1).view(ArraySub)])
    def test_arrays_and_none_are_returned_as_they_are(self, returned):
        sub = type("Sub", (PyNdArrayVorl,), {"eval": lambda self, x: returned})
        assert sub(plus_one)(np.zeros(1)) is returned

    @pytest.mark.parametrize("returned, type_name", [([1, 2], "list"), (3.0, "float"), ((), "tuple")])
    def test_non_arrays_are_refused_uncounted(self, returned, type_name):
        for base in (CyNdArrayVorl, PyNdArrayVorl):
            wrapper = type("Sub", (base,), {"__init__": lambda self: None, "eval": lambda self, x: returned})()
            with pytest.raises(TypeError, match=rf"^Cannot convert {type_name} to numpy\.ndarray$"):
                wrapper(np.zeros(1))
            assert wrapper.n_f_calls == 0


class TestNative:
    def test_cy_result_is_passed_on_unchecked(self):
        wrapper = consumer.family_cy("NdArray", "list")
        assert wrapper(None) == [None]
        assert consumer.family_slot0(wrapper, None) == ([None], None)
        assert wrapper.n_f_calls == 2

    def test_cy_null_without_an_exception_becomes_system_error(self):
        wrapper = consumer.family_cy("NdArray", "silent")
        message = (r"^tarnik\.vorl\.CyNdArrayVorl\.eval: native function returned NULL "
                   r"without setting an error$")
        with pytest.raises(SystemError, match=message):
            wrapper(np.zeros(1))
        value, error = consumer.family_slot0(wrapper, np.zeros(1))
        assert value is None and isinstance(error, SystemError)
        assert wrapper.n_f_calls == 2

    def test_null_x_from_a_native_caller_is_refused(self):
        message = "local variable 'x' referenced before assignment"
        wrapper = PyNdArrayVorl(plus_one)
        value, error = consumer.family_slot0_missing(wrapper)
        assert value is None and type(error) is UnboundLocalError and str(error) == message
        assert wrapper.n_f_calls == 1  # counted: the attempt reached the body
        overridden = type("Sub", (PyNdArrayVorl,), {"eval": lambda self, x: x})(plus_one)
        value, error = consumer.family_slot0_missing(overridden)
        assert value is None and type(error) is UnboundLocalError and overridden.n_f_calls == 0
