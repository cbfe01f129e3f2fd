"""Wrappers evaluated from native threads (tarnik/vorl_threads.h), side by
side in one process.

    python bench/bench_vorl_threads.py [--quick]

Prints, with the machine's cores and its load (free cores = cores - load):
  - a 15-point Gauss-Kronrod quadrature of exp(-x*x) * cos(3x) over [-10, 10]
    on k = 1, 2, 4, 8 native threads, through the road over an exact Cy
    wrapper: one evaluation per call, and batches of 64 pieces (960 points)
    per call; beside it the same quadrature calling the bare function pointer
    (uncounted).  Speed-ups are against one thread of the same road; every
    run checks that n_f_calls equals the evaluations made and the integral;
  - the same over a Py wrapper around the Python function (correct, bound by
    the GIL: one acquisition per evaluation, or per batch), also with workers
    that keep a thread state of their own for their whole run (then taking
    the GIL makes no thread state each time);
  - slot 0 of a Cy wrapper from GIL-holding native code against the bare
    function pointer, for a wrapper never shared and for a shared one.
Each figure is the best of several rounds that alternate the cases.
"""

import math
import os
import pathlib
import sys

from tarnik.vorl import PyDoubleScalarVorl

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
import testmodules  # noqa: E402  (the tests' native modules, built on first use)

consumer = testmodules.consumer()

QUICK = "--quick" in sys.argv
ROUNDS = 3 if QUICK else 7
THREADS = (1, 2, 4, 8)
INTERVALS = 40_000 if QUICK else 200_000
PY_INTERVALS = 400 if QUICK else 2_000
BATCH = 64
EXACT = math.sqrt(math.pi) * math.exp(-9 / 4)


def integrand(x):
    return math.exp(-x * x) * math.cos(3 * x)


def quadrature_ns(wrapper, intervals, threads, batch, keep=False):
    """Nanoseconds per evaluation of one run, after checking its result and count."""
    before = wrapper.n_f_calls if wrapper is not None else 0
    integral, evaluations, seconds = consumer.road_quadrature(wrapper, -10.0, 10.0, intervals, threads,
                                                              batch=batch, keep_thread_state=keep)
    assert evaluations == 15 * intervals
    assert abs(integral - EXACT) < 1e-12
    if wrapper is not None:
        assert wrapper.n_f_calls - before == evaluations, "n_f_calls differs from the evaluations made"
    return seconds / evaluations * 1e9


def best(cases):
    """Best of ROUNDS for each case, the cases alternating within each round."""
    results = dict.fromkeys(cases, float("inf"))
    for _ in range(ROUNDS):
        for key, run in cases.items():
            results[key] = min(results[key], run())
    return results


def quadrature_rows():
    cy = consumer.road_integrand()
    consumer.road_share(cy)
    py = PyDoubleScalarVorl(integrand)
    cases = {}
    for k in THREADS:
        cases[("bare pointer (uncounted)", k)] = lambda k=k: quadrature_ns(None, INTERVALS, k, 0)
        cases[("Cy, one point per call", k)] = lambda k=k: quadrature_ns(cy, INTERVALS, k, 0)
        cases[(f"Cy, batches of {15 * BATCH}", k)] = lambda k=k: quadrature_ns(cy, INTERVALS, k, BATCH)
        cases[("Py, one point per call", k)] = lambda k=k: quadrature_ns(py, PY_INTERVALS, k, 0)
        cases[("Py, one point, kept thread state", k)] = lambda k=k: quadrature_ns(py, PY_INTERVALS, k, 0, True)
        cases[(f"Py, batches of {15 * BATCH}", k)] = lambda k=k: quadrature_ns(py, PY_INTERVALS, k, BATCH)
    results = best(cases)
    roads = list(dict.fromkeys(road for road, _ in cases))
    print(f"\nGauss-Kronrod quadrature, ns per evaluation (speed-up against 1 thread of the same road)")
    print(f"{'road':32}" + "".join(f"{f'k={k}':>18}" for k in THREADS))
    for road in roads:
        one = results[(road, 1)]
        cells = "".join(f"{results[(road, k)]:9.2f} ({one / results[(road, k)]:4.1f}x)" for k in THREADS)
        print(f"{road:32}{cells}")
    print("n_f_calls equalled the evaluations made in every run.")


def slot0_rows():
    calls = 5_000_000 if QUICK else 20_000_000
    plain = consumer.family_cy("DoubleScalar", "normal")
    shared = consumer.family_cy("DoubleScalar", "normal")
    consumer.road_share(shared)
    results = best({
        "never shared": lambda: consumer.time_double_scalar_slot0(plain, calls)[0] * 1e9,
        "shared": lambda: consumer.time_double_scalar_slot0(shared, calls)[0] * 1e9,
        "pointer": lambda: consumer.time_direct_square(calls)[0] * 1e9,
    })
    print(f"\n{'slot 0 of a Cy wrapper from native code':44} {'tarnik ns':>10} {'pointer ns':>10} {'extra ns':>9}")
    for name in ("never shared", "shared"):
        print(f"{name:44} {results[name]:10.2f} {results['pointer']:10.2f} "
              f"{results[name] - results['pointer']:9.2f}")


def main():
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    load = os.getloadavg()[0]
    print(f"cores {cores}, load {load:.1f}, free cores ~{max(cores - load, 0):.1f}"
          f"{' (figures provisional: the machine is loaded)' if load > 1 else ''}")
    quadrature_rows()
    slot0_rows()


if __name__ == "__main__":
    main()
