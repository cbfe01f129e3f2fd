"""Thread stress, each in a fresh interpreter with a time limit (a deadlock
fails the test instead of hanging the suite):
 - kernels running without the GIL on shared arrays while other threads make
   and drop view objects of the same arrays and the owners behind the views;
 - retain and release of one view from many threads without the GIL;
 - wrappers called from many threads: n_f_calls counts every call exactly.
Scale: TARNIK_HARNESS (see harness.py)."""

import json

import pytest

import harness

THREADS = harness.pick(quick=4, ci=8, long=16)
SECONDS = harness.pick(quick=1.0, ci=4.0, long=60.0)
TIMEOUT = SECONDS * 4 + 120


def run(code):
    harness.count("thread stress runs")
    harness.count("threads", THREADS)
    done = harness.run_python(code, timeout=TIMEOUT, env={"OPENBLAS_NUM_THREADS": "1"})
    assert done.returncode == 0, done.stderr[-4000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


def test_kernels_without_the_gil_while_owners_come_and_go():
    result = run(f"""
        import gc, json, threading, time, weakref
        import numpy as np
        import tarnik_consumer as consumer, tarnik_whitebox as whitebox
        from tarnik import vorl

        threads, seconds = {THREADS}, {SECONDS}
        values = np.arange(1.0, 2001.0)
        expected = float(values.sum())       # exact: integers well below 2**53
        stop = time.monotonic() + seconds
        errors, counts = [], []
        identity = vorl.PyDoubleVectorVorl(lambda x: x)

        def kernels(k):
            calls = 0
            mine = values.copy()
            while time.monotonic() < stop:
                view = identity(mine)                       # a view object over this thread's array
                if consumer.moxen_call("sum_5", view, nogil=True, runtime_views=True) != expected:
                    errors.append("sum_5")
                if consumer.moxen_call("argmax", view[::-1], nogil=True, runtime_views=True) != 0:
                    errors.append("argmax")
                copied = consumer.moxen_call("fabs", view, nogil=True, runtime_views=True, result="object")
                del view                                    # the kernel's result outlives the owner
                if copied[1999] != 2000.0:
                    errors.append("fabs")
                calls += 3
            counts.append(calls)

        def churn(k):
            while time.monotonic() < stop:
                array = np.arange(50.0)
                ref = weakref.ref(array)
                held = whitebox.hold_view(array, "d")
                objects = [held.to_object() for _ in range(5)]
                held.release()
                del array, objects
                gc.collect(0)
                held.hammer(2, 50, "held") if held.count() else None

        workers = [threading.Thread(target=kernels, args=(k,), daemon=True) for k in range(threads)]
        workers += [threading.Thread(target=churn, args=(k,), daemon=True) for k in range(threads // 2)]
        for w in workers: w.start()
        for w in workers: w.join(seconds + 60)
        alive = sum(w.is_alive() for w in workers)
        print(json.dumps({{"errors": errors[:5], "alive": alive, "calls": sum(counts)}}))
    """)
    assert result["alive"] == 0 and result["errors"] == [] and result["calls"] > 0


@pytest.mark.parametrize("mode", ["held", "handed", "zero"])
def test_retain_and_release_of_one_view_from_many_threads(mode):
    rounds = harness.pick(2000, 20000, 200000)
    result = run(f"""
        import gc, json, weakref
        import numpy as np
        import tarnik_whitebox as whitebox
        array = np.arange(8.0)
        held = whitebox.hold_view(array, "d")
        owner = held.weak_owner()
        view_object = held.to_object() if {mode!r} == "zero" else None
        held.hammer({THREADS}, {rounds if mode != "zero" else rounds // 10}, {mode!r})
        count = held.count()
        held.release()
        del view_object, array
        gc.collect()
        print(json.dumps({{"count": count, "freed": owner() is None}}))
    """)
    assert result["freed"]
    assert result["count"] == (1 if mode == "held" else None)


def test_wrappers_called_from_many_threads_count_every_call():
    calls = harness.pick(2000, 20000, 200000)
    result = run(f"""
        import json, sys, threading
        import numpy as np
        import tarnik_consumer as consumer
        from tarnik import vorl
        sys.setswitchinterval(1e-6)                # hand the GIL over as often as possible
        threads, calls = {THREADS}, {calls}
        square = vorl.PyDoubleScalarVorl(lambda x: x * x)
        native = consumer.family_cy("DoubleScalar", "normal")
        vector = vorl.PyDoubleVectorVorl(lambda x: x)
        argument = np.arange(3.0)
        wrong = []
        barrier = threading.Barrier(threads)

        def body(k):
            barrier.wait()
            for i in range(calls):
                if square(2.0) != 4.0 or consumer.family_slot0(native, 3.0)[0] != 9.0:
                    wrong.append(k)
                if i % 16 == 0 and list(vector(argument)) != [0.0, 1.0, 2.0]:
                    wrong.append(k)

        workers = [threading.Thread(target=body, args=(k,), daemon=True) for k in range(threads)]
        for w in workers: w.start()
        for w in workers: w.join(600)
        print(json.dumps({{"square": square.n_f_calls, "native": native.n_f_calls, "vector": vector.n_f_calls,
                          "alive": sum(w.is_alive() for w in workers), "wrong": wrong[:5]}}))
    """)
    per_thread_vector = (calls + 15) // 16
    assert result["alive"] == 0 and result["wrong"] == []
    assert (result["square"], result["native"], result["vector"]) == (
        THREADS * calls, THREADS * calls, THREADS * per_thread_vector)
