"""The kernels into caller views (tarnik.ops.into) against the allocating
kernels, side by side in one process.

    PYTHONPATH=build/<name>/pkg python bench/bench_into.py [--quick]

1. Scaling: k = 1, 2, 4, 8 native threads (started by the tests' consumer),
   each calling one kernel on its own 1e5 doubles (complex values for
   csign, cabs, csqrt), without the GIL; throughput relative to one thread,
   for the into-kernel (into preallocated memory) and for the allocating
   kernel of the same name.  Goal for the into-kernels: 6x or more at 8
   threads.
2. A caller that holds the GIL while it joins 4 workers calling each
   into-kernel: completes (the allocating kernels would never return).
3. fabs at n = 1e7: the allocating kernel (a fresh result each call, as
   numpy.abs makes one) against numpy.abs, and the into-kernel against
   numpy.abs(x, out=out).  Goal for the first: 1.1x or less.
4. The fixed cost of a call at n = 10 from native code: the into-kernels,
   and the allocating kernels from a thread that holds the GIL.  Goal for
   the into-kernels: 40 ns or less.

Every figure is the best of several rounds.  Scaling needs free cores: the
machine's count and load are printed first, and figures taken under load
are provisional.
"""

import argparse
import os
import pathlib
import sys
import time

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
import testmodules  # noqa: E402  (the tests' native modules, built on first use)

consumer = testmodules.consumer()

THREADS = [1, 2, 4, 8]
KERNELS = ["sign", "csign", "fabs", "cabs", "sqrt", "csqrt", "argsort", "permute"]
COMPLEX = {"csign", "cabs", "csqrt"}


def best(run, rounds):
    return min(run() for _ in range(rounds))


def values(name, n, rng):
    x = rng.standard_normal(n)
    return x + 1j * rng.standard_normal(n) if name in COMPLEX else x


def scaling(rounds, n, iterations):
    rng = np.random.default_rng(1)
    print(f"1. throughput on k native threads / one thread, {n:g} elements per call")
    print(f"   {'kernel':<9}" + "".join(f"{f'into k={k}':>11}" for k in THREADS) +
          "".join(f"{f'alloc k={k}':>12}" for k in THREADS))
    for name in KERNELS:
        x = values(name, n, rng)
        cells = []
        for run, width in ((consumer.into_threads_run, 11), (consumer.threads_run, 12)):
            if run is consumer.threads_run and name == "permute":
                # The consumer's thread door passes no positions to permute.
                cells += [f"{'n/a':>{width}}"] * len(THREADS)
                continue
            rates = [k * iterations / best(lambda: run(name, x, k, iterations), rounds) for k in THREADS]
            cells += [f"{rate / rates[0]:>{width}.2f}" for rate in rates]
        print(f"   {name:<9}" + "".join(cells))


def joined_under_the_gil():
    rng = np.random.default_rng(2)
    print("\n2. a caller holding the GIL joins 4 workers calling each into-kernel")
    for name in KERNELS:
        seconds = consumer.into_threads_run(name, values(name, 1001, rng), 4, 20, hold_gil=True)
        print(f"   {name:<9} completes ({seconds * 1e3:.2f} ms)")


def large_fabs(rounds):
    x = np.random.default_rng(3).standard_normal(10_000_000)
    out = np.empty_like(x)

    def timed(call):
        def run():
            start = time.perf_counter()
            call()
            return time.perf_counter() - start
        return best(run, rounds)

    print("\n3. fabs at n = 1e7")
    for _ in range(2):  # alternating rounds
        ours = timed(lambda: consumer.moxen_call("fabs", x, result="none"))
        numpy = timed(lambda: np.abs(x))
        into = timed(lambda: consumer.into_call("fabs", x, out, 0, nogil=True))
        numpy_out = timed(lambda: np.abs(x, out=out))
        print(f"   allocating fabs {ours * 1e3:6.2f} ms, numpy.abs {numpy * 1e3:6.2f} ms: "
              f"ratio {ours / numpy:.2f}   |   into fabs {into * 1e3:6.2f} ms, "
              f"numpy.abs(out=) {numpy_out * 1e3:6.2f} ms: ratio {into / numpy_out:.2f}")


def small_calls(rounds, iterations):
    rng = np.random.default_rng(4)
    print("\n4. one call at n = 10 from native code, ns")
    print(f"   {'kernel':<9}{'into':>8}{'alloc (GIL held)':>18}{'alloc (native thread)':>23}")
    for name in KERNELS:
        x = values(name, 10, rng)
        into = best(lambda: consumer.into_call_cost(name, x, iterations), rounds) / iterations
        extra = (np.arange(10, dtype=np.uint32),) if name == "permute" else ()
        held = best(lambda: _timed_repeat(name, x, extra, iterations // 10), rounds) / (iterations // 10)
        native = "n/a" if name == "permute" else \
            f"{best(lambda: consumer.threads_run(name, x, 1, iterations // 10), rounds) / (iterations // 10) * 1e9:.1f}"
        print(f"   {name:<9}{into * 1e9:>8.1f}{held * 1e9:>18.1f}{native:>23}")


def _timed_repeat(name, x, extra, repeat):
    start = time.perf_counter()
    consumer.moxen_call(name, x, *extra, repeat=repeat, result="none")
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="fewer rounds and calls")
    quick = parser.parse_args().quick
    rounds = 3 if quick else 7
    cores = os.cpu_count() or 1
    load = os.getloadavg()[0]
    print(f"{cores} cores, load {load:.1f} (about {max(0.0, cores - load):.0f} free)"
          f"{'; figures under load are provisional' if cores - load < 9 else ''}\n")
    scaling(rounds, 100_000, 100 if quick else 400)
    joined_under_the_gil()
    large_fabs(rounds)
    small_calls(rounds, 200_000 if quick else 2_000_000)


if __name__ == "__main__":
    main()
