"""Wrappers evaluated from native threads through tarnik/vorl_threads.h, as
the test consumer calls them: values and counts of every family, overrides,
failures handed over as status and exception, counts that stay exact when
the road, slot 0 and Python calls run at once, and workers that finish while
the thread that started them holds the GIL."""

import ctypes
import gc
import math
import sys
import threading

import numpy as np
import pytest

import tarnik.native as native
from tarnik import vorl
from vorl_support import BY_NAME, FAMILIES, assert_same, consumer, traceback_names

families = pytest.mark.parametrize("family", FAMILIES, ids=str)
scalar_families = pytest.mark.parametrize("family", FAMILIES[:4], ids=str)

# The integral of exp(-x*x) * cos(3x) over [-10, 10] (the tails beyond are below 1e-40).
GAUSS_COSINE = math.sqrt(math.pi) * math.exp(-9 / 4)


def exact_cy(family, share=True):
    wrapper = consumer.family_cy(family.name, "normal")
    if share:
        consumer.road_share(wrapper)
    return wrapper


def cy_subclass_instance(family, namespace=None, function="normal"):
    cls = type("CySub", (family.classes[1],), {"__init__": lambda self: None, **(namespace or {})})
    wrapper = cls()
    consumer.family_set_f(wrapper, function)
    return wrapper


def batch_args(family, n):
    """n calls with family.args, as the lists road_eval_n takes."""
    return [[arg] * n for arg in family.args]


class TestValuesAndCounts:
    @families
    @pytest.mark.parametrize("on_thread", [True, False], ids=["native thread", "GIL held"])
    def test_each_variant_gives_what_slot_0_gives(self, family, on_thread):
        wrappers = [(exact_cy(family), family.native), (family.classes[2](family.f), family.result),
                    (cy_subclass_instance(family), family.native)]
        for wrapper, expected in wrappers:
            assert_same(consumer.road_eval(wrapper, family.args, on_thread=on_thread), expected)
            assert wrapper.n_f_calls == 1

    @scalar_families
    def test_batches_give_each_value_and_count_each_evaluation(self, family):
        for wrapper, expected in [(exact_cy(family), family.native), (family.classes[2](family.f), family.result),
                                  (cy_subclass_instance(family), family.native)]:
            done, values, error = consumer.road_eval_n(wrapper, *batch_args(family, 5))
            assert (done, error) == (5, None)
            for value in values:
                assert_same(value, expected)
            assert wrapper.n_f_calls == 5
            assert consumer.road_eval_n(wrapper, *batch_args(family, 0)) == (0, [], None)
            assert wrapper.n_f_calls == 5

    @scalar_families
    def test_an_unshared_exact_wrapper_is_shared_by_its_first_evaluation(self, family):
        wrapper = exact_cy(family, share=False)
        assert_same(consumer.road_eval(wrapper, family.args), family.native)
        assert consumer.road_run(wrapper, family.args, 4, 2000) == (8000, 0)
        assert wrapper.n_f_calls == 8001

    def test_the_counter_wraps_on_the_road(self):
        family = BY_NAME["DoubleScalar"]
        wrapper = exact_cy(family)
        wrapper.n_f_calls = 2**32 - 1
        consumer.road_eval(wrapper, (2.0,))
        assert wrapper.n_f_calls == 0
        wrapper.n_f_calls = 2**32 - 2
        assert consumer.road_eval_n(wrapper, [1.0, 2.0, 3.0])[0] == 3
        assert wrapper.n_f_calls == 1

    def test_share_takes_wrappers_of_every_family_only(self):
        for family in FAMILIES:
            for wrapper in (family.classes[0](), family.classes[2](family.f), exact_cy(family, False)):
                assert consumer.road_share(wrapper) is None
        for stranger in (3, vorl.TrackedVorl(), vorl):
            with pytest.raises(TypeError, match=r"^vorl_share\(\) expects a tarnik\.vorl wrapper, got "):
                consumer.road_share(stranger)

    def test_a_ctypes_callback_takes_the_gil_itself(self):
        calls = []

        def cube(x):
            calls.append(x)
            return x**3

        # from_function refuses the callback itself (its failures would be
        # lost), so the wrapper is made from its address.
        callback = ctypes.CFUNCTYPE(ctypes.c_double, ctypes.c_double)(cube)
        address = ctypes.cast(callback, ctypes.c_void_p).value
        wrapper = native.from_function(vorl.CyDoubleScalarVorl, address, signature="double (double)")
        consumer.road_share(wrapper)
        assert consumer.road_run(wrapper, (2.0,), 4, 500) == (2000, 0)
        assert wrapper.n_f_calls == len(calls) == 2000 and set(calls) == {2.0}
        assert consumer.road_eval(wrapper, (3.0,)) == 27.0


class TestOverrides:
    @pytest.mark.parametrize("family", [f for f in FAMILIES if f.override is not None], ids=str)
    @pytest.mark.parametrize("variant", ["Cy", "Py"])
    def test_an_override_answers_and_is_not_counted(self, family, variant):
        seen = []

        def eval(self, *args):
            seen.append(args)
            return family.override

        if variant == "Cy":
            wrapper = cy_subclass_instance(family, {"eval": eval})
        else:
            wrapper = type("PySub", (family.classes[2],), {"eval": eval})(family.f)
        assert_same(consumer.road_eval(wrapper, family.args), family.override_result)
        assert len(seen) == 1 and wrapper.n_f_calls == 0

    @scalar_families
    def test_an_override_that_evaluates_counts_once_per_call(self, family):
        wrapper = cy_subclass_instance(family, {"eval": lambda self, *args: super(type(self), self).eval(*args)})
        consumer.road_share(wrapper)
        assert consumer.road_run(wrapper, family.args, 3, 200) == (600, 0)
        done, values, _ = consumer.road_eval_n(wrapper, *batch_args(family, 4))
        assert done == 4 and wrapper.n_f_calls == 604
        assert_same(values[0], family.native)


class TestFailures:
    @families
    def test_a_py_failure_is_a_status_and_its_exception_is_handed_over(self, family):
        def fail(*args):
            raise LookupError("from the callable")

        wrapper = family.classes[2](fail)
        status, _, error = consumer.road_eval(wrapper, family.args, mode="status")
        assert status == -1 and type(error) is LookupError and str(error) == "from the callable"
        assert f"tarnik.vorl.Py{family.name}Vorl.eval" in traceback_names(error)
        assert wrapper.n_f_calls == 1
        with pytest.raises(LookupError, match="^from the callable$") as raised:
            consumer.road_eval(wrapper, family.args)
        names = traceback_names(raised.value)
        assert names[-1] == "fail" and f"tarnik.vorl.Py{family.name}Vorl.eval" in names
        assert wrapper.n_f_calls == 2

    @families
    def test_without_a_place_for_it_the_exception_is_unraisable(self, family, monkeypatch):
        reported = []
        monkeypatch.setattr(sys, "unraisablehook", reported.append)
        wrapper = family.classes[2](None)  # calling None raises TypeError
        assert consumer.road_eval(wrapper, family.args, mode="unraisable")[0] == -1
        assert len(reported) == 1 and type(reported[0].exc_value) is TypeError
        assert reported[0].object is wrapper

    @families
    @pytest.mark.parametrize("make", ["abstract", "no function", "native failure", "failing override"])
    def test_failures_on_the_gil_side(self, family, make):
        def raising(self, *args):
            raise KeyError("override")

        wrapper = {"abstract": lambda: family.classes[0](),
                   "no function": lambda: consumer.family_cy(family.name, "null"),
                   "native failure": lambda: cy_subclass_instance(family, function="fail"),
                   "failing override": lambda: cy_subclass_instance(family, {"eval": raising})}[make]()
        expected = {"abstract": NotImplementedError, "no function": ValueError,
                    "native failure": ValueError, "failing override": KeyError}[make]
        status, _, error = consumer.road_eval(wrapper, family.args, mode="status")
        assert status == -1 and type(error) is expected
        assert wrapper.n_f_calls == (1 if make == "native failure" else 0)

    @scalar_families
    def test_a_batch_stops_at_the_first_failure(self, family):
        bad = {"DoubleScalar": 4.0, "DoubleBiScalar": 4.0, "ComplexScalar": 4j, "ComplexBiScalar": 4j}[family.name]

        def picky(*args):
            if bad in args:
                raise ArithmeticError("picky")
            return family.f(*args)

        wrapper = family.classes[2](picky)
        lists = batch_args(family, 5)
        lists[0][2] = bad
        done, values, error = consumer.road_eval_n(wrapper, *lists)
        assert done == 2 and len(values) == 2 and type(error) is ArithmeticError
        assert wrapper.n_f_calls == 3  # the failed attempt counts, the rest never ran


class TestConcurrency:
    @scalar_families
    @pytest.mark.parametrize("share", [True, False], ids=["shared", "shared by the road"])
    def test_counts_are_exact_with_every_road_at_once(self, family, share):
        wrapper = exact_cy(family, share)
        args = family.args
        road_threads, road_calls, python_calls, slot0_calls = 3, 40_000, 3_000, 100_000
        counted = []

        def road():
            counted.append(consumer.road_run(wrapper, args, road_threads, road_calls)[0])

        def batches():
            for _ in range(200):
                counted.append(consumer.road_eval_n(wrapper, *batch_args(family, 50))[0])

        def python():
            for _ in range(python_calls):
                wrapper(*args)
            for _ in range(python_calls):
                wrapper.eval(*args)
            counted.append(2 * python_calls)

        def slot0():
            for _ in range(5):
                consumer.family_slot0(wrapper, *args)
            counted.append(5)

        workers = [threading.Thread(target=target) for target in (road, road, batches, python, python, slot0)]
        for worker in workers:
            worker.start()
        if family.name == "DoubleScalar":  # a long stretch of slot 0 with the GIL held
            consumer.road_slot0_loop(wrapper, 1.5, slot0_calls)
            counted.append(slot0_calls)
        for worker in workers:
            worker.join()
        assert wrapper.n_f_calls == sum(counted)

    @pytest.mark.parametrize("variant", ["Cy", "Py"])
    @pytest.mark.parametrize("threads, batch", [(1, 0), (4, 0), (8, 0), (8, 16)])
    def test_quadrature_counts_the_evaluations_it_made(self, variant, threads, batch):
        if variant == "Cy":
            wrapper = consumer.road_integrand()
            consumer.road_share(wrapper)
            intervals = 20_000
        else:
            wrapper = vorl.PyDoubleScalarVorl(lambda x: math.exp(-x * x) * math.cos(3 * x))
            intervals = 200
        integral, evaluations, _ = consumer.road_quadrature(wrapper, -10.0, 10.0, intervals, threads, batch=batch)
        assert evaluations == 15 * intervals == wrapper.n_f_calls
        assert integral == pytest.approx(GAUSS_COSINE, rel=1e-12)

    def test_vector_and_array_families_count_under_threads(self):
        for family in FAMILIES[4:]:
            wrapper = exact_cy(family)
            assert consumer.road_run(wrapper, family.args, 4, 300) == (1200, 0)
            assert wrapper.n_f_calls == 1200


def test_workers_finish_while_the_starting_thread_holds_the_gil(python_run):
    # A wrapper that needs no GIL must never wait for it: the caller holds
    # the GIL while it joins, so one wait would hang the child for good
    # (python_run gives up after its timeout).
    run = python_run("""
        from vorl_support import FAMILIES, consumer
        for family in FAMILIES[:4]:
            wrapper = consumer.family_cy(family.name, "normal")
            consumer.road_share(wrapper)
            assert consumer.road_run(wrapper, family.args, 4, 20000, hold_gil=True) == (80000, 0)
            assert wrapper.n_f_calls == 80000
        wrapper = consumer.road_integrand()
        consumer.road_share(wrapper)
        for batch in (0, 8):
            result = consumer.road_quadrature(wrapper, -10.0, 10.0, 4000, 4, batch=batch, hold_gil=True)
            assert result[1] == 60000
        print("done")
    """)
    assert run.returncode == 0, run.stderr
    assert run.stdout == "done\n"


def test_a_vector_result_of_the_road_is_released_without_the_gil():
    family = BY_NAME["DoubleVector"]
    wrapper = family.classes[2](lambda x: np.asarray(x) * 2)
    values = np.arange(3.0)
    gc.collect()
    before = sys.getrefcount(values)
    assert consumer.road_run(wrapper, (values,), 4, 100) == (400, 0)
    gc.collect()
    assert sys.getrefcount(values) == before
