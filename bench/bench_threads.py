"""Kernels and threads, and the fixed cost of small calls, side by side.

    python bench/bench_threads.py

1. Native scaling: k native threads (started by the test consumer) each call
   fabs, sum_5, argminmax and equal_5 on their own 1e5 doubles, without the
   GIL; throughput relative to one thread.
2. Python-level scaling: the same kernels called from k Python threads
   through the consumer (which releases the GIL around each call, as NumPy
   does around its loops), against NumPy's abs, sum, argmin and array_equal
   from k threads; throughput relative to one thread for each.
3. Small calls: fabs and sqrt through the consumer (a view of the argument,
   the kernel, the result handed back as a view object) against numpy.abs
   and numpy.sqrt at n = 10 and 1,000; ratio ours / NumPy.

Every figure is the best of several repeats, all in one process.  Scaling
needs free cores: the machine's count is printed first.
"""

import os
import pathlib
import sys
import threading
import time
import timeit

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
import testmodules  # the tests' native modules, built on first use

consumer = testmodules.consumer()

N = 100_000
THREADS = [1, 2, 4, 8]
KERNELS = ["fabs", "sum_5", "argminmax", "equal_5"]
NUMPY = {"fabs": np.abs, "sum_5": np.sum, "argminmax": np.argmin,
         "equal_5": lambda x: np.array_equal(x, x)}
REPEATS = 5


def native_scaling():
    x = np.random.default_rng(1).random(N)
    rows = {}
    for name in KERNELS:
        iterations = 400
        rates = []
        for k in THREADS:
            best = min(consumer.threads_run(name, x, k, iterations) for _ in range(REPEATS))
            rates.append(k * iterations / best)
        rows[name] = [rate / rates[0] for rate in rates]
    return rows


def python_threads(call, k, calls):
    barrier = threading.Barrier(k + 1)

    def body():
        barrier.wait()
        for _ in range(calls):
            call()

    threads = [threading.Thread(target=body) for _ in range(k)]
    for thread in threads:
        thread.start()
    barrier.wait()
    started = time.perf_counter()
    for thread in threads:
        thread.join()
    return k * calls / (time.perf_counter() - started)


def python_scaling():
    rows = {}
    for name in KERNELS:
        x = np.random.default_rng(3).random(N)
        ours, theirs = [0.0] * len(THREADS), [0.0] * len(THREADS)
        for _ in range(REPEATS):  # alternating, so that both see the same machine
            for i, k in enumerate(THREADS):
                ours[i] = max(ours[i], python_threads(lambda: consumer.call_nogil(name, x), k, 200))
                theirs[i] = max(theirs[i], python_threads(lambda f=NUMPY[name]: f(x), k, 200))
        rows[name] = ([r / ours[0] for r in ours], [r / theirs[0] for r in theirs])
    return rows


def small_calls():
    rows = []
    for n in (10, 1000):
        x = np.random.default_rng(2).random(n)
        for name, numpy_function in (("fabs", np.abs), ("sqrt", np.sqrt)):
            namespace = {"c": consumer, "x": x, "f": numpy_function, "name": name}
            ours_timer = timeit.Timer("c.small_call(name, x)", globals=namespace)
            theirs_timer = timeit.Timer("f(x)", globals=namespace)
            ours = theirs = float("inf")
            for _ in range(15):  # alternating rounds
                ours = min(ours, ours_timer.timeit(20000))
                theirs = min(theirs, theirs_timer.timeit(20000))
            rows.append((name, n, ours / 20000 * 1e9, theirs / 20000 * 1e9))
    return rows


def main():
    print(f"cores: {os.cpu_count()} (scaling needs as many free ones as threads)")
    print(f"\n1. native threads, each on its own {N} doubles, without the GIL: throughput / 1 thread")
    print(f"{'kernel':12}" + "".join(f"{k:>8}" for k in THREADS))
    for name, ratios in native_scaling().items():
        print(f"{name:12}" + "".join(f"{r:8.2f}" for r in ratios))
    print(f"\n2. Python threads, ours (through the consumer) | NumPy: throughput / 1 thread")
    print(f"{'kernel':12}" + "".join(f"{k:>8}" for k in THREADS) + "   |" + "".join(f"{k:>8}" for k in THREADS))
    for name, (ours, theirs) in python_scaling().items():
        print(f"{name:12}" + "".join(f"{r:8.2f}" for r in ours) + "   |" + "".join(f"{r:8.2f}" for r in theirs))
    print("\n3. small calls from Python: ours through the consumer vs NumPy")
    print(f"{'kernel':8}{'n':>6}{'ours ns':>10}{'NumPy ns':>10}{'ratio':>8}")
    for name, n, ours, theirs in small_calls():
        print(f"{name:8}{n:>6}{ours:10.0f}{theirs:10.0f}{ours / theirs:8.2f}")


if __name__ == "__main__":
    main()
