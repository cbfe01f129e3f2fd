"""Time the norms and moduli against NumPy and against a plain sequential C loop.

norm and cnorm of orders 1 and 2, cabs and cwidth must give the platform
library's bits; their fast paths (src/ops/moxen/exact.cpp) are measured here
against single-threaded NumPy (OPENBLAS_NUM_THREADS=1) and against a plain
sequential C loop of the same element operation in the tests' white-box
module (|x|, x*x, hypot; compiled with moxen's flags, at the baseline level), at
n = 1e3 and 1e6.  Each row is the best of several rounds that alternate the
three contenders, so a busy machine slows them alike.  Prints the table with
the goals and whether each is met.

    PYTHONPATH=build/<name>/pkg python bench/bench_norms.py [--rounds 9] [--quick]
"""

import argparse
import os
import pathlib
import sys

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import time  # noqa: E402

import numpy as np  # noqa: E402

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
import testmodules  # noqa: E402  (the tests' native modules, built on first use)

consumer, whitebox = testmodules.consumer(), testmodules.whitebox()

call = consumer.moxen_call
SIZES = [1000, 1_000_000]


def per_call(run, k):
    start = time.perf_counter()
    run(k)
    return (time.perf_counter() - start) / k


def calls_for(run, target):
    k = 1
    while per_call(run, k) * k < target and k < 1 << 20:
        k *= 4
    return k


def best_of(runs, rounds, target):
    """Best seconds per call of each run(k), measured in alternating rounds."""
    ks = [calls_for(run, target) for run in runs]
    best = [float("inf")] * len(runs)
    for _ in range(rounds):
        for i, (run, k) in enumerate(zip(runs, ks)):
            best[i] = min(best[i], per_call(run, k))
    return best


def numpy_loop(function, *args):
    def run(k):
        for _ in range(k):
            function(*args)
    return run


def ours(entry, value, options=None):
    kwargs = {"result": "none"} if entry == "cabs" else {}
    return lambda k: call(entry, value, options=options, repeat=k, **kwargs)


def plain(op, value):
    return lambda k: whitebox.exact_plain_loop(op, value, repeat=k)


# (row, our runner, NumPy name, NumPy runner, plain loop, goals: max ours/plain, max ours/NumPy)
def rows(x, z):
    yield ("norm order 1", ours("norm", x, (1, 1.0)), "linalg.norm(x, 1)",
           numpy_loop(np.linalg.norm, x, 1), ("abs", x), 1.1, 1.0)
    yield ("norm order 2", ours("norm", x), "linalg.norm(x)", numpy_loop(np.linalg.norm, x),
           ("square", x), 1.2, None)
    yield ("cnorm order 1", ours("cnorm", z, (1, 1.0)), "linalg.norm(z, 1)",
           numpy_loop(np.linalg.norm, z, 1), ("hypot", z), None, None)
    yield ("cnorm order 2", ours("cnorm", z), "linalg.norm(z)", numpy_loop(np.linalg.norm, z),
           ("hypot_square", z), None, 2.5)
    yield ("cabs", ours("cabs", z), "abs(z)", numpy_loop(np.abs, z), ("hypot_map", z), None, 1.0)
    yield ("cwidth", ours("cwidth", z), "ptp(abs(z))", numpy_loop(lambda a: np.ptp(np.abs(a)), z),
           ("hypot_map", z), None, None)


def verdict(ratio, goal):
    if goal is None:
        return "      "
    return f"{'ok' if ratio <= goal else 'MISS':>4}<={goal:g}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=9, help="alternating rounds; the best counts")
    parser.add_argument("--quick", action="store_true", help="shorter timings")
    args = parser.parse_args()
    target = 0.005 if args.quick else 0.03
    rng = np.random.default_rng(0)
    print(f"best of {args.rounds} alternating rounds; NumPy {np.__version__}, "
          f"OPENBLAS_NUM_THREADS={os.environ['OPENBLAS_NUM_THREADS']}; times per call")
    header = (f"{'kernel':<14}{'n':>8}{'ours':>10}{'NumPy':>10}{'plain':>10}  {'NumPy is':<18}{'plain loop':<13}"
              f"{'ours/plain':>16}{'ours/NumPy':>16}")
    print(header)
    print("-" * len(header))
    for n in SIZES:
        x = rng.standard_normal(n)
        z = rng.standard_normal(n) + 1j * rng.standard_normal(n)
        for name, our_run, numpy_name, numpy_run, (op, value), plain_goal, numpy_goal in rows(x, z):
            t_ours, t_numpy, t_plain = best_of([our_run, numpy_run, plain(op, value)], args.rounds, target)
            to_plain, to_numpy = t_ours / t_plain, t_ours / t_numpy
            print(f"{name:<14}{n:>8g}{t_ours * 1e6:>8.1f}us{t_numpy * 1e6:>8.1f}us{t_plain * 1e6:>8.1f}us  "
                  f"{numpy_name:<18}{op:<13}{to_plain:>6.2f} {verdict(to_plain, plain_goal)}"
                  f"{to_numpy:>6.2f} {verdict(to_numpy, numpy_goal)}")


if __name__ == "__main__":
    main()
