"""Allocation-failure sweeps (_testcapi.set_nomemory).

Imports: each module's import in a child interpreter that forks once per
allocation point (harness_import_sweep.py): the import fails with MemoryError
or succeeds, never with another error; nothing crashes or hangs; and the
module imports complete and working afterwards.  Call roads: every road of
harness.py in this process, one allocation failing at a time: each call
succeeds, raises its documented error or MemoryError, reports nothing else
as unraisable, leaks nothing, and works afterwards.
Scale: TARNIK_HARNESS (see harness.py)."""

import gc
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

import harness

_testcapi = pytest.importorskip("_testcapi")

SWEEP = Path(__file__).with_name("harness_import_sweep.py")
# The points swept per module: every point in ci and long; in quick the
# smallest module whole, and of the others the first points (builtins, the
# first classes, entries and bindings) and a sample of the rest.
IMPORTS = {
    "tarnik.ops.quillet": "all",
    "tarnik.ops.moxen": harness.pick("head:90:30:12", "all", "all"),
    "tarnik.ops.into": "all",
    "tarnik.native": harness.pick("head:40:20:12", "all", "all"),
    "tarnik.vorl": harness.pick("head:120:20:12", "all", "all"),
    "tarnik_consumer": harness.pick("head:40:15:12", "all", "all"),
    "tarnik.kernels": harness.pick("head:40:15:12", "all", "all"),
}
WINDOW = harness.pick(4, 32, 32)


class ImportSweeps:
    """The sweeps' summaries by module.  The first one asked for starts every
    module's sweep at once; under pytest-xdist, whose workers share the
    tests out, each starts only its own."""

    def __init__(self):
        self.running, self.summaries = {}, {}

    def start(self, name):
        environment = dict(os.environ, OPENBLAS_NUM_THREADS="1",
                           PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
        self.running[name] = subprocess.Popen([sys.executable, str(SWEEP), name, IMPORTS[name], str(WINDOW)],
                                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                              env=environment)

    def __getitem__(self, name):
        if name not in self.running:
            for other in ([name] if os.environ.get("PYTEST_XDIST_WORKER") else IMPORTS):
                if other not in self.running and interpreter_fault(other) is None:
                    self.start(other)
        if name not in self.summaries:
            out, err = self.running[name].communicate(timeout=harness.pick(240, 900, 3600))
            assert self.running[name].returncode == 0, err[-3000:]
            self.summaries[name] = json.loads(out.strip().splitlines()[-1])
        return self.summaries[name]


@pytest.fixture(scope="module")
def import_sweeps():
    sweeps = ImportSweeps()
    yield sweeps
    for process in sweeps.running.values():
        if process.poll() is None:
            process.kill()
            process.communicate()


def interpreter_fault(name):
    """Why this interpreter cannot take the import sweep of `name`, or None.
    Both crashes are inside the interpreter, not in module code."""
    if sys.version_info[:3] == (3, 13, 0):
        # Fixed in later 3.13 releases (clean on 3.13.18).
        return "3.13.0 corrupts a dictionary after some failed allocations during type and module set-up"
    if name == "tarnik_consumer" and sys.version_info >= (3, 13):
        # The last points of the import: the interpreter's cache of
        # single-phase modules (a hash table) is left broken when recording
        # the module fails, and the next import of it crashes there.
        return "3.13+ crash retrying a single-phase module whose import failed while it was being recorded"
    return None


@pytest.mark.parametrize("name", list(IMPORTS))
def test_a_failed_allocation_during_import_fails_the_import_with_memory_error(import_sweeps, name):
    if (fault := interpreter_fault(name)) is not None:
        pytest.skip(fault)
    summary = import_sweeps[name]
    harness.count("allocation points of imports", summary["swept"])
    assert summary["points"] > 20 and summary["swept"] >= min(summary["points"], 40)
    assert summary["outcomes"].get("MemoryError", 0) > 0
    assert summary["faults"] == [], summary["faults"][:20]


ROADS = harness.roads()
POINTS = harness.pick(quick=40, ci=100_000, long=100_000)
SWEEPS = harness.pick(quick=0, ci=6, long=50)  # sweeps per window of the leak check


@pytest.mark.parametrize("road", ROADS, ids=str)
def test_a_failed_allocation_during_a_call_fails_only_that_call(road):
    harness.run_road(road)  # warm: the sweep counts the allocations of a call with caches filled
    swept = harness.sweep_road(road, POINTS, window=harness.pick(4, 16, 32))
    assert swept > 0
    harness.run_road(road)  # and works afterwards
    if SWEEPS and not road.interpreter_leaks:
        # A failure path that leaks leaks at every sweep, as much in a second
        # window of sweeps as in the first; caches that fill as failures reach
        # new places (traceback entries, say) grow less, and less and less.
        # Warm up until a window grows by less than a block a sweep (caches
        # the failures reach fill within a few windows; ctypes' take longer
        # than most), at most ten windows: a leak never settles, and is
        # measured below all the same.
        for _ in range(10):
            gc.collect()
            before = sys.getallocatedblocks()
            for _ in range(SWEEPS):
                harness.sweep_road(road, POINTS)
            gc.collect()
            if sys.getallocatedblocks() - before < SWEEPS:
                break
        grown = []
        for window in range(2):
            gc.collect()
            before = sys.getallocatedblocks()
            for _ in range(SWEEPS):
                harness.sweep_road(road, POINTS)
            gc.collect()
            grown.append(sys.getallocatedblocks() - before)
        if grown[1] >= SWEEPS and grown[1] >= grown[0] / 2:
            # Free lists and caches sometimes hold blocks for a while and let
            # them go later; a leak keeps growing over ten more windows.
            gc.collect()
            before = sys.getallocatedblocks()
            for _ in range(10 * SWEEPS):
                harness.sweep_road(road, POINTS)
            gc.collect()
            grown.append(sys.getallocatedblocks() - before)
            assert grown[2] < 10 * SWEEPS, f"allocated blocks grew by {grown} over windows of {SWEEPS} sweeps"



def test_the_interpreter_loses_errors_by_itself_and_only_that_is_forgiven():
    # With no code of tarnik's anywhere, the interpreter itself loses the
    # IndexError of [][0] at some failing allocations, while it unwinds the
    # road's frame: that SystemError is the one a road may raise besides
    # MemoryError.
    road = harness.Road("interpreter only", lambda: [][0], IndexError)
    outcomes = [harness.attempt_failing(road, point) for _ in range(5) for point in range(60)]
    assert not [o for o in outcomes if isinstance(o, harness.Outcome)]
    # 3.14 and 3.15 keep this error through the same failures, and so does a
    # debug build (it allocates otherwise; 3.14.10's lost it at none of 400
    # points); the rest holds there too.
    lost = [o for o in outcomes if type(o) is SystemError]
    if sys.version_info < (3, 14) and not hasattr(sys, "gettotalrefcount"):
        assert lost, "no lost error: the forgiven case is not shown"
    elif sys.version_info >= (3, 14):
        assert lost == []

    # The same text raised inside the road's own call, or a native function
    # named as having lost its error, is a fault.
    def lost_inside():
        raise SystemError(harness.LOST_ERROR)

    def lost_by_native():
        raise SystemError("<built-in function from_function> returned NULL without setting an exception")

    for road in [harness.Road("lost inside", lost_inside, IndexError), harness.Road("native", lost_by_native)]:
        try:
            road.call()
        except SystemError as error:
            with pytest.raises(harness.Outcome, match="raised SystemError"):
                harness.classify(road, error, [], failing_allowed=True, caller=sys._getframe())


def test_a_sweep_frees_each_attempts_errors_as_it_goes():
    # Python code alone, with more failing points than the interpreter keeps
    # MemoryErrors in its free list (16): were the attempts' errors left in
    # cycles until the sweep ends, the interpreter would run out of them and
    # raise its last-resort MemoryError, which keeps every traceback entry
    # added to it, and the sweep would leak with no code of tarnik's run.
    def allocates_then_raises():
        kept = list(map(str, range(1000, 1040)))
        raise TypeError(f"refused after {len(kept)}")

    road = harness.Road("Python code alone", allocates_then_raises, TypeError)
    harness.run_road(road)
    gc.collect()
    assert harness.sweep_road(road, 10_000) > 40
    assert gc.collect() == 0
    before = sys.getallocatedblocks()
    for _ in range(20):
        harness.sweep_road(road, 10_000)
    gc.collect()
    assert sys.getallocatedblocks() - before < 20
