"""Time tarnik.ops.moxen's kernels against their nearest NumPy equivalents.

Runs every kernel through the tests' consumer module (tarnik_consumer), which calls
the bound entry `repeat` times inside one Python call, so the per-call time
is the kernel's own.  NumPy is called from a Python loop, as a user would.
Prints ours/NumPy per call (below 1 means we are faster) for n = 10, 1000
and 1000000, contiguous and with stride 2, then the sequential float sums
against a plain C loop over the same data.

    PYTHONPATH=build/<name>/pkg python bench/bench_kernels.py [--quick]
"""

import argparse
import pathlib
import sys
import time

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
import testmodules  # the tests' native modules, built on first use

consumer = testmodules.consumer()

call = consumer.moxen_call
SIZES = [10, 1000, 1_000_000]
LAYOUTS = {"dense": 1, "s2": 2}


def best_time(run, target=0.02, rounds=5):
    """Best per-call seconds of run(k), which makes k calls."""
    k = 1
    while True:
        start = time.perf_counter()
        run(k)
        elapsed = time.perf_counter() - start
        if elapsed >= target or k >= 1 << 24:
            break
        k *= 4 if elapsed < target / 8 else 2
    best = elapsed / k
    for _ in range(rounds - 1):
        start = time.perf_counter()
        run(k)
        best = min(best, (time.perf_counter() - start) / k)
    return best


def laid(values, step):
    base = np.empty(len(values) * step, values.dtype)
    view = base[::step]
    view[...] = values
    return view


def data(kind, n, rng):
    if kind == "d":
        return rng.standard_normal(n)
    if kind == "z":
        return rng.standard_normal(n) + 1j * rng.standard_normal(n)
    if kind == "f":
        return rng.standard_normal(n).astype(np.float32)
    return rng.integers(-1000, 1000, n).astype(np.int32)


def numpy_loop(function, *args):
    def run(k):
        for _ in range(k):
            function(*args)
    return run


def ours(entry, *args, **kwargs):
    # View results are released unread: copying them out is not the kernel's time.
    return lambda k: call(entry, *args, repeat=k, result="none", **kwargs)


# entry: (input kind, NumPy equivalent shown, NumPy callable, how to build arguments)
def cases(x, y, rng):
    """Yield (entry, numpy name, our runner, numpy runner) for the arrays x, y
    (dict by kind) of one size and layout."""
    d, z, i, f = x["d"], x["z"], x["i"], x["f"]
    d2, z2, i2 = y["d"], y["z"], y["i"]
    positions = rng.permutation(len(d)).astype(np.uint32)
    yield "equal_5", "array_equal", ours("equal_5", d, d2), numpy_loop(np.array_equal, d, d2)
    yield "equal_0", "array_equal", ours("equal_0", i, i2), numpy_loop(np.array_equal, i, i2)
    yield "cequal", "array_equal", ours("cequal", z, z2), numpy_loop(np.array_equal, z, z2)
    yield "allclose", "allclose", ours("allclose", d, d2), numpy_loop(np.allclose, d, d2)
    yield "anyclose", "isclose.any", ours("anyclose", d, d + 1), numpy_loop(
        lambda a, b: np.isclose(a, b).any(), d, d + 1)
    yield "sign", "sign", ours("sign", d), numpy_loop(np.sign, d)
    yield "csign", "1/conj", ours("csign", z), numpy_loop(lambda a: 1 / np.conj(a), z)
    yield "fabs", "abs", ours("fabs", d), numpy_loop(np.abs, d)
    yield "cabs", "abs", ours("cabs", z), numpy_loop(np.abs, z)
    yield "sqrt", "sqrt", ours("sqrt", np.abs(d)), numpy_loop(np.sqrt, np.abs(d))
    yield "csqrt", "sqrt", ours("csqrt", z), numpy_loop(np.sqrt, z)
    yield "sum_0", "sum(int32)", ours("sum_0", i), numpy_loop(lambda a: a.sum(dtype=np.int32), i)
    yield "prod_0", "prod(int32)", ours("prod_0", i), numpy_loop(
        lambda a: a.prod(dtype=np.int32), i)
    yield "sum_4", "sum(float32)", ours("sum_4", f), numpy_loop(np.sum, f)
    yield "sum_5", "sum", ours("sum_5", d), numpy_loop(np.sum, d)
    yield "sum_6", "sum(complex)", ours("sum_6", z), numpy_loop(np.sum, z)
    yield "prod_5", "prod", ours("prod_5", d), numpy_loop(np.prod, d)
    yield "cprod", "prod(complex)", ours("cprod", z), numpy_loop(np.prod, z)
    yield "mean", "mean", ours("mean", d), numpy_loop(np.mean, d)
    yield "width", "ptp", ours("width", d), numpy_loop(np.ptp, d)
    yield "cwidth", "ptp(abs)", ours("cwidth", z), numpy_loop(lambda a: np.ptp(np.abs(a)), z)
    yield "norm", "linalg.norm", ours("norm", d), numpy_loop(np.linalg.norm, d)
    yield "norm(1)", "linalg.norm(1)", ours("norm", d, options=(1, 1.0)), numpy_loop(
        lambda a: np.linalg.norm(a, 1), d)
    yield "cnorm", "linalg.norm", ours("cnorm", z), numpy_loop(np.linalg.norm, z)
    yield "min", "min", ours("min", d), numpy_loop(np.min, d)
    yield "max", "max", ours("max", d), numpy_loop(np.max, d)
    yield "argmin", "argmin", ours("argmin", d), numpy_loop(np.argmin, d)
    yield "argmax", "argmax", ours("argmax", d), numpy_loop(np.argmax, d)
    yield "argminmax", "argmin+argmax", ours("argminmax", d), numpy_loop(
        lambda a: (np.argmin(a), np.argmax(a)), d)
    yield "argsort", "argsort", ours("argsort", d), numpy_loop(np.argsort, d)
    yield "permute", "take", ours("permute", d, positions), numpy_loop(np.take, d, positions)

    # Sorting works in place: both sides sort a fresh copy of the same data.
    step = d.strides[0] // 8
    source = np.repeat(d, step) if step > 1 else d.copy()

    def our_sort(k):
        for _ in range(k):
            call("sort", source.copy()[::step])

    def numpy_sort(k):
        for _ in range(k):
            source.copy()[::step].sort()

    yield "sort", "ndarray.sort", our_sort, numpy_sort


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="shorter timings")
    target = 0.005 if parser.parse_args().quick else 0.02
    rng = np.random.default_rng(0)
    columns = [(n, layout) for n in SIZES for layout in LAYOUTS]
    table = {}
    names = {}
    for n, layout in columns:
        step = LAYOUTS[layout]
        x = {kind: laid(data(kind, n, rng), step) for kind in "dzif"}
        y = {kind: laid(x[kind].copy(), step) for kind in "dzif"}
        for entry, numpy_name, our_run, numpy_run in cases(x, y, rng):
            names[entry] = numpy_name
            try:
                ratio = best_time(our_run, target) / best_time(numpy_run, target)
                table[entry, n, layout] = f"{ratio:7.2f}"
            except NotImplementedError:
                table[entry, n, layout] = "    n/a"  # the view runtime is not built in
        print(f"  measured n={n} {layout}", file=sys.stderr)

    header = f"{'kernel':<11}{'NumPy':<16}" + "".join(
        f"{f'{n:g} {layout}':>11}" for n, layout in columns)
    print("ours / NumPy, time per call (below 1: faster)")
    print(header)
    print("-" * len(header))
    for entry in names:
        print(f"{entry:<11}{names[entry]:<16}" + "".join(
            f"{table[entry, n, layout]:>11}" for n, layout in columns))

    print("\nsequential float sums / plain sequential C loop over the same data")
    for n, layout in columns:
        step = LAYOUTS[layout]
        row = []
        for entry, kind in (("sum_5", "d"), ("sum_4", "f"), ("sum_6", "z"), ("mean", "d")):
            values = laid(data(kind, n, rng), step)
            ratio = best_time(ours(entry, values), target) / best_time(
                lambda k: consumer.moxen_reference_sum(values, kind=kind, repeat=k), target)
            row.append(f"{entry} {ratio:5.2f}")
        print(f"  n={n:<8g} {layout:<6}" + "   ".join(row))


if __name__ == "__main__":
    main()
