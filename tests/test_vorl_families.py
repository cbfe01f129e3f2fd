"""The rules every wrapper family shares, one table of the seven families
(vorl_support.FAMILIES) for each: Python calls and argument binding,
conversion failures, counting, traceback entries, the Cy and Py variants,
native slot calls, overrides and the caches of their check, from_f,
pickling, garbage collection and reference counts; then the conversions of
the scalar and pair families.  What a family has of its own lives beside:
TrackedVorl and n_f_calls in test_vorl_tracked.py, view ownership in
test_vorl_vectors.py, the array family's rules in test_vorl_ndarray.py."""

import collections
import copy
import gc
import pickle
import sys
import weakref

import numpy as np
import pytest

from vorl_support import (BY_NAME, FAMILIES, Family, assert_received, assert_same, consumer,
                          traceback_names)
from tarnik import vorl

TWO_ARGUMENTS = [family for family in FAMILIES if len(family.args) == 2]
ONE_ARGUMENT = [family for family in FAMILIES if len(family.args) == 1]
ALL_CLASSES = [cls for family in FAMILIES for cls in family.classes]

families = pytest.mark.parametrize("family", FAMILIES, ids=str)


def raising(*args):
    raise ZeroDivisionError("from f")


def assert_native_call_fails(wrapper, family, error_type):
    """Slot 0 called from native code gives the family's zero, with an
    exception of exactly `error_type` set."""
    value, error = consumer.family_slot0(wrapper, *family.args)
    assert_same(value, family.zero)
    assert type(error) is error_type


def keywords_of(family, args=None):
    """The call's arguments as keywords, "b" before "a"."""
    return dict(reversed(list(zip(family.params, family.args if args is None else args))))


# ---- Python calls ------------------------------------------------------------------

class TestCalls:
    @families
    def test_positional_keyword_and_eval_all_count(self, family):
        wrapper = family.classes[2](family.f)
        assert_same(wrapper(*family.args), family.result)
        assert_same(wrapper(**keywords_of(family)), family.result)
        assert_same(wrapper.eval(*family.args), family.result)
        assert wrapper.n_f_calls == 3

    @pytest.mark.parametrize("family", TWO_ARGUMENTS, ids=str)
    def test_bi_scalar_eval_binds_keywords(self, family):
        wrapper = family.classes[2](family.f)
        a, b = family.args
        assert_same(wrapper.eval(b=b, a=a), family.result)
        assert_same(wrapper.eval(a, b=b), family.result)
        assert wrapper.n_f_calls == 2

    @pytest.mark.parametrize("family", ONE_ARGUMENT, ids=str)
    def test_one_argument_eval_takes_no_keywords(self, family):
        wrapper = family.classes[2](family.f)
        with pytest.raises(TypeError, match="takes no keyword arguments"):
            wrapper.eval(x=family.args[0])
        with pytest.raises(TypeError, match=r"takes exactly one argument \(2 given\)"):
            wrapper.eval(family.args[0], family.args[0])
        assert wrapper.n_f_calls == 0

    def test_abstract_bases_have_no_python_eval(self):
        assert not any(hasattr(family.classes[0], "eval") for family in FAMILIES)

    @families
    def test_a_python_subclass_is_called_through_tp_call_alike(self, family):
        # A Python subclass is called through the type's call slot, not vectorcall.
        wrapper = type("Sub", (family.classes[2],), {})(family.f)
        assert_same(wrapper(*family.args), family.result)
        assert_same(wrapper(**keywords_of(family)), family.result)
        with pytest.raises(TypeError, match=r"keywords must be strings"):
            type(wrapper).__call__(wrapper, *family.args, **{1: 2})
        assert wrapper.n_f_calls == 2

    @families
    def test_init_takes_f_by_keyword_and_replaces_it_keeping_the_count(self, family):
        wrapper = family.classes[2](f=family.f)
        wrapper(*family.args)
        seen = []
        wrapper.__init__(lambda *args: seen.append(args) or family.f(*args))
        assert_same(wrapper(*family.args), family.result)
        assert len(seen) == 1 and wrapper.n_f_calls == 2

    @families
    def test_callable_may_reenter_and_replace_itself(self, family):
        def replacing(*args):
            wrapper.__init__(family.f)
            return wrapper(*family.args)

        wrapper = family.classes[2](replacing)
        assert_same(wrapper(*family.args), family.result)
        assert wrapper.n_f_calls == 2


def count_message(method, count, given):
    return f"{method}() takes exactly {count} positional argument{'' if count == 1 else 's'} ({given} given)"


# (number of positional arguments, keyword names, message); every argument given is valid.
ONE_PARAMETER_BINDING = [
    (0, (), count_message("__call__", 1, 0)),
    (0, ("y",), count_message("__call__", 1, 0)),
    (2, (), count_message("__call__", 1, 2)),
    (2, ("x",), count_message("__call__", 1, 2)),
    (1, ("x",), "__call__() got multiple values for keyword argument 'x'"),
    (1, ("y",), "__call__() got an unexpected keyword argument 'y'"),
    (0, ("x", "y"), "__call__() got an unexpected keyword argument 'y'"),
]
TWO_PARAMETER_BINDING = [
    (1, (), count_message("{}", 2, 1)),
    (0, ("a",), count_message("{}", 2, 1)),
    (1, ("c",), count_message("{}", 2, 1)),
    (1, ("a",), count_message("{}", 2, 1)),  # b is missing: reported before the duplicate
    (0, (), count_message("{}", 2, 0)),
    (0, ("b",), count_message("{}", 2, 0)),
    (3, (), count_message("{}", 2, 3)),
    (3, ("a",), count_message("{}", 2, 3)),
    (2, ("a",), "{}() got multiple values for keyword argument 'a'"),
    (1, ("b", "a"), "{}() got multiple values for keyword argument 'a'"),
    (2, ("c",), "{}() got an unexpected keyword argument 'c'"),
    (0, ("a", "b", "c"), "{}() got an unexpected keyword argument 'c'"),
]


def binding_cases():
    for family in ONE_ARGUMENT:
        for case in ONE_PARAMETER_BINDING:
            yield pytest.param(family, "__call__", *case, id=f"{family}-{case[0]}-{'-'.join(case[1])}")
    for family in TWO_ARGUMENTS:
        for method in ("__call__", "eval"):
            for positional, keywords, message in TWO_PARAMETER_BINDING:
                yield pytest.param(family, method, positional, keywords, message.format(method),
                                   id=f"{family}-{method}-{positional}-{'-'.join(keywords)}")


@pytest.mark.parametrize("family, method, positional, keywords, message", list(binding_cases()))
def test_binding_errors_count_nothing(family, method, positional, keywords, message):
    value = family.args[0]
    for wrapper in (family.classes[2](family.f), type("Sub", (family.classes[2],), {})(family.f)):
        # the subclass is called through tp_call, the class itself through vectorcall
        call = getattr(wrapper, method) if method == "eval" else wrapper
        with pytest.raises(TypeError) as error:
            call(*[value] * positional, **{name: value for name in keywords})
        assert str(error.value) == message
        assert wrapper.n_f_calls == 0


class Recorder:
    """An argument or result item that records whether it was converted."""

    def __init__(self):
        self.converted = False

    def __float__(self):
        self.converted = True
        return 1.0

    def __complex__(self):
        self.converted = True
        return 1j


@families
def test_argument_that_does_not_convert_counts_nothing(family):
    wrapper = family.classes[2](family.f)
    for position in range(len(family.args)):
        args = list(family.args)
        args[position] = family.bad_arg
        later = Recorder()
        if position + 1 < len(args):
            args[position + 1] = later  # a failing argument stops before the next one
        with pytest.raises(TypeError) as error:
            wrapper(*args)
        assert traceback_names(error.value)[-1] == f"tarnik.vorl.{family.name}Vorl.__call__"
        with pytest.raises(TypeError):
            wrapper.eval(*args)
        assert not later.converted
    assert wrapper.n_f_calls == 0


# ---- failures and counting ---------------------------------------------------------

def failure_cases():
    for family in FAMILIES:
        yield pytest.param(family, raising, ZeroDivisionError, "^from f$", id=f"{family}-raises")
        yield pytest.param(family, lambda *args, r=family.bad_result: r, family.bad_result_error, None,
                           id=f"{family}-bad-result")
        yield pytest.param(family, None, TypeError, "not callable", id=f"{family}-not-callable")


@pytest.mark.parametrize("family, f, error_type, message", list(failure_cases()))
def test_failed_evaluations_count_and_name_their_methods(family, f, error_type, message):
    entries = [f"tarnik.vorl.{family.name}Vorl.__call__", f"tarnik.vorl.Py{family.name}Vorl.eval"]
    for wrapper in (family.classes[2](f), type("Sub", (family.classes[2],), {})(f)):
        with pytest.raises(error_type, match=message) as error:
            wrapper(*family.args)
        names = traceback_names(error.value)
        # one entry each, outermost first, also for a subclass instance (its eval is no override)
        assert names[1:3] == entries
        assert [names.count(entry) for entry in entries] == [1, 1]
        with pytest.raises(error_type) as error:
            wrapper.eval(*family.args)
        assert entries[1] in traceback_names(error.value)
        assert_native_call_fails(wrapper, family, error_type)
        assert wrapper.n_f_calls == 3


@families
def test_counter_wraps_to_zero(family):
    wrapper = family.classes[2](family.f)
    wrapper.n_f_calls = 4294967295
    wrapper(*family.args)
    assert wrapper.n_f_calls == 0


@families
def test_abstract_base_raises_even_with_a_python_eval(family):
    base = family.classes[0]
    with_eval = type("WithEval", (base,), {"eval": lambda self, *args: family.override})
    for wrapper in (base(1, 2, k=3), with_eval()):
        assert wrapper.n_f_calls == 0  # the base ignores its arguments
        with pytest.raises(NotImplementedError) as error:
            wrapper(*family.args)
        assert str(error.value) == ""
        assert traceback_names(error.value)[-2:] == [f"tarnik.vorl.{family.name}Vorl.__call__",
                                                     f"tarnik.vorl.{family.name}Vorl.eval"]
        with pytest.raises(TypeError):
            wrapper(family.bad_arg, *family.args[1:])  # the conversion comes first
        assert_native_call_fails(wrapper, family, NotImplementedError)
        assert wrapper.n_f_calls == 0


# ---- the Cy variant --------------------------------------------------------------

class TestCy:
    @families
    def test_init_refuses(self, family):
        cy = family.classes[1]
        with pytest.raises(TypeError, match=r"^This class cannot be instantiated directly\.$") as error:
            cy()
        assert traceback_names(error.value)[-1] == f"tarnik.vorl.Cy{family.name}Vorl.__init__"
        with pytest.raises(TypeError, match=r"^__init__\(\) takes exactly 0 positional arguments \(1 given\)$"):
            cy(1)
        with pytest.raises(TypeError, match=r"^__init__\(\) got an unexpected keyword argument 'f'$"):
            cy(f=1)

    @families
    def test_native_function_from_python_and_native_code(self, family):
        wrapper = consumer.family_cy(family.name, "normal")
        assert type(wrapper) is family.classes[1] and wrapper.n_f_calls == 0
        assert_same(wrapper(*family.args), family.native)
        assert_same(wrapper.eval(*family.args), family.native)
        for value, error in (consumer.family_slot0(wrapper, *family.args),
                             consumer.family_slot2(wrapper, 1, *family.args),
                             consumer.family_slot2(wrapper, 0, *family.args)):
            assert_same(value, family.native)
            assert error is None
        assert wrapper.n_f_calls == 5

    @families
    def test_native_error_reaches_every_caller_with_the_value(self, family):
        wrapper = consumer.family_cy(family.name, "fail")
        with pytest.raises(ValueError, match="^native failure$") as error:
            wrapper(*family.args)
        assert f"tarnik.vorl.{family.name}Vorl.__call__" in traceback_names(error.value)
        value, error = consumer.family_slot0(wrapper, *family.args)
        assert_same(value, family.native_failure)
        assert type(error) is ValueError and str(error) == "native failure"
        assert wrapper.n_f_calls == 2

    @families
    @pytest.mark.parametrize("make", ["new", "subclass", "from_f", "override"])
    def test_wrapper_without_function_never_calls_through_it(self, family, make):
        cy = family.classes[1]
        passing = {"__init__": lambda self: None,
                   "eval": lambda self, *args: super(type(self), self).eval(*args)}
        wrapper = {"new": lambda: cy.__new__(cy),
                   "subclass": lambda: type("Sub", (cy,), {"__init__": lambda self: None})(),
                   "from_f": lambda: consumer.family_cy(family.name, "null"),
                   "override": lambda: type("Passing", (cy,), passing)()}[make]()
        message = (f"^tarnik\\.vorl\\.Cy{family.name}Vorl has no native function to call; make Cy "
                   r"wrappers with tarnik\.native\.from_function\(\) from Python, or with the class's "
                   r"from_f \(slot 1 of its __native_ops__ table\) from native code, given a non-NULL "
                   r"function; __new__ and a subclass's __init__ make empty ones$")
        with pytest.raises(ValueError, match=message):
            wrapper(*family.args)
        assert_native_call_fails(wrapper, family, ValueError)
        assert wrapper.n_f_calls == 0


# ---- from_f of the Py variant ----------------------------------------------------

@families
def test_py_from_f_keeps_its_own_family_and_wraps_everything_else(family):
    base, cy, py = family.classes
    wrapped = consumer.family_py(family.name, family.f)
    assert type(wrapped) is py and wrapped.n_f_calls == 0
    value, error = consumer.family_slot0(wrapped, *family.args)
    assert_same(value, family.result)
    assert error is None
    members = [base(), consumer.family_cy(family.name, "normal"), wrapped, type("Sub", (py,), {})(abs)]
    for member in members:
        assert consumer.family_py(family.name, member) is member
    strangers = [other.classes[2](other.f) for other in FAMILIES if other is not family]
    for stranger in strangers:
        around = consumer.family_py(family.name, stranger)
        assert type(around) is py and around.n_f_calls == 0
    around_none = consumer.family_py(family.name, None)
    assert around_none.n_f_calls == 0
    assert_native_call_fails(around_none, family, TypeError)
    assert around_none.n_f_calls == 1


def test_wrapping_a_wrapper_of_another_family_evaluates_it():
    scalar = vorl.PyComplexScalarVorl(vorl.PyComplexBiScalarVorl(lambda a, b: (a, b)))
    with pytest.raises(TypeError, match=r"takes exactly 2 positional arguments \(1 given\)"):
        scalar(1j)
    assert scalar.n_f_calls == 1


# ---- overrides -------------------------------------------------------------------

def override_cases():
    for family in FAMILIES:
        for variant in (1, 2):
            yield pytest.param(family, variant, id=f"{family}-{'Cy' if variant == 1 else 'Py'}")


def make_wrapper(family, variant, namespace, cls=None):
    """An instance of a Python subclass (`cls`, or a new one with `namespace`)
    of the Cy class (around the consumer's C function) or of the Py class
    (around family.f)."""
    if variant == 1:
        cls = cls or type("CySub", (family.classes[1],), {"__init__": lambda self: None, **namespace})
        wrapper = cls()
        consumer.family_set_f(wrapper, "normal")
        return wrapper
    cls = cls or type("PySub", (family.classes[2],), namespace)
    return cls(family.f)


@pytest.mark.parametrize("family, variant", list(override_cases()))
class TestOverrides:
    def own(self, family, variant):
        return family.native if variant == 1 else family.result

    def test_override_answers_uncounted_and_eval_never_redispatches(self, family, variant):
        wrapper = make_wrapper(family, variant, {"eval": lambda self, *args: family.override})
        own_class = family.classes[variant]
        assert_same(wrapper(*family.args), family.override_result)
        value, error = consumer.family_slot0(wrapper, *family.args)
        assert_same(value, family.override_result)
        assert error is None
        assert wrapper.n_f_calls == 0
        value, error = consumer.family_slot2(wrapper, 1, *family.args)  # skip_dispatch
        assert_same(value, self.own(family, variant))
        assert_same(own_class.eval(wrapper, *family.args), self.own(family, variant))
        assert wrapper.n_f_calls == 2

    def test_override_calling_the_inherited_eval_counts_once(self, family, variant):
        calls = []

        def passing(self, *args):
            calls.append(args)
            return super(type(self), self).eval(*args)

        wrapper = make_wrapper(family, variant, {"eval": passing})
        assert_same(wrapper(*family.args), self.own(family, variant))
        value, _ = consumer.family_slot0(wrapper, *family.args)
        assert_same(value, self.own(family, variant))
        assert len(calls) == 2 and wrapper.n_f_calls == 2

    def test_override_result_that_does_not_convert(self, family, variant):
        wrapper = make_wrapper(family, variant, {"eval": lambda self, *args: family.bad_override})
        with pytest.raises(TypeError) as error:
            wrapper(*family.args)
        own_eval = f"tarnik.vorl.{'Cy' if variant == 1 else 'Py'}{family.name}Vorl.eval"
        assert own_eval in traceback_names(error.value)
        assert_native_call_fails(wrapper, family, TypeError)
        assert wrapper.n_f_calls == 0

    def test_failing_lookup_of_eval_reaches_native_callers(self, family, variant):
        wrapper = make_wrapper(family, variant, {"eval": property(lambda self: {}["lookup"])})
        with pytest.raises(KeyError):
            wrapper(*family.args)
        assert_native_call_fails(wrapper, family, KeyError)
        assert wrapper.n_f_calls == 0

    def test_empty_slot_shadowing_eval_fails_the_call_uncounted(self, family, variant):
        wrapper = make_wrapper(family, variant, {"__slots__": ("eval",)})
        with pytest.raises(AttributeError):
            wrapper(*family.args)
        wrapper.eval = lambda *args: family.override
        assert_same(wrapper(*family.args), family.override_result)
        assert wrapper.n_f_calls == 0

    def test_override_receives_the_arguments_and_may_change(self, family, variant):
        seen = []
        wrapper = make_wrapper(family, variant, {})
        assert_same(wrapper(*family.args), self.own(family, variant))
        type(wrapper).eval = lambda self, *args: seen.append(args) or family.override
        assert_same(wrapper(*family.args), family.override_result)
        del type(wrapper).eval
        assert_same(wrapper(*family.args), self.own(family, variant))
        assert wrapper.n_f_calls == 2
        assert len(seen) == 1
        for got, given in zip(seen[0], family.args):
            assert_received(family, got, given)

    def test_changes_to_the_instance_dictionary_take_effect(self, family, variant):
        wrapper = make_wrapper(family, variant, {})
        assert_same(wrapper(*family.args), self.own(family, variant))  # no override: cached
        wrapper.eval = lambda *args: family.override
        assert_same(wrapper(*family.args), family.override_result)
        value, error = consumer.family_slot0(wrapper, *family.args)
        assert_same(value, family.override_result)
        assert error is None
        del wrapper.eval
        assert_same(wrapper(*family.args), self.own(family, variant))
        other = make_wrapper(family, variant, {}, cls=type(wrapper))  # same type: the cache holds
        assert_same(other(*family.args), self.own(family, variant))
        assert wrapper.n_f_calls == 2 and other.n_f_calls == 1


# ---- object protocol -------------------------------------------------------------

@pytest.mark.parametrize("cls", [vorl.TrackedVorl] + ALL_CLASSES, ids=lambda cls: cls.__name__)
def test_pickling_and_copying_are_refused(cls):
    family = next((family for family in FAMILIES if cls in family.classes), None)
    variant = family.classes.index(cls) if family else 0
    wrapper = {0: cls, 1: lambda: consumer.family_cy(family.name, "normal"),
               2: lambda: cls(family.f)}[variant]()
    message = r"^no default __reduce__ due to non-trivial __cinit__$"
    with pytest.raises(TypeError, match=message):
        pickle.dumps(wrapper)
    with pytest.raises(TypeError, match=message):
        copy.copy(wrapper)
    with pytest.raises(TypeError, match=message):
        wrapper.__setstate__({})
    assert "__reduce__" in cls.__dict__ and "__setstate__" in cls.__dict__


@families
def test_garbage_collection_breaks_cycles_through_f(family):
    class Holder:
        pass

    holder = Holder()
    holder.wrapper = family.classes[2](holder)
    alive = weakref.ref(holder)
    del holder
    gc.collect()
    assert alive() is None


@families
@pytest.mark.parametrize("road", ["callable", "override", "native"])
def test_unbounded_reentry_raises_recursion_error(family, road):
    # A callable (or an eval override) that evaluates its own wrapper again
    # and again ends in RecursionError, never in the end of the C stack:
    # every call into Python takes the interpreter's recursion guard.
    box = []
    if road == "override":
        wrapper = make_wrapper(family, 2, {"eval": lambda self, *args: self(*args)})
    else:
        wrapper = family.classes[2](lambda *args: box[0](*args))
    box.append(wrapper)
    with pytest.raises(RecursionError):
        if road == "native":
            value, error = consumer.family_slot0(wrapper, *family.args)
            raise error
        wrapper(*family.args)


@families
def test_bounded_reentry_leaves_the_recursion_depth_as_it_found_it(family):
    depth = [0]

    def f(*args):
        if depth[0] == 20:
            return family.f(*args)
        depth[0] += 1
        try:
            return wrapper(*args)
        finally:
            depth[0] -= 1

    wrapper = family.classes[2](f)
    for _ in range(200):  # 4000 guarded calls in all, far past the limit if one leaked
        wrapper(*family.args)
    assert wrapper.n_f_calls == 200 * 21


@families
def test_subclass_finaliser_runs_once(family):
    calls = []
    final = type("Final", (family.classes[2],), {"__del__": lambda self: calls.append(self.n_f_calls)})
    wrapper = final(family.f)
    wrapper(*family.args)
    del wrapper
    gc.collect()
    assert calls == [1]


@families
def test_repeated_calls_leak_no_references(family):
    def f(*args):
        return family.f(*args)

    wrapper = family.classes[2](f)
    overridden = make_wrapper(family, 2, {"eval": lambda self, *args: family.override})
    failing = family.classes[2](raising)
    args = family.args

    def run():
        wrapper(*args)
        wrapper.eval(*args)
        consumer.family_slot0(wrapper, *args)
        overridden(*args)
        try:
            failing(*args)
        except ZeroDivisionError:
            pass

    for _ in range(100):
        run()
    watched = (f, wrapper, failing, overridden) + args
    # The arguments are shared small ints: collect garbage left by earlier
    # tests (which may hold them) before each count, so only leaks show.
    gc.collect()
    before = [sys.getrefcount(item) for item in watched]
    for _ in range(2000):
        run()
    gc.collect()
    assert [sys.getrefcount(item) for item in watched] == before


# ---- pair conversion of the bi-scalar families -----------------------------------

Pair = collections.namedtuple("Pair", "first second")


def pair_cases():
    for family in TWO_ARGUMENTS:
        complex_family = family.name.startswith("Complex")
        ok = [((1, 2), (1.0, 2.0)), (Pair(0.5, 3), (0.5, 3.0))]
        if complex_family:
            ok = [((1, 2j), (1 + 0j, 2j)), (Pair(0.5, 3), (0.5 + 0j, 3 + 0j))]
        for returned, expected in ok:
            yield pytest.param(family, returned, expected, None, id=f"{family}-{type(returned).__name__}")
        for returned, name in (([1.0, 2.0], "list"), ((1.0, 2.0, 3.0), "tuple"), ((1.0,), "tuple"),
                               (None, "NoneType")):
            yield pytest.param(family, returned, None, f"Expected a tuple of size 2, got {name}",
                               id=f"{family}-{name}-{len(returned or ())}")


@pytest.mark.parametrize("family, returned, expected, message", list(pair_cases()))
def test_pair_conversion(family, returned, expected, message):
    wrapper = family.classes[2](lambda a, b: returned)
    if message is None:
        assert_same(wrapper(*family.args), expected)
    else:
        with pytest.raises(TypeError) as error:
            wrapper(*family.args)
        assert str(error.value) == message
    assert wrapper.n_f_calls == 1


@pytest.mark.parametrize("family", TWO_ARGUMENTS, ids=str)
def test_pair_items_convert_in_order_and_a_bad_first_item_stops(family):
    first, second = Recorder(), Recorder()
    wrapper = family.classes[2](lambda a, b: ("text", second))
    with pytest.raises(TypeError):
        wrapper(*family.args)
    assert not second.converted
    wrapper.__init__(lambda a, b: (first, second))
    wrapper(*family.args)
    assert first.converted and second.converted and wrapper.n_f_calls == 2


# ---- double conversion -------------------------------------------------------------

class FloatLike:
    def __float__(self):
        return 2.0


class IndexLike:
    def __index__(self):
        return 4


@pytest.mark.parametrize("argument, expected", [
    (3, 9.0), (True, 1.0), (-1.0, 1.0), (FloatLike(), 4.0), (IndexLike(), 16.0)])
def test_double_arguments(argument, expected):
    assert_same(vorl.PyDoubleScalarVorl(BY_NAME["DoubleScalar"].f)(argument), expected)


def test_none_is_no_double_argument():
    wrapper = vorl.PyDoubleScalarVorl(BY_NAME["DoubleScalar"].f)
    with pytest.raises(TypeError):
        wrapper.eval(None)
    assert wrapper.n_f_calls == 0


@pytest.mark.parametrize("result, expected", [(3, 3.0), (-1.0, -1.0), (True, 1.0)])
def test_double_results(result, expected):
    assert_same(vorl.PyDoubleScalarVorl(lambda x: result)(0.0), expected)


def test_double_arguments_the_callable_receives_are_floats():
    seen = []
    vorl.PyDoubleBiScalarVorl(lambda a, b: seen.extend((a, b)) or (a, b))(1, True)
    assert [(type(x), x) for x in seen] == [(float, 1.0), (float, 1.0)]


# ---- complex conversion -----------------------------------------------------------

class ComplexLike:
    def __complex__(self):
        return 2j


class ComplexSub(complex):
    pass


@pytest.mark.parametrize("argument, expected", [
    (2, 4 + 0j), (2.0, 4 + 0j), (True, 1 + 0j), (1j, -1 + 0j), (ComplexSub(2j), -4 + 0j),
    (ComplexLike(), -4 + 0j), (FloatLike(), 4 + 0j), (np.float64(2.0), 4 + 0j)])
def test_complex_arguments(argument, expected):
    wrapper = vorl.PyComplexScalarVorl(lambda x: x * x)
    assert_same(wrapper(argument), expected)
    assert_same(wrapper(x=argument), expected)
    assert_same(wrapper.eval(argument), expected)
    bi = vorl.PyComplexBiScalarVorl(lambda a, b: (a * b, b))
    assert_same(bi(argument, argument), (expected, complex(argument)))


@pytest.mark.parametrize("returned, expected", [(3, 3 + 0j), (-1.5, -1.5 + 0j), (ComplexLike(), 2j),
                                                (ComplexSub(1 + 1j), 1 + 1j)])
def test_complex_results(returned, expected):
    assert_same(vorl.PyComplexScalarVorl(lambda x: returned)(0j), expected)
    assert_same(vorl.PyComplexBiScalarVorl(lambda a, b: (returned, returned))(0j, 0j), (expected, expected))


def test_complex_argument_the_callable_receives_is_a_complex():
    seen = []
    vorl.PyComplexScalarVorl(lambda x: seen.append(x) or x)(2)
    vorl.PyComplexBiScalarVorl(lambda a, b: seen.extend((a, b)) or (a, b))(1, 2.5)
    assert [(type(x), x) for x in seen] == [(complex, 2 + 0j), (complex, 1 + 0j), (complex, 2.5 + 0j)]
