"""View lifetimes as a state machine: native views held, retained and
released (also on native threads), handed to Python as view objects, sliced
and dropped, made over arrays, result arrays and view objects of three
copies of the view runtime (the consumer's own, tarnik.vorl's and
tarnik.native's), against a model of the acquisitions and references.

The model holds what the ownership rules promise, not how the runtime
books it: every held native view carries one acquisition of its owner, so
making, retaining and releasing one moves its owner's count by exactly one
and the count never falls below the held views on it; view objects may take
acquisitions of their own, but memory that a live held view or view object
reaches keeps its values; and once every held view is released and every
view object dropped, every owner, base and view object is freed.
Scale: TARNIK_HARNESS (see harness.py)."""

import gc
import weakref
from collections import Counter
from dataclasses import dataclass

import numpy as np
import pytest

pytest.importorskip("hypothesis")
from hypothesis import settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402
from hypothesis.stateful import Bundle, RuleBasedStateMachine, consumes, invariant, rule  # noqa: E402

import harness  # noqa: E402
from support import consumer, whitebox  # noqa: E402
from tarnik import vorl  # noqa: E402


@dataclass(eq=False)
class Held:
    held: object
    values: list


@dataclass(eq=False)
class Member:
    object: object
    values: list


class ViewLifetimes(RuleBasedStateMachine):
    helds = Bundle("helds")
    objects = Bundle("objects")

    def __init__(self):
        super().__init__()
        self.live = []     # held views not yet released
        self.members = []  # view objects not yet dropped
        self.weak = []     # everything that must be freed in the end
        self.seed = 0

    def values(self, n):
        self.seed += 1
        return [float(self.seed * 10 + i) for i in range(n)]

    def holders_of(self, owner_id):
        return sum(1 for record in self.live if record.held.owner_id() == owner_id)

    def count_of(self, owner_id):
        return next((r.held.count() for r in self.live if r.held.owner_id() == owner_id), 0)

    def add(self, held, values, before=None):
        """Keep a new held view; its owner's count moved by exactly one."""
        owner_id = held.owner_id()
        if before is not None and owner_id in before:
            assert held.count() == before[owner_id] + 1
        self.weak += [held.weak_owner(), held.weak_base()]
        record = Held(held, values)
        self.live.append(record)
        return record

    def counts(self):
        return {record.held.owner_id(): record.held.count() for record in self.live}

    # ---- native views -------------------------------------------------------------------------

    @rule(target=helds, n=st.integers(1, 5), kind=st.sampled_from(["array", "result array"]))
    def hold_new(self, n, kind):
        if kind == "result array":
            held = whitebox.hold_result_array(n, "d")
            values = [float(v) for v in held.elements()]
            return self.add(held, values)
        values = self.values(n)
        return self.add(whitebox.hold_view(np.array(values), "d"), values)

    @rule(target=helds, member=objects)
    def hold_over_object(self, member):
        before = self.counts()
        return self.add(whitebox.hold_view(member.object, "d"), member.values, before)

    @rule(target=helds, record=helds)
    def retain(self, record):
        before = self.counts()
        return self.add(record.held.retain(), record.values, before)

    @rule(record=consumes(helds))
    def release(self, record):
        owner_id = record.held.owner_id()
        before = record.held.count()
        record.held.release()
        self.live.remove(record)
        if self.holders_of(owner_id):
            assert self.count_of(owner_id) == before - 1

    @rule(record=helds, threads=st.integers(1, 4))
    def retain_and_release_on_threads(self, record, threads):
        before = self.counts()
        record.held.hammer(threads, 50, "held")
        assert self.counts() == before

    # ---- view objects -------------------------------------------------------------------------

    def member(self, obj, values):
        self.weak.append(weakref.ref(obj))
        member = Member(obj, values)
        self.members.append(member)
        return member

    @rule(target=objects, record=helds)
    def to_object(self, record):
        return self.member(record.held.to_object(), record.values)

    @rule(target=objects, n=st.integers(1, 5), runtime=st.sampled_from(["vorl", "native"]))
    def object_of_another_runtime(self, n, runtime):
        values = self.values(n)
        array = np.array(values)
        obj = vorl.PyDoubleVectorVorl(lambda x: x)(array) if runtime == "vorl" else consumer.native_view(array, "d")
        return self.member(obj, values)

    @rule(target=objects, member=objects, key=st.sampled_from([slice(1, None), slice(None, None, -1),
                                                                slice(None, None, 2)]))
    def slice_object(self, member, key):
        return self.member(member.object[key], member.values[key])

    @rule(member=consumes(objects))
    def drop_object(self, member):
        self.members.remove(member)
        member.object = None

    # ---- what the model says ------------------------------------------------------------------

    @invariant()
    def counts_cover_the_held_views_and_memory_keeps_its_values(self):
        # What the last step dropped is freed before the reads: the young
        # generation holds it.  A whole collection at every step made this
        # test 18 times slower on a debug build; the teardown makes one.
        gc.collect(0)
        holders = Counter(record.held.owner_id() for record in self.live)
        for record in self.live:
            assert record.held.count() >= holders[record.held.owner_id()]
            assert list(record.held.elements()) == record.values
        for member in self.members:
            assert list(member.object) == member.values

    def teardown(self):
        for record in self.live:
            record.held.release()
        self.live.clear()
        for member in self.members:
            member.object = None
        self.members.clear()
        gc.collect()
        alive = [ref() for ref in self.weak if ref() is not None]
        assert alive == [], [[type(r).__name__ for r in gc.get_referrers(a)] for a in alive]


@pytest.fixture(scope="module", autouse=True)
def bound_native_runtime():
    consumer.native_bind()


ViewLifetimes.TestCase.settings = settings(
    harness.fuzz_settings(quick=10, ci=100, long=1000), stateful_step_count=harness.pick(20, 50, 80))
test_view_lifetimes = ViewLifetimes.TestCase
