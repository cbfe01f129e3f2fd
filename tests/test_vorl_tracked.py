"""TrackedVorl, the counting base of every wrapper: construction, and the
n_f_calls counter read, assigned and deleted from Python.  The rules the
wrapper families share, its pickling refusal among them, are in
test_vorl_families.py."""

import warnings

import pytest

from tarnik.vorl import DoubleScalarVorl, PyDoubleScalarVorl, TrackedVorl
from vorl_support import square, traceback_names


def test_tracked_vorl_ignores_its_arguments_and_has_no_eval():
    assert TrackedVorl().n_f_calls == 0
    assert TrackedVorl(1, key=2).n_f_calls == 0
    assert not hasattr(TrackedVorl, "eval")


class TestCounter:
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
        assert traceback_names(raised.value)[-1] == "tarnik.vorl.TrackedVorl.n_f_calls.__set__"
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
        for wrapper in (TrackedVorl(), DoubleScalarVorl()):
            with pytest.raises(NotImplementedError, match=r"^__del__$"):
                del wrapper.n_f_calls
