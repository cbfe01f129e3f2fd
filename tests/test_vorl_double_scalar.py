"""TrackedVorl and the double-scalar family: calls from Python and from
native code, binding errors, counting, overrides, n_f_calls, pickling, GC."""

import copy
import gc
import pickle
import sys
import traceback
import warnings
import weakref

import pytest

import tarnik._consumer as consumer
from tarnik.vorl import CyDoubleScalarVorl, DoubleScalarVorl, PyDoubleScalarVorl, TrackedVorl

COUNT_MESSAGE = "__call__() takes exactly 1 positional argument ({} given)"


def square(x):
    return x * x


def tb_names(error):
    return [frame.name for frame in traceback.extract_tb(error.__traceback__)]


def test_tracked_vorl_ignores_its_arguments():
    assert TrackedVorl().n_f_calls == 0
    assert TrackedVorl(1, key=2).n_f_calls == 0
    assert DoubleScalarVorl(1, 2, k=3).n_f_calls == 0


class TestCalls:
    def test_positional_keyword_and_eval(self):
        wrapper = PyDoubleScalarVorl(square)
        assert wrapper(3) == 9.0 and type(wrapper(3)) is float
        assert wrapper(x=3.0) == 9.0
        assert wrapper.eval(2.0) == 4.0
        assert wrapper.n_f_calls == 4

    def test_keyword_f_in_init_and_replacing_f(self):
        wrapper = PyDoubleScalarVorl(f=square)
        wrapper(1.0)
        wrapper.__init__(abs)
        assert wrapper(-2.0) == 2.0 and wrapper.n_f_calls == 2

    @pytest.mark.parametrize("args, kwargs, message", [
        ((), {}, COUNT_MESSAGE.format(0)),
        ((), {"y": 1.0}, COUNT_MESSAGE.format(0)),
        ((1.0, 2.0), {}, COUNT_MESSAGE.format(2)),
        ((1.0, 2.0), {"x": 1.0}, COUNT_MESSAGE.format(2)),
        ((1.0,), {"x": 1.0}, "__call__() got multiple values for keyword argument 'x'"),
        ((1.0,), {"y": 1.0}, "__call__() got an unexpected keyword argument 'y'"),
        ((), {"x": 1.0, "y": 2.0}, "__call__() got an unexpected keyword argument 'y'"),
    ])
    def test_binding_errors(self, args, kwargs, message):
        wrapper = PyDoubleScalarVorl(square)
        with pytest.raises(TypeError) as error:
            wrapper(*args, **kwargs)
        assert str(error.value) == message
        assert wrapper.n_f_calls == 0

    def test_binding_is_the_same_through_tp_call(self):
        # A Python subclass is called through the type's call slot, not vectorcall.
        class Sub(PyDoubleScalarVorl):
            pass

        wrapper = Sub(square)
        assert wrapper(3) == 9.0 and wrapper(x=2) == 4.0
        with pytest.raises(TypeError, match=r"got multiple values for keyword argument 'x'"):
            wrapper(1.0, x=1.0)
        with pytest.raises(TypeError, match=r"keywords must be strings"):
            type(wrapper).__call__(wrapper, 1.0, **{1: 2})
        assert wrapper.n_f_calls == 2

    def test_eval_takes_exactly_one_positional_argument(self):
        with pytest.raises(TypeError, match="takes no keyword arguments"):
            PyDoubleScalarVorl(square).eval(x=1.0)
        with pytest.raises(TypeError):
            PyDoubleScalarVorl(square).eval(1.0, 2.0)
        assert not hasattr(DoubleScalarVorl, "eval") and not hasattr(TrackedVorl, "eval")

    class FloatLike:
        def __float__(self):
            return 2.5

    class IndexLike:
        def __index__(self):
            return 4

    @pytest.mark.parametrize("argument, expected", [
        (3, 9.0), (True, 1.0), (-1.0, 1.0), (FloatLike(), 6.25), (IndexLike(), 16.0)])
    def test_argument_conversion(self, argument, expected):
        assert PyDoubleScalarVorl(square)(argument) == expected

    def test_argument_that_does_not_convert_counts_nothing(self):
        wrapper = PyDoubleScalarVorl(square)
        with pytest.raises(TypeError):
            wrapper("3")
        with pytest.raises(TypeError):
            wrapper.eval(None)
        assert wrapper.n_f_calls == 0

    @pytest.mark.parametrize("result, expected", [(3, 3.0), (-1.0, -1.0), (True, 1.0)])
    def test_result_conversion(self, result, expected):
        assert PyDoubleScalarVorl(lambda x: result)(0.0) == expected

    def test_failures_still_count(self):
        wrapper = PyDoubleScalarVorl(lambda x: "text")
        with pytest.raises(TypeError):
            wrapper(1.0)
        none_wrapper = PyDoubleScalarVorl(None)
        with pytest.raises(TypeError, match="not callable"):
            none_wrapper(1.0)
        assert wrapper.n_f_calls == 1 and none_wrapper.n_f_calls == 1

    def test_failing_callable_leaves_eval_and_call_entries(self):
        wrapper = PyDoubleScalarVorl(lambda x: 1 / x)
        with pytest.raises(ZeroDivisionError) as error:
            wrapper(0.0)
        names = tb_names(error.value)
        assert names[1:3] == ["tarnik.vorl.DoubleScalarVorl.__call__", "tarnik.vorl.PyDoubleScalarVorl.eval"]
        with pytest.raises(ZeroDivisionError) as error:
            wrapper.eval(0.0)
        assert "tarnik.vorl.PyDoubleScalarVorl.eval" in tb_names(error.value)

    def test_abstract_base_raises_even_with_a_python_eval(self):
        with pytest.raises(NotImplementedError) as error:
            DoubleScalarVorl()(1.0)
        assert str(error.value) == ""
        assert tb_names(error.value)[-1] == "tarnik.vorl.DoubleScalarVorl.eval"

        class WithEval(DoubleScalarVorl):
            def eval(self, x):
                return x

        with pytest.raises(NotImplementedError):
            WithEval()(1.0)

    def test_callable_may_reenter_and_replace_itself(self):
        def replacing(x):
            wrapper.__init__(square)
            return wrapper(x) + 1 if x > 0 else 0.0

        wrapper = PyDoubleScalarVorl(replacing)
        assert wrapper(3.0) == 10.0 and wrapper.n_f_calls == 2


class TestCyInit:
    def test_refusals(self):
        with pytest.raises(TypeError, match=r"^This class cannot be instantiated directly\.$") as error:
            CyDoubleScalarVorl()
        assert tb_names(error.value)[-1] == "tarnik.vorl.CyDoubleScalarVorl.__init__"
        with pytest.raises(TypeError, match=r"^__init__\(\) takes exactly 0 positional arguments \(1 given\)$"):
            CyDoubleScalarVorl(1.0)
        with pytest.raises(TypeError, match=r"^__init__\(\) got an unexpected keyword argument 'f'$"):
            CyDoubleScalarVorl(f=1.0)

    @pytest.mark.parametrize("make", [
        lambda: CyDoubleScalarVorl.__new__(CyDoubleScalarVorl),
        lambda: type("Sub", (CyDoubleScalarVorl,), {"__init__": lambda self: None})(),
        lambda: consumer.cy_double_scalar("null"),
    ])
    def test_wrapper_without_function_never_calls_through_it(self, make):
        wrapper = make()
        with pytest.raises(ValueError, match="has no native function to call"):
            wrapper(1.0)
        value, error = consumer.double_scalar_slot0(wrapper, 1.0)
        assert value == 0.0 and isinstance(error, ValueError)
        assert wrapper.n_f_calls == 0


class TestNative:
    def test_cy_wrapper_from_python_and_native(self):
        wrapper = consumer.cy_double_scalar("square")
        assert type(wrapper) is CyDoubleScalarVorl and wrapper.n_f_calls == 0
        assert wrapper(3.0) == 9.0 and wrapper.eval(x := 5.0) == x * x
        assert consumer.double_scalar_slot0(wrapper, 4.0) == (16.0, None)
        assert consumer.double_scalar_slot2(wrapper, 4.0, 1) == (16.0, None)
        assert wrapper.n_f_calls == 4

    def test_native_error_reaches_every_caller_with_the_value(self):
        wrapper = consumer.cy_double_scalar("fail")
        with pytest.raises(ValueError, match="native failure"):
            wrapper(1.0)
        value, error = consumer.double_scalar_slot0(wrapper, 1.0)
        assert value == 5.0 and str(error) == "native failure"
        assert wrapper.n_f_calls == 2

    def test_py_from_f(self):
        wrapped = consumer.py_double_scalar(square)
        assert type(wrapped) is PyDoubleScalarVorl and wrapped.n_f_calls == 0
        assert consumer.double_scalar_slot0(wrapped, 3.0) == (9.0, None)
        for existing in (DoubleScalarVorl(), consumer.cy_double_scalar("square"), wrapped):
            assert consumer.py_double_scalar(existing) is existing
        around_none = consumer.py_double_scalar(None)
        value, error = consumer.double_scalar_slot0(around_none, 1.0)
        assert value == 0.0 and isinstance(error, TypeError) and around_none.n_f_calls == 1

    def test_python_errors_seen_natively(self):
        value, error = consumer.double_scalar_slot0(PyDoubleScalarVorl(lambda x: "no"), 1.0)
        assert value == 0.0 and isinstance(error, TypeError)
        value, error = consumer.double_scalar_slot0(DoubleScalarVorl(), 1.0)
        assert value == 0.0 and type(error) is NotImplementedError


class TestOverrides:
    def test_override_is_called_and_not_counted(self):
        class Seven(PyDoubleScalarVorl):
            def eval(self, x):
                return 7

        wrapper = Seven(square)
        assert wrapper(1.0) == 7.0
        assert consumer.double_scalar_slot0(wrapper, 1.0) == (7.0, None)
        assert consumer.double_scalar_slot2(wrapper, 3.0, 1) == (9.0, None)  # skip_dispatch
        assert PyDoubleScalarVorl.eval(wrapper, 3.0) == 9.0  # the native eval never re-dispatches
        assert wrapper.n_f_calls == 2

    def test_override_calling_the_inherited_eval_counts_once(self):
        class Passing(CyDoubleScalarVorl):
            def __init__(self):
                pass

            def eval(self, x):
                return super().eval(x) + 1

        class PyPassing(PyDoubleScalarVorl):
            def eval(self, x):
                return super().eval(x) + 1

        wrapper = PyPassing(square)
        assert wrapper(3.0) == 10.0 and wrapper(2.0) == 5.0 and wrapper.n_f_calls == 2
        with pytest.raises(ValueError, match="no native function"):
            Passing()(1.0)

    def test_changes_to_type_and_instance_dictionaries_take_effect(self):
        class Sub(PyDoubleScalarVorl):
            pass

        wrapper = Sub(square)
        assert wrapper(3.0) == 9.0  # no override: cached
        Sub.eval = lambda self, x: -1.0
        assert wrapper(3.0) == -1.0
        del Sub.eval
        assert wrapper(3.0) == 9.0
        wrapper.eval = lambda x: 42.0
        assert wrapper(3.0) == 42.0
        assert consumer.double_scalar_slot0(wrapper, 3.0) == (42.0, None)
        del wrapper.eval
        assert wrapper(3.0) == 9.0
        other = Sub(abs)  # same type, another instance: the cache holds
        assert other(-2.0) == 2.0
        assert wrapper.n_f_calls == 3 and other.n_f_calls == 1

    def test_override_failures(self):
        class Bad(PyDoubleScalarVorl):
            def eval(self, x):
                return "no"

        class Raising(PyDoubleScalarVorl):
            @property
            def eval(self):
                raise KeyError("lookup")

        with pytest.raises(TypeError) as error:
            Bad(square)(1.0)
        assert "tarnik.vorl.PyDoubleScalarVorl.eval" in tb_names(error.value)
        value, error = consumer.double_scalar_slot0(Raising(square), 1.0)
        assert value == 0.0 and isinstance(error, KeyError)

    def test_failed_lookup_of_eval_fails_the_call_uncounted(self):
        class Slotted(PyDoubleScalarVorl):
            __slots__ = ("eval",)  # an empty slot shadows the inherited eval

        wrapper = Slotted(square)
        with pytest.raises(AttributeError):
            wrapper(2.0)
        wrapper.eval = lambda x: 0.5
        assert wrapper(2.0) == 0.5 and wrapper.n_f_calls == 0


class TestCounter:
    def test_wraps_to_zero(self):
        wrapper = PyDoubleScalarVorl(square)
        wrapper.n_f_calls = 4294967295
        wrapper(1.0)
        assert wrapper.n_f_calls == 0

    class IntLike:
        def __int__(self):
            return 7

    class BadInt:
        def __int__(self):
            return 1.5

    class StrictSub(int):
        pass

    class SubInt:
        def __int__(self):
            return TestCounter.StrictSub(9)

    @pytest.mark.parametrize("value, stored", [
        (2.9, 2), (-0.5, 0), (True, 1), (4294967295, 4294967295), (IntLike(), 7), (StrictSub(3), 3)])
    def test_assignment(self, value, stored):
        wrapper = PyDoubleScalarVorl(square)
        wrapper.n_f_calls = value
        assert wrapper.n_f_calls == stored and type(wrapper.n_f_calls) is int

    @pytest.mark.parametrize("value, error, message", [
        (-1, OverflowError, "can't convert negative value to unsigned long"),
        (-1.5, OverflowError, "can't convert negative value to unsigned long"),
        (2 ** 32, OverflowError, None),
        (2 ** 80, OverflowError, None),
        ("3", TypeError, "an integer is required"),
        (None, TypeError, "an integer is required"),
        (BadInt(), TypeError, "__int__ returned non-int (type float)"),
    ])
    def test_assignment_errors_keep_the_value(self, value, error, message):
        wrapper = PyDoubleScalarVorl(square)
        wrapper.n_f_calls = 5
        with pytest.raises(error) as raised:
            wrapper.n_f_calls = value
        if message is not None:
            assert str(raised.value) == message
        assert tb_names(raised.value)[-1] == "tarnik.vorl.TrackedVorl.n_f_calls.__set__"
        assert wrapper.n_f_calls == 5

    def test_strict_int_subclass_from_int_warns(self):
        wrapper = PyDoubleScalarVorl(square)
        with pytest.warns(DeprecationWarning, match=r"^__int__ returned non-int \(type StrictSub\)\.  The "):
            wrapper.n_f_calls = self.SubInt()
        assert wrapper.n_f_calls == 9
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            with pytest.raises(DeprecationWarning):
                wrapper.n_f_calls = self.SubInt()

    def test_deletion_is_refused(self):
        wrapper = TrackedVorl()
        with pytest.raises(NotImplementedError, match=r"^__del__$"):
            del wrapper.n_f_calls


@pytest.mark.parametrize("make", [
    TrackedVorl, DoubleScalarVorl, lambda: consumer.cy_double_scalar("square"),
    lambda: PyDoubleScalarVorl(square)])
def test_pickling_and_copying_are_refused(make):
    wrapper = make()
    message = r"^no default __reduce__ due to non-trivial __cinit__$"
    with pytest.raises(TypeError, match=message):
        pickle.dumps(wrapper)
    with pytest.raises(TypeError, match=message):
        copy.copy(wrapper)
    with pytest.raises(TypeError, match=message):
        wrapper.__setstate__({})
    assert "__reduce__" in type(wrapper).__dict__ and "__setstate__" in type(wrapper).__dict__


def test_garbage_collection_breaks_cycles_through_f():
    class Holder:
        pass

    holder = Holder()
    wrapper = PyDoubleScalarVorl(holder)
    holder.wrapper = wrapper
    alive = weakref.ref(holder)
    del holder, wrapper
    gc.collect()
    assert alive() is None


def test_subclass_finaliser_runs_once():
    calls = []

    class Final(PyDoubleScalarVorl):
        def __del__(self):
            calls.append(self.n_f_calls)

    wrapper = Final(square)
    wrapper(1.0)
    del wrapper
    gc.collect()
    assert calls == [1]


def test_repeated_calls_leak_no_references():
    def identity(x):
        return x

    wrapper = PyDoubleScalarVorl(identity)
    argument = 12345.5
    for _ in range(100):
        wrapper(argument)
    before = (sys.getrefcount(identity), sys.getrefcount(argument), sys.getrefcount(wrapper))
    for _ in range(10000):
        wrapper(argument)
        wrapper.eval(argument)
        consumer.double_scalar_slot0(wrapper, argument)
    assert (sys.getrefcount(identity), sys.getrefcount(argument), sys.getrefcount(wrapper)) == before
