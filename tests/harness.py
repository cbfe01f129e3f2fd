"""The reliability harness's scale and shared tools (test_harness_*.py).

Scale: the environment variable TARNIK_HARNESS chooses how hard the harness
works.
    quick  (the default) what every run of the suite does: small budgets, a
           few seconds in all
    ci     the harness step of .ci/run: every allocation point of every
           import and call road, larger fuzzing budgets (a few minutes)
    long   tools/stress: long fuzzing, more leak loops, more threads for longer
TARNIK_HARNESS_SEED (ci and long) replaces the fixed fuzzing seed: .ci/run
passes a fresh one each run and prints it, and a failure re-runs from it with
    TARNIK_HARNESS=ci TARNIK_HARNESS_SEED=<seed> python -m pytest tests/test_harness_fuzz.py
The quick scale always fuzzes derandomized, from the fixed seed.

Roads: one call of the Python surface each (a wrapper called from Python or
through the consumer's native door, a view object operation, a kernel through
the consumer), in a table shared by the allocation-failure sweeps and the
leak loops.  A road declares what it raises when all goes well (None, or the
documented error of a failure road); under allocation failure it may raise
MemoryError instead, and nothing else (but for the interpreter's own loss of
an error it was raising, see interpreter_lost_error).
"""

import atexit
import contextlib
import gc
import io
import json
import os
import pickle
import re
import subprocess
import sys
import textwrap
from dataclasses import dataclass, field
from typing import Callable, Optional

import numpy as np

SCALE = os.environ.get("TARNIK_HARNESS", "quick")
if SCALE not in ("quick", "ci", "long"):
    raise RuntimeError(f"TARNIK_HARNESS must be quick, ci or long, not {SCALE!r}")


# Figures of a run (cases, points, loops, threads), written as JSON to the
# file TARNIK_HARNESS_REPORT names when the interpreter exits (tools/stress).
FIGURES = {}


def count(kind, n=1):
    FIGURES[kind] = FIGURES.get(kind, 0) + n


def _write_figures():
    path = os.environ.get("TARNIK_HARNESS_REPORT")
    if path and FIGURES:
        with open(path, "a") as out:
            out.write(json.dumps(FIGURES) + "\n")


atexit.register(_write_figures)


def pick(quick, ci, long):
    """The value for the current scale."""
    return {"quick": quick, "ci": ci, "long": long}[SCALE]


def fuzz_settings(quick, ci, long):
    """hypothesis settings: a fixed seed and an example budget per scale."""
    import tempfile

    from hypothesis import HealthCheck, Phase, settings
    from hypothesis.configuration import set_hypothesis_home_dir

    set_hypothesis_home_dir(os.path.join(tempfile.gettempdir(), "tarnik-hypothesis"))

    seed = fuzz_seed_given()
    # No example database and no explain phase: nothing is written to the tree.
    return settings(max_examples=pick(quick, ci, long), derandomize=seed is None, deadline=None,
                    database=None, suppress_health_check=list(HealthCheck), print_blob=True,
                    phases=[Phase.explicit, Phase.reuse, Phase.generate, Phase.target, Phase.shrink])


def fuzz_seed_given():
    """TARNIK_HARNESS_SEED as an int at the ci and long scales, else None."""
    seed = os.environ.get("TARNIK_HARNESS_SEED") if SCALE != "quick" else None
    return int(seed) if seed else None


def fuzz_seed():
    """The seed to pass to hypothesis.seed: TARNIK_HARNESS_SEED, or the fixed 0."""
    seed = fuzz_seed_given()
    return seed if seed is not None else 0


def fuzz_rerun_line():
    """How to re-run the fuzzing of this run, or None when it was derandomized."""
    seed = fuzz_seed_given()
    if seed is None:
        return None
    return (f"fuzzing seed {seed}; re-run with: TARNIK_HARNESS={SCALE} TARNIK_HARNESS_SEED={seed} "
            f"python -m pytest tests/test_harness_fuzz.py")


# ---- running things in a fresh interpreter, with a time limit -------------------------------

def run_python(code, timeout, env=None):
    """Run `code` in a fresh interpreter that sees the same tarnik; the
    completed process (a hang past `timeout` seconds raises TimeoutExpired)."""
    environment = dict(os.environ)
    environment["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    environment.update(env or {})
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          env=environment, timeout=timeout)


# ---- roads ----------------------------------------------------------------------------------

@dataclass
class Road:
    name: str
    call: Callable[[], object]
    error: Optional[type] = None        # what it raises when all goes well
    watched: tuple = field(default=())  # objects whose reference counts must stay flat
    unraisable: Optional[type] = None   # what it reports as unraisable when all goes well
    # The interpreter's own part of the road leaks when an allocation fails
    # (pickle.dumps does, with a class written in Python just the same).
    interpreter_leaks: bool = False

    def __str__(self):
        return self.name


class Outcome(Exception):
    """A road's result that is not what it should be."""


@contextlib.contextmanager
def quiet_unraisable():
    """Collect unraisable reports and what is printed with them."""
    reports = []
    previous_hook, previous_stderr = sys.unraisablehook, sys.stderr
    sys.unraisablehook = lambda report: reports.append(report.exc_type)
    sys.stderr = io.StringIO()
    try:
        yield reports
    finally:
        sys.unraisablehook, sys.stderr = previous_hook, previous_stderr


LOST_ERROR = "error return without exception set"
LOST_IN_PYTHON = re.compile(r"<function [^>]*> returned NULL without setting an exception")


def interpreter_lost_error(raised, caller):
    """Whether `raised` is the interpreter losing an error by itself, with no
    code of tarnik's where it was lost: a SystemError about an error return
    without an exception, when an allocation fails while the interpreter
    raises or handles an exception (plain int("x") or [][0] do it).  Either it
    surfaced in `caller`, the harness's own frame that ran the road, after the
    road's call had ended (the interpreter lost it while handling what the
    road raised); or the function that lost it is a Python function, run by
    the interpreter (a road's callable).  A SystemError in any frame of the
    road's own, or naming a native function, is tarnik's fault and counts as
    a failure, as the interpreter's own tests count it."""
    if type(raised) is not SystemError:
        return False
    if LOST_IN_PYTHON.fullmatch(str(raised)):
        return True
    if str(raised) != LOST_ERROR:
        return False
    tb = raised.__traceback__
    while tb is not None and tb.tb_next is not None:
        tb = tb.tb_next
    return tb is not None and tb.tb_frame is caller


def classify(road, raised, reports, failing_allowed, caller=None):
    """Raise Outcome when a call of the road that raised `raised` (or None)
    and reported `reports` as unraisable behaved otherwise than it should
    (MemoryError being allowed when `failing_allowed`, and the interpreter's
    own lost errors, see interpreter_lost_error, in `caller`)."""
    allowed = tuple(t for t in (road.error, MemoryError if failing_allowed else None) if t is not None)
    if raised is None and road.error is not None and not failing_allowed:
        raise Outcome(f"{road}: raised nothing, expected {road.error.__name__}")
    if failing_allowed and interpreter_lost_error(raised, caller):
        return
    if raised is not None and not isinstance(raised, allowed):
        raise Outcome(f"{road}: raised {type(raised).__name__}: {raised}") from raised
    expected_reports = {road.unraisable, MemoryError} if failing_allowed else {road.unraisable}
    for report in reports:
        if report not in expected_reports:
            raise Outcome(f"{road}: reported {report.__name__} as unraisable")
    if not failing_allowed and road.unraisable is not None and not reports:
        raise Outcome(f"{road}: reported nothing as unraisable")


def run_road(road):
    """Call the road once; raise Outcome when it behaves otherwise than it should."""
    with quiet_unraisable() as reports:
        try:
            road.call()
            raised = None
        except BaseException as error:  # noqa: BLE001 - classified below
            raised = error
    classify(road, raised, reports, failing_allowed=False)


def attempt_failing(road, point):
    """Run the road with allocation `point` (counted from 0) failing: None
    when it succeeded, MemoryError or its documented error when it raised
    that, else Outcome.  Only the road's own call runs while allocations may
    fail: nothing of the harness in between allocates."""
    import _testcapi

    with quiet_unraisable() as reports:
        call = road.call
        _testcapi.set_nomemory(point, point + 1)
        try:
            call()
        except BaseException as error:  # noqa: BLE001
            _testcapi.remove_mem_hooks()
            raised = error
        else:
            _testcapi.remove_mem_hooks()
            raised = None
    try:
        classify(road, raised, reports, failing_allowed=True, caller=sys._getframe())
    except Outcome as outcome:
        return outcome
    release(raised)
    return raised


def release(error):
    """Drop the tracebacks of `error` and of the errors chained to it, which
    hold this frame and so `error` itself: freed when the caller lets go
    rather than by a collection.  A sweep runs with the collector off, and
    its MemoryErrors left in cycles would empty the interpreter's free list
    of them; the interpreter then raises its last-resort MemoryError, which
    is never freed and keeps every traceback entry added to it (and every
    frame they hold), a leak of the interpreter's that no road could be
    told apart from."""
    pending, seen = [error], set()
    while pending:
        error = pending.pop()
        if error is not None and id(error) not in seen:
            seen.add(id(error))
            error.__traceback__ = None
            pending += [error.__context__, error.__cause__]


def sweep_road(road, limit, window=16):
    """Fail each allocation of one call of the road in turn, from the first
    until `window` consecutive points (or `limit` points) pass without a
    failure showing: the number of points swept.  Raises Outcome on the first
    point at which the road raises or reports what it must not."""
    gc.collect()
    gc.disable()  # every attempt counts the same allocations
    try:
        clean, point = 0, 0
        while point < limit and clean < window:
            error = attempt_failing(road, point)
            if isinstance(error, Outcome):
                raise Outcome(f"allocation {point}: {error}") from error.__cause__
            # Clean: the road did what it does with memory to spare.
            count("allocation points of call roads")
            clean = clean + 1 if error is None or (road.error is not None and type(error) is not MemoryError
                                                   and isinstance(error, road.error)) else 0
            point += 1
    finally:
        gc.enable()
    return point


def block_deltas(action, runs):
    """Run `action` `runs` + 2 times (two to warm caches) and return the
    change in allocated blocks of each of the last `runs`."""
    return round_deltas(action, runs, sys.getallocatedblocks)[0]


def round_deltas(action, runs, *measures):
    """Run `action` `runs` + 2 times (two to warm caches) and return, for
    each measure (a function of no arguments, such as sys.getallocatedblocks),
    its change over each of the last `runs`, all measured after a collection."""
    deltas = [[] for _ in measures]
    gc.collect()
    before = [measure() for measure in measures]
    for run in range(runs + 2):
        action()
        gc.collect()
        after = [measure() for measure in measures]
        if run >= 2:
            for kept, now, then in zip(deltas, after, before):
                kept.append(now - then)
        before = after
    return deltas


def leaks(deltas, calls):
    """The rule of the interpreter's own leak hunting, for batches of `calls`
    calls: a leak grows every run, here by at least one block a call (caches
    that fill up now and then grow less, and not every run)."""
    return all(delta >= calls for delta in deltas)


# ---- the table of roads -----------------------------------------------------------------------

def raising(*args):
    raise ValueError("from the callable")


def _wrapper_roads(vorl, consumer):
    from vorl_support import FAMILIES

    roads = []
    for family in FAMILIES:
        name, args = family.name, family.args
        Base, Cy, Py = family.classes
        py = Py(family.f)
        cy = consumer.family_cy(name, "normal")
        failing_cy = consumer.family_cy(name, "fail")
        bad_result = Py(lambda *a, _r=family.bad_result: _r)
        failing = Py(raising)

        class Override(Py):
            def eval(self, *a, _r=family.override):
                return _r

        override = Override(family.f)
        watched = (py, family.f) + tuple(a for a in args if not isinstance(a, (int, float, complex)))
        roads += [
            Road(f"{name} Py call", lambda w=py, a=args: w(*a), watched=watched),
            Road(f"{name} Py eval", lambda w=py, a=args: w.eval(*a), watched=watched),
            Road(f"{name} Py keyword call", lambda w=py, a=args, p=family.params: w(**dict(zip(p, a))),
                 watched=watched),
            Road(f"{name} Py argument refused", lambda w=py, b=family.bad_arg, n=len(args): w(*[b] * n),
                 TypeError, watched=(py,)),
            Road(f"{name} Py result refused", lambda w=bad_result, a=args: w(*a), family.bad_result_error,
                 watched=(bad_result,)),
            Road(f"{name} Py callable raises", lambda w=failing, a=args: w(*a), ValueError, watched=(failing,)),
            Road(f"{name} Py binding refused", lambda w=py: w(), TypeError, watched=(py,)),
            Road(f"{name} Cy call", lambda w=cy, a=args: w(*a), watched=(cy,)),
            Road(f"{name} Cy native failure", lambda w=failing_cy, a=args: w(*a), ValueError,
                 watched=(failing_cy,)),
            Road(f"{name} override", lambda w=override, a=args: w(*a), watched=(override,)),
            Road(f"{name} native slot 0 of Py", lambda w=py, a=args: consumer.family_slot0(w, *a), watched=watched),
            Road(f"{name} native slot 0 of Cy", lambda w=cy, a=args: consumer.family_slot0(w, *a), watched=(cy,)),
            Road(f"{name} native slot 0 of an override",
                 lambda w=override, a=args: consumer.family_slot0(w, *a), watched=(override,)),
            Road(f"{name} native slot 0, callable raises",
                 lambda w=failing, a=args: consumer.family_slot0(w, *a), watched=(failing,)),
            Road(f"{name} from_f", lambda f=family.f, n=name: consumer.family_py(n, f), watched=(family.f,)),
            Road(f"{name} __init__ again", lambda w=py, f=family.f: w.__init__(f), watched=(py, family.f)),
            Road(f"{name} abstract call", lambda b=Base(), a=args: b(*a), NotImplementedError),
            Road(f"{name} pickling refused", lambda w=py: pickle.dumps(w), TypeError, watched=(py,),
                 interpreter_leaks=True),
            Road(f"{name} reduce refused", lambda w=py: w.__reduce__(), TypeError, watched=(py,)),
            Road(f"{name} n_f_calls", lambda w=py: setattr(w, "n_f_calls", w.n_f_calls + 1), watched=(py,)),
        ]
    tracked = vorl.TrackedVorl()
    roads.append(Road("TrackedVorl n_f_calls refused", lambda: setattr(tracked, "n_f_calls", -1), OverflowError,
                      watched=(tracked,)))
    return roads


def _view_roads(vorl, whitebox):
    array = np.arange(8.0)
    complex_array = array + 1j
    view = vorl.PyDoubleVectorVorl(lambda x: x)(array)
    complex_view = vorl.PyComplexVectorVorl(lambda x: x)(complex_array)
    ResultArray = type(view.copy().base)
    float32 = np.zeros(3, np.float32)
    read_only = np.zeros(3)
    read_only.flags.writeable = False
    watched = (array, view)
    return [
        Road("view item", lambda: view[3], watched=watched),
        Road("view item out of bounds", lambda: view[8], IndexError, watched=watched),
        Road("view item assignment", lambda: view.__setitem__(-1, 7.0), watched=watched),
        Road("view item assignment refused", lambda: view.__setitem__(0, "x"), TypeError, watched=watched),
        Road("complex view item assignment", lambda: complex_view.__setitem__(1, 2j), watched=(complex_view,)),
        Road("view slice", lambda: view[1:7:2], watched=watched),
        Road("view slice of a slice", lambda: view[::-1][1:3], watched=watched),
        Road("view slice assignment", lambda: view.__setitem__(slice(0, 2), array[2:4]), watched=watched),
        Road("view slice assignment refused", lambda: view.__setitem__(slice(0, 2), array[:3]), ValueError,
             watched=watched),
        Road("view invalid key", lambda: view["x"], TypeError, watched=watched),
        Road("view copy", lambda: view[::2].copy(), watched=watched),
        Road("view transposed", lambda: view.T, watched=watched),
        Road("view attributes", lambda: (view.base, view.shape, view.strides, view.suboffsets, view.nbytes,
                                         view.itemsize, view.ndim, view.size), watched=watched),
        Road("view text forms", lambda: (repr(view), str(view)), watched=watched),
        Road("view as memoryview", lambda: memoryview(view)[2], watched=watched),
        Road("view pickling refused", lambda: view.__reduce__(), TypeError, watched=watched),
        Road("view taken back", lambda: whitebox.hold_view(view, "d").to_object(), watched=watched),
        Road("view of another module's view", lambda: whitebox.hold_view(view, "d").elements(), watched=watched),
        Road("view of an array", lambda: whitebox.hold_view(array[::-2], "d").to_object(), watched=(array,)),
        Road("view refused: dtype", lambda: whitebox.hold_view(float32, "d"), ValueError, watched=(float32,)),
        Road("view refused: read-only", lambda: whitebox.hold_view(read_only, "d"), ValueError,
             watched=(read_only,)),
        Road("view refused: no buffer", lambda: whitebox.hold_view([1.0], "d"), TypeError),
        Road("view retain and release", lambda: whitebox.hold_view(array, "d").retain().release(), watched=(array,)),
        Road("result array", lambda: whitebox.hold_result_array(5, "z").to_object()),
        Road("result array refused", lambda: whitebox.hold_result_array(0, "d"), ValueError),
        Road("ResultArray from Python", lambda: memoryview(ResultArray((2, 3), 8, "d"))),
        Road("ResultArray refused", lambda: ResultArray((4,), 1, "d"), ValueError),
    ]


def _kernel_roads(consumer):
    call = consumer.moxen_call
    x = np.array([3.0, -1.0, 2.5, np.nan, 0.0])
    z = x + 2j
    positions = np.array([4, 0, 2, 1, 3], np.uint32)
    words = np.array([1, 2, 3], np.int32)
    singles = np.array([1.5, 2.0], np.float32)
    empty, complex_empty = np.zeros(0), np.zeros(0, complex)
    watched = (x, z)
    roads = []
    for entry, views, options in [
        ("cequal", (z, z), None), ("allclose", (x, x), (2, 0.1, 0.0)), ("callclose", (z, z), None),
        ("anyclose", (x, x[::-1]), None), ("canyclose", (z, z), (1, 0.5)),
        ("width", (x,), None), ("cwidth", (z,), None), ("norm", (x,), (1, 3.0)), ("cnorm", (z,), None),
        ("cprod", (z,), None), ("mean", (x,), None), ("min", (x,), None), ("max", (x,), None),
        ("argmin", (x,), None), ("argmax", (x,), None), ("argminmax", (x,), None),
        ("equal_0", (words, words), None), ("equal_4", (singles, singles), None), ("equal_5", (x, x), None),
        ("sum_1", (words,), None), ("sum_4", (singles,), None), ("sum_5", (x,), None), ("sum_6", (z,), None),
        ("prod_2", (words,), None), ("prod_5", (x,), None),
    ]:
        roads.append(Road(f"kernel {entry}", lambda e=entry, v=views, o=options: call(e, *v, options=o),
                          watched=watched))
    for entry, views in [("sign", (x,)), ("csign", (z,)), ("fabs", (x,)), ("cabs", (z,)), ("sqrt", (x[::-1],)),
                         ("csqrt", (z,)), ("argsort", (x,)), ("permute", (x, positions))]:
        roads.append(Road(f"kernel {entry}", lambda e=entry, v=views: call(e, *v, result="object")
                          if e not in ("sign", "argsort") else call(e, *v), watched=watched))
        roads.append(Road(f"kernel {entry} from runtime views",
                          lambda e=entry, v=views: call(e, *v, runtime_views=True), watched=watched))
    roads.append(Road("kernel norm of order inf", lambda: call("norm", x, options=(1, float("inf"))),
                      watched=watched))
    roads.append(Road("kernel sort", lambda: call("sort", x.copy())))
    for entry in ["min", "max", "argmin", "argmax", "argminmax"]:
        roads.append(Road(f"kernel {entry} of nothing", lambda e=entry: call(e, empty), unraisable=ValueError))
    roads.append(Road("kernel cwidth of nothing", lambda: call("cwidth", complex_empty), unraisable=ValueError))
    roads.append(Road("kernel norm of nothing, order inf", lambda: call("norm", empty, options=(1, float("inf"))),
                      unraisable=ValueError))
    for entry, views in [("fabs", (empty,)), ("csqrt", (complex_empty,)), ("argsort", (empty,)),
                         ("permute", (empty, positions))]:
        roads.append(Road(f"kernel {entry} of nothing", lambda e=entry, v=views: call(e, *v), ValueError))
    return roads


def _native_roads(vorl, consumer):
    """tarnik.native: from_function from capsules, addresses and ctypes
    pointers, into subclasses, its refusals, the wrappers it makes called,
    and the capsules made from wrappers."""
    import ctypes

    import tarnik.native as native
    from moxen_support import capsule_address

    class Sub(vorl.CyDoubleScalarVorl):
        pass

    double = ctypes.CFUNCTYPE(ctypes.c_double, ctypes.c_double)
    capsule = consumer.native_capsule("DoubleScalar")
    array_capsule = consumer.native_capsule("NdArray")
    square = capsule_address(capsule)
    pointer = double(square)
    callback = double(abs)
    misnamed = consumer.native_capsule("DoubleScalar", "double (*)(float)")
    wrong_prototype = ctypes.CFUNCTYPE(ctypes.c_float, ctypes.c_double)(square)
    wrapper = native.from_function(vorl.CyDoubleScalarVorl, capsule)
    cy, cy_array = vorl.CyDoubleScalarVorl, vorl.CyNdArrayVorl
    return [
        Road("from_function of a capsule", lambda: native.from_function(cy, capsule)(2.0), watched=(capsule,)),
        Road("from_function of an array capsule", lambda: native.from_function(cy_array, array_capsule),
             watched=(array_capsule,)),
        Road("from_function of a subclass", lambda: native.from_function(Sub, capsule)(2.0), watched=(capsule,)),
        Road("from_function of an address", lambda: native.from_function(cy, square, signature="double (double)")),
        Road("from_function of a ctypes pointer", lambda: native.from_function(cy, pointer), watched=(pointer,)),
        Road("from_function refused: no function", lambda: native.from_function(cy, 1.5), TypeError),
        Road("from_function refused: a callback", lambda: native.from_function(cy, callback), TypeError,
             watched=(callback,)),
        Road("from_function refused: misnamed capsule", lambda: native.from_function(cy, misnamed), TypeError,
             watched=(misnamed,)),
        Road("from_function refused: ctypes prototype", lambda: native.from_function(cy, wrong_prototype),
             TypeError, watched=(wrong_prototype,)),
        Road("from_function refused: not a Cy class", lambda: native.from_function(vorl.PyDoubleScalarVorl, capsule),
             TypeError, watched=(capsule,)),
        Road("low_level_callable", lambda: native.low_level_callable(wrapper), watched=(wrapper,)),
        Road("function_capsule", lambda: native.function_capsule(wrapper), watched=(wrapper,)),
    ]


def _threaded_roads(vorl, consumer):
    """The wrappers' threaded road (tarnik/vorl_threads.h), through the
    consumer, from the calling thread: on a thread of its own the road's
    PyGILState_Ensure() makes a thread state, and the interpreter cannot fail
    that (3.11 crashes in PyThreadState_New when the allocation fails)."""
    from vorl_support import BY_NAME

    family = BY_NAME["DoubleScalar"]
    py = vorl.PyDoubleScalarVorl(family.f)
    failing = vorl.PyDoubleScalarVorl(raising)
    cy = consumer.family_cy("DoubleScalar", "normal")
    consumer.road_share(cy)
    return [
        Road("threaded road: Py", lambda: consumer.road_eval(py, (3.0,), on_thread=False), watched=(py,)),
        Road("threaded road: Py raises", lambda: consumer.road_eval(failing, (3.0,), on_thread=False), ValueError,
             watched=(failing,)),
        Road("threaded road: exact Cy", lambda: consumer.road_eval(cy, (3.0,), on_thread=False), watched=(cy,)),
        Road("threaded road: a batch", lambda: consumer.road_eval_n(py, [1.0, 2.0, 3.0], on_thread=False),
             watched=(py,)),
    ]


def _public_kernel_roads():
    """tarnik.kernels from Python: arrays in and out, options, rows, refusals."""
    import tarnik.kernels as kernels

    x = np.linspace(-2.0, 3.0, 7)
    rows = np.arange(12.0).reshape(3, 4)
    out = np.empty(7)
    read_only = np.broadcast_to(np.float64(2.0), (5,))
    return [
        Road("kernels sum", lambda: kernels.sum(x), watched=(x,)),
        Road("kernels norm, order 3", lambda: kernels.norm(x, order=3.0), watched=(x,)),
        Road("kernels fabs", lambda: kernels.fabs(x), watched=(x,)),
        Road("kernels fabs into out", lambda: kernels.fabs(x, out=out), watched=(x, out)),
        Road("kernels sort", lambda: kernels.sort(x), watched=(x,)),
        Road("kernels argsort", lambda: kernels.argsort(x), watched=(x,)),
        Road("kernels of a read-only input", lambda: kernels.sum(read_only), watched=(read_only,)),
        Road("kernels rows with workers", lambda: kernels.sort(rows, workers=2), watched=(rows,)),
        Road("kernels row sums", lambda: kernels.sum(rows, axis=-1), watched=(rows,)),
        Road("kernels refused: element type", lambda: kernels.sum("text"), TypeError),
        Road("kernels refused: empty", lambda: kernels.min(x[:0]), ValueError, watched=(x,)),
    ]


def roads():
    """Every road, built afresh (the objects they use are their own)."""
    import tarnik.vorl as vorl
    from support import consumer, whitebox

    return (_wrapper_roads(vorl, consumer) + _view_roads(vorl, whitebox) + _kernel_roads(consumer)
            + _native_roads(vorl, consumer) + _threaded_roads(vorl, consumer) + _public_kernel_roads())
