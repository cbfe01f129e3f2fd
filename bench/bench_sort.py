"""Time tarnik.ops.moxen's sort and argsort against NumPy's, side by side, on
the same views: dense, gapped (stride 2), reversed (stride -1) and unaligned.

Ours runs through the tests' consumer module (tarnik_consumer.sort_rows), which
calls the bound entry once per row of a batch inside one Python call, so
the time is the kernel's own; NumPy sorts the same batch, laid out the same
way, with one call along axis 1 (in place for sort, like ours).  Every
repetition sorts fresh data, the same for both, since a repeated input
trains the branch predictor; the best repetition counts, because the
machine is shared.

Prints ours/NumPy (below 1 means we are faster) and both times in ns per
element for n = 1e2, 1e3, 1e4, 1e6, 1e7: first at the best vector level of
this machine against NumPy's default code, then, in child interpreters, at
TARNIK_SIMD=avx2 against NumPy without its AVX-512 code and at
TARNIK_SIMD=portable against NumPy without its AVX2 and AVX-512 code
(NPY_DISABLE_CPU_FEATURES, read by NumPy at import).

    PYTHONPATH=build/<name>/pkg python bench/bench_sort.py [--quick] [--only avx2|portable|best]
        [--case TEXT]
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
# (row name, data, stride in elements, byte offset)
CASES = [
    ("random", "random", 1, 0),
    ("sorted", "sorted", 1, 0),
    ("reversed", "reversed", 1, 0),
    ("few-distinct", "few-distinct", 1, 0),
    ("random, stride 2", "random", 2, 0),
    ("random, stride -1", "random", -1, 0),
    ("random, unaligned", "random", 1, 1),
]
CHILDREN = {
    "avx2": {"TARNIK_SIMD": "avx2", "NPY_DISABLE_CPU_FEATURES": "X86_V4 AVX512_ICL AVX512_SPR"},
    "portable": {"TARNIK_SIMD": "portable",
                 "NPY_DISABLE_CPU_FEATURES": "X86_V3 X86_V4 AVX512_ICL AVX512_SPR"},
}
BATCH = 100_000  # elements per timed call at the small sizes (fits in L2)


def fresh(data, rows, n, rng):
    if data == "random":
        return rng.standard_normal((rows, n))
    if data == "sorted":
        return np.sort(rng.standard_normal((rows, n)), axis=1)
    if data == "reversed":
        return np.sort(rng.standard_normal((rows, n)), axis=1)[:, ::-1]
    return rng.choice(rng.standard_normal(16), size=(rows, n))


def laid_out(rows, n, step, offset):
    """(buffer, view): a fresh byte buffer and the (rows, n) float64 view of
    it that sort_rows sorts with stride 8 * step and this offset."""
    span = abs(step)
    buffer = bytearray(rows * n * span * 8 + offset)
    flat = np.frombuffer(buffer, dtype=np.float64, offset=offset, count=rows * n * span)
    view = flat.reshape(rows, n * span)[:, ::span] if step > 0 else flat.reshape(rows, n)[:, ::-1]
    return buffer, view


def timed(run):
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def measure(entry, data, step, offset, n, repeats, rng):
    """Best seconds per element of ours and NumPy's over `repeats` fresh batches."""
    consumer = testmodules.consumer()
    rows = max(1, BATCH // n)
    ours_buffer, ours = laid_out(rows, n, step, offset)
    _, theirs = laid_out(rows, n, step, offset)
    best_ours = best_numpy = float("inf")
    for _ in range(repeats):
        batch = fresh(data, rows, n, rng)
        ours[...] = batch
        theirs[...] = batch
        run = lambda: consumer.sort_rows(entry, ours_buffer, n, rows, 8 * step, offset)  # noqa: E731
        if entry == "sort":
            mine, numpy_time = timed(run), timed(lambda: theirs.sort(axis=1))
            assert np.array_equal(ours, theirs)
        else:
            mine, numpy_time = timed(run), timed(lambda: np.argsort(theirs, axis=1))
        best_ours = min(best_ours, mine / (rows * n))
        best_numpy = min(best_numpy, numpy_time / (rows * n))
    return best_ours, best_numpy


def table(title, sizes, quick):
    rng = np.random.default_rng(20240516)
    print(title)
    print(f"{'entry':8} {'data':18}" + "".join(f"{n:>22,}" for n in sizes))
    for entry in ["sort", "argsort"]:
        for name, data, step, offset in CASES:
            cells = []
            for n in sizes:
                repeats = 3 if quick else (5 if n >= 10**6 else 9)
                if n >= 10**7:
                    repeats = 2 if quick else 3
                ours, theirs = measure(entry, data, step, offset, n, repeats, rng)
                cells.append(f"{ours / theirs:6.2f} ({ours * 1e9:5.2f}/{theirs * 1e9:5.2f})")
            print(f"{entry:8} {name:18}" + "".join(f"{c:>22}" for c in cells))
    print("cells: ours/NumPy (ours ns/element / NumPy ns/element), best of several fresh inputs")
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer repetitions, n up to 1e6")
    parser.add_argument("--only", choices=["best", *CHILDREN], help="one table only")
    parser.add_argument("--case", help="only the rows whose data column contains this text")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.case:
        CASES[:] = [case for case in CASES if args.case in case[0]]
    sizes = SIZES[:-1] if args.quick else SIZES
    if args.child:
        level = os.environ["TARNIK_SIMD"]
        table(f"TARNIK_SIMD={level} vs NumPy with NPY_DISABLE_CPU_FEATURES="
              f"\"{os.environ['NPY_DISABLE_CPU_FEATURES']}\"", sizes, args.quick)
        return
    if args.only in (None, "best"):
        level = os.environ.get("TARNIK_SIMD", "best available")
        table(f"TARNIK_SIMD={level} vs NumPy's default dispatch", sizes, args.quick)
    for name, settings in CHILDREN.items():
        if args.only not in (None, name):
            continue
        print()
        env = dict(os.environ, **settings)
        env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
        command = [sys.executable, os.path.abspath(__file__), "--child"]
        command += (["--quick"] if args.quick else []) + (["--case", args.case] if args.case else [])
        subprocess.run(command, env=env, check=True)


if __name__ == "__main__":
    main()
