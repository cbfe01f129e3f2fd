"""Time tarnik.ops.moxen's sort and argsort against NumPy's, side by side.

Ours runs through the tests' consumer module (tarnik_consumer), which calls the
bound entry once per row of a batch inside one Python call (advance=...),
so the time is the kernel's own; NumPy sorts the same batch with one call
along axis 1 (in place for sort, like ours).  Every repetition sorts fresh
data, the same for both, since a repeated input trains the branch
predictor; the best repetition counts, because the machine is shared.

Prints ours/NumPy (below 1 means we are faster) and both times in ns per
element for n = 1e2, 1e3, 1e4, 1e6, 1e7 on random, sorted and few-distinct
doubles: first at the best vector level of this machine against NumPy's
default code, then, in a child interpreter, at TARNIK_SIMD=avx2 against
NumPy with its AVX-512 code disabled (NPY_DISABLE_CPU_FEATURES, read by
NumPy at import).

    PYTHONPATH=build/<name>/pkg python bench/bench_sort.py [--quick]
"""

import argparse
import os
import pathlib
import subprocess
import sys
import time

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
import testmodules  # the tests' native modules, built on first use

SIZES = [100, 1000, 10_000, 1_000_000, 10_000_000]
KINDS = ["random", "sorted", "few-distinct"]
AVX2_ENV = {"TARNIK_SIMD": "avx2", "NPY_DISABLE_CPU_FEATURES": "X86_V4 AVX512_ICL AVX512_SPR"}
BATCH = 100_000  # elements per timed call at the small sizes (fits in L2)


def fresh(kind, rows, n, rng):
    if kind == "random":
        return rng.standard_normal((rows, n))
    if kind == "sorted":
        return np.sort(rng.standard_normal((rows, n)), axis=1)
    return rng.choice(rng.standard_normal(16), size=(rows, n))


def timed(run):
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def measure(entry, kind, n, repeats, rng):
    """Best seconds per element of ours and NumPy's over `repeats` fresh batches."""
    consumer = testmodules.consumer()

    rows = max(1, BATCH // n)
    ours_buffer = np.empty(rows * n)
    numpy_buffer = np.empty((rows, n))
    best_ours = best_numpy = float("inf")
    for _ in range(repeats):
        batch = fresh(kind, rows, n, rng)
        ours_buffer.reshape(rows, n)[...] = batch
        numpy_buffer[...] = batch
        if entry == "sort":
            ours = timed(lambda: consumer.moxen_call("sort", ours_buffer, length=n, repeat=rows,
                                                     advance=8 * n))
            theirs = timed(lambda: numpy_buffer.sort(axis=1))
            assert np.array_equal(ours_buffer.reshape(rows, n), numpy_buffer)
        else:
            ours = timed(lambda: consumer.moxen_call("argsort", ours_buffer, length=n, repeat=rows,
                                                     advance=8 * n, result="none"))
            theirs = timed(lambda: np.argsort(numpy_buffer, axis=1))
        best_ours = min(best_ours, ours / (rows * n))
        best_numpy = min(best_numpy, theirs / (rows * n))
    return best_ours, best_numpy


def table(title, sizes, quick):
    rng = np.random.default_rng(20240516)
    print(title)
    print(f"{'entry':8} {'data':13}" + "".join(f"{n:>22,}" for n in sizes))
    for entry in ["sort", "argsort"]:
        for kind in KINDS:
            cells = []
            for n in sizes:
                repeats = 3 if quick else (5 if n >= 10**6 else 9)
                if n >= 10**7:
                    repeats = 2 if quick else 3
                ours, theirs = measure(entry, kind, n, repeats, rng)
                cells.append(f"{ours / theirs:6.2f} ({ours * 1e9:5.2f}/{theirs * 1e9:5.2f})")
            print(f"{entry:8} {kind:13}" + "".join(f"{c:>22}" for c in cells))
    print("cells: ours/NumPy (ours ns/element / NumPy ns/element), best of several fresh inputs")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer repetitions, n up to 1e6")
    parser.add_argument("--level", default="best", help=argparse.SUPPRESS)
    args = parser.parse_args()
    sizes = SIZES[:-1] if args.quick else SIZES
    if args.level == "avx2":
        table("TARNIK_SIMD=avx2 vs NumPy with NPY_DISABLE_CPU_FEATURES="
              f"\"{AVX2_ENV['NPY_DISABLE_CPU_FEATURES']}\"", sizes, args.quick)
        return
    level = os.environ.get("TARNIK_SIMD", "best available")
    table(f"TARNIK_SIMD={level} vs NumPy's default dispatch", sizes, args.quick)
    print()
    env = dict(os.environ, **AVX2_ENV)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    command = [sys.executable, os.path.abspath(__file__), "--level", "avx2"]
    subprocess.run(command + (["--quick"] if args.quick else []), env=env, check=True)


if __name__ == "__main__":
    main()
