"""Reference-leak hunting over every road of the harness (success and
failure roads), as the interpreter's own refleak runs do: each road is
repeated in batches until its caches are warm, then the reference counts of
the objects it uses must stay exactly flat and the allocated blocks must not
grow from batch to batch.  Scale: TARNIK_HARNESS (see harness.py)."""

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
