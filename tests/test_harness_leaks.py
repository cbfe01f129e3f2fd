"""Reference-leak hunting over every road of the harness (success and
failure roads), as the interpreter's own refleak runs do: each road is
repeated in batches until its caches are warm, then the reference counts of
the objects it uses must stay exactly flat and the allocated blocks must not
grow from batch to batch.  On a debug build of the interpreter the total of
all references (sys.gettotalrefcount) is compared over the batches as well,
which also sees references leaked to objects no road watches.
Scale: TARNIK_HARNESS (see harness.py)."""

import gc
import sys

import pytest

import harness

ROADS = harness.roads()
BATCH = harness.pick(quick=20, ci=50, long=200)
RUNS = harness.pick(quick=4, ci=5, long=8)
WARMUP = 300


@pytest.fixture(scope="module", autouse=True)
def frozen_heap():
    # Everything alive now is left out of the collections between batches,
    # which then only see what the roads made.
    gc.collect()
    gc.freeze()
    yield
    gc.unfreeze()


@pytest.mark.parametrize("road", ROADS, ids=str)
def test_roads_do_not_leak(road):
    harness.count("roads")
    def batch():
        for _ in range(BATCH):
            harness.run_road(road)
        harness.count("leak-loop calls", BATCH)

    for _ in range(WARMUP):  # first calls fill caches (traceback entries, override caches, free lists)
        harness.run_road(road)
    gc.collect()  # failures leave cycles through their tracebacks
    references = [sys.getrefcount(item) for item in road.watched]
    deltas = harness.block_deltas(batch, RUNS)
    if harness.leaks(deltas, BATCH):
        # Some caches (NumPy's, the interpreter's) fill in bursts long after
        # the first calls; a leak is still there after a thousand more calls.
        for _ in range(1000):
            harness.run_road(road)
        deltas = harness.block_deltas(batch, RUNS)
    gc.collect()
    assert [sys.getrefcount(item) for item in road.watched] == references
    assert not harness.leaks(deltas, BATCH), f"allocated blocks grew by {deltas} per batch of {BATCH} calls"


# One skipped case, not one per road, where the interpreter keeps no total.
TOTALS = ROADS if hasattr(sys, "gettotalrefcount") else [pytest.param(
    None, id="release-build", marks=pytest.mark.skip(reason="only debug builds of the interpreter count references"))]


@pytest.mark.parametrize("road", TOTALS, ids=str)
def test_roads_keep_the_reference_total(road):
    harness.count("reference-total roads")
    def batch():
        for _ in range(BATCH):
            harness.run_road(road)
        harness.count("reference-total calls", BATCH)

    for _ in range(WARMUP):
        harness.run_road(road)
    # The rule of the blocks above for both: every call of a road is the same
    # call, so what it leaks it leaks every time, a reference a call at least.
    references, blocks = harness.round_deltas(batch, RUNS, sys.gettotalrefcount, sys.getallocatedblocks)
    if harness.leaks(references, BATCH) or harness.leaks(blocks, BATCH):
        for _ in range(1000):  # caches that fill in bursts, as above
            harness.run_road(road)
        references, blocks = harness.round_deltas(batch, RUNS, sys.gettotalrefcount, sys.getallocatedblocks)
    assert not harness.leaks(references, BATCH), \
        f"the total of references grew by {references} per batch of {BATCH} calls"
    assert not harness.leaks(blocks, BATCH), f"allocated blocks grew by {blocks} per batch of {BATCH} calls"
