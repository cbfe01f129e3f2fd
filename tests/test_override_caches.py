"""The override caches of every overridable eval (the Cy and Py variants of
the seven families): a change anywhere in the method-resolution order, or in
the instance dictionary, is seen on the next evaluation, from Python and from
native code, by old and new instances alike; only "no override" is cached."""

from dataclasses import dataclass
from typing import Any, Callable

import numpy as np
import pytest

from support import consumer
from tarnik import vorl


def plain(value):
    """Results of every family as comparable Python values."""
    if isinstance(value, tuple):
        return tuple(plain(item) for item in value)
    if isinstance(value, np.ndarray):
        return value.tolist()
    if isinstance(value, memoryview) or hasattr(value, "__len__"):
        return [value[i] for i in range(len(value))]
    return value


@dataclass(frozen=True)
class Variant:
    name: str
    cls: type
    args: tuple
    f: Callable              # what a Py instance wraps ...
    own_result: Any          # ... and what it gives for args, plain
    slot0: Callable          # (wrapper, *args) -> (value, error or None), natively
    override: Any            # what an eval override returns ...
    seen: Any                # ... and what the caller then gets, plain

    @property
    def is_cy(self):
        return self.cls.__name__.startswith("Cy")

    def subclass(self, name, bases=None, namespace=None):
        """A Python subclass of this variant (through `bases` when given)."""
        namespace = dict(namespace or {})
        if self.is_cy:
            namespace.setdefault("__init__", lambda self: None)
        return type(name, bases or (self.cls,), namespace)

    def make(self, cls):
        """A new instance of `cls`.  A Cy instance wraps no function, so its
        own evaluation raises ValueError."""
        return cls() if self.is_cy else cls(self.f)

    def outcomes(self, wrapper):
        """(Python road, native road): the plain result, or the error's type."""
        try:
            python = plain(wrapper(*self.args))
        except Exception as error:  # noqa: BLE001 - the type is the outcome
            python = type(error)
        value, error = self.slot0(wrapper, *self.args)
        return python, (type(error) if error is not None else plain(value))

    def own(self):
        """Both roads' outcome without an override."""
        return (ValueError if self.is_cy else self.own_result,) * 2

    def __str__(self):
        return self.name


def same(x):
    return x


def swapped(a, b):
    return b, a


ARRAY = np.array([1.5, 2.5])
CARRAY = np.array([1.5 + 1j, 2.5])
FAMILY_ROWS = [
    # family, args, Py callable, its result, native slot 0, override result, what the caller gets
    ("DoubleScalar", (1.5,), same, 1.5, consumer.family_slot0, 42, 42.0),
    ("DoubleBiScalar", (1.5, 2.5), swapped, (2.5, 1.5), consumer.family_slot0, (42, 43), (42.0, 43.0)),
    ("ComplexScalar", (1.5,), same, 1.5 + 0j, consumer.family_slot0, 42, 42 + 0j),
    ("ComplexBiScalar", (1.5, 2.5), swapped, (2.5 + 0j, 1.5 + 0j), consumer.family_slot0, (42, 43j),
     (42 + 0j, 43j)),
    ("DoubleVector", (ARRAY,), same, [1.5, 2.5], consumer.family_slot0, np.array([42.0]), [42.0]),
    ("ComplexVector", (CARRAY,), same, [1.5 + 1j, 2.5 + 0j], consumer.family_slot0, np.array([42j]), [42j]),
    ("NdArray", (ARRAY,), same, [1.5, 2.5], consumer.family_slot0, np.array([42.0]), [42.0]),
]
VARIANTS = [
    Variant(f"{prefix}{family}", getattr(vorl, f"{prefix}{family}Vorl"), *row)
    for family, *row in FAMILY_ROWS
    for prefix in ("Cy", "Py")
]
variants = pytest.mark.parametrize("variant", VARIANTS, ids=str)


def eval_returning(value):
    return lambda self, *args: value


@variants
def test_eval_added_to_a_base_class_later(variant):
    # The cache must not look only at the instance's own type dictionary.
    base = variant.subclass("A")
    derived = variant.subclass("B", (base,))
    old = variant.make(derived)
    assert variant.outcomes(old) == variant.own()  # "no override" is now cached
    base.eval = eval_returning(variant.override)
    assert variant.outcomes(old) == (variant.seen,) * 2
    assert variant.outcomes(variant.make(derived)) == (variant.seen,) * 2
    del base.eval
    assert variant.outcomes(old) == variant.own()
    assert variant.outcomes(variant.make(derived)) == variant.own()
    assert old.n_f_calls == (0 if variant.is_cy else 4)


@variants
def test_eval_added_to_a_mixin_later(variant):
    class Mixin:
        pass

    derived = variant.subclass("B", (Mixin, variant.cls))
    wrapper = variant.make(derived)
    assert variant.outcomes(wrapper) == variant.own()
    Mixin.eval = eval_returning(variant.override)
    assert variant.outcomes(wrapper) == (variant.seen,) * 2
    assert variant.outcomes(variant.make(derived)) == (variant.seen,) * 2
    del Mixin.eval
    assert variant.outcomes(wrapper) == variant.own()


@variants
def test_reassigned_bases(variant):
    plain_base = variant.subclass("Plain")
    overriding = variant.subclass("Overriding", namespace={"eval": eval_returning(variant.override)})
    derived = variant.subclass("B", (plain_base,))
    wrapper = variant.make(derived)
    assert variant.outcomes(wrapper) == variant.own()
    derived.__bases__ = (overriding,)
    assert variant.outcomes(wrapper) == (variant.seen,) * 2
    assert variant.outcomes(variant.make(derived)) == (variant.seen,) * 2
    derived.__bases__ = (plain_base,)
    assert variant.outcomes(wrapper) == variant.own()


@variants
def test_reassigned_class(variant):
    plain_class = variant.subclass("Plain")
    overriding = variant.subclass("Overriding", namespace={"eval": eval_returning(variant.override)})
    wrapper = variant.make(plain_class)
    assert variant.outcomes(wrapper) == variant.own()
    wrapper.__class__ = overriding
    assert variant.outcomes(wrapper) == (variant.seen,) * 2
    wrapper.__class__ = plain_class
    assert variant.outcomes(wrapper) == variant.own()


@variants
def test_instance_dictionary(variant):
    derived = variant.subclass("B")
    wrapper, other = variant.make(derived), variant.make(derived)
    assert variant.outcomes(wrapper) == variant.own()
    wrapper.eval = lambda *args: variant.override
    assert variant.outcomes(wrapper) == (variant.seen,) * 2
    assert variant.outcomes(other) == variant.own()  # another instance keeps its own eval
    del wrapper.eval
    assert variant.outcomes(wrapper) == variant.own()


@variants
def test_a_class_out_of_version_tags_is_never_trusted(variant):
    # Interpreters stop giving a class version tags after many changes
    # (3.13: 1000); such a class is looked up on every evaluation.
    base = variant.subclass("A")
    derived = variant.subclass("B", (base,))
    wrapper = variant.make(derived)
    for round_ in range(1100):
        base.unrelated = round_
        assert variant.outcomes(wrapper)[1] == variant.own()[1]
    base.eval = eval_returning(variant.override)
    assert variant.outcomes(wrapper) == (variant.seen,) * 2
    del base.eval
    assert variant.outcomes(wrapper) == variant.own()


def test_instance_attribute_in_the_shared_key_layout():
    # Python classes share one key layout between their instances' attribute
    # dictionaries; an "eval" that other instances set in __init__ is in it.
    class Sub(vorl.PyDoubleScalarVorl):
        def __init__(self, f, override=None):
            super().__init__(f)
            self.other = 1
            if override is not None:
                self.eval = override

    first = Sub(abs, lambda x: 5.0)
    second = Sub(abs)
    assert (first(-1.0), second(-1.0)) == (5.0, 1.0)
    second.other = 2
    assert second.__dict__ == {"other": 2} and second(-1.0) == 1.0
    second.eval = lambda x: 42.0
    assert second(1.0) == 42.0 and consumer.family_slot0(second, 1.0) == (42.0, None)
    del second.eval
    assert second(-1.0) == 1.0


@pytest.mark.parametrize("warm_called", [False, True], ids=["inline values", "instance dictionaries"])
def test_an_eval_stored_by_warmed_up_code_is_seen(warm_called):
    # Code run often enough stores attributes through the interpreter's
    # specialised paths for the class's layout: straight into an instance's
    # inline values (3.13+; evaluating an instance makes its dictionary) or
    # into its dictionary by a remembered position.  Both must reach the cache.
    class Sub(vorl.PyDoubleScalarVorl):
        pass

    def store(target, value):
        target.eval = value

    def remove(target):
        del target.eval

    warm = [Sub(abs) for _ in range(4)]
    for _ in range(300):
        for other in warm:
            if warm_called:
                other(1.0)
            store(other, len)
            remove(other)
    wrapper = Sub(abs)
    assert [wrapper(-1.0) for _ in range(3)] == [1.0] * 3
    store(wrapper, lambda x: 42.0)
    assert wrapper(1.0) == 42.0 and consumer.family_slot0(wrapper, 1.0) == (42.0, None)
    remove(wrapper)
    assert wrapper(-1.0) == 1.0 and consumer.family_slot0(wrapper, -1.0) == (1.0, None)


class TestWhatIsCached:
    """Seen through a __getattribute__ that counts the lookups of "eval"."""

    @pytest.fixture
    def counting(self):
        lookups = []

        class Counting(vorl.PyDoubleScalarVorl):
            def __getattribute__(self, name):
                if name == "eval":
                    lookups.append(name)
                return super().__getattribute__(name)

        def count(*calls):
            before = len(lookups)
            for call in calls:
                call()
            return len(lookups) - before

        return Counting, count

    def test_no_override_is_looked_up_once_per_change(self, counting):
        base, count = counting
        derived = type("Derived", (base,), {})
        wrapper = derived(abs)
        count(*[lambda: wrapper(1.0)] * 2)  # at most two lookups settle the cache
        assert count(lambda: wrapper(1.0), lambda: consumer.family_slot0(wrapper, 1.0)) == 0
        for change in (lambda: setattr(base, "unrelated", 1), lambda: setattr(wrapper, "unrelated", 1)):
            change()
            assert 1 <= count(lambda: wrapper(1.0), lambda: wrapper(1.0)) <= 2
            assert count(*[lambda: wrapper(1.0)] * 3) == 0
        assert wrapper.n_f_calls == 14

    def test_an_override_is_looked_up_on_every_evaluation(self, counting):
        base, count = counting
        wrapper = base(abs)
        wrapper(1.0)
        base.eval = lambda self, x: 7.0
        assert count(*[lambda: wrapper(1.0)] * 3) == 3
        assert wrapper.n_f_calls == 1

    def test_a_lookup_that_changes_the_class_is_not_cached(self):
        calls = []

        class Touching(vorl.PyDoubleScalarVorl):
            @property
            def eval(self):
                calls.append(1)
                type(self).touched = len(calls)
                return vorl.PyDoubleScalarVorl.eval.__get__(self)  # the native eval: no override

        wrapper = Touching(abs)
        assert [wrapper(-1.0) for _ in range(3)] == [1.0] * 3
        assert len(calls) == 3 and wrapper.n_f_calls == 3
