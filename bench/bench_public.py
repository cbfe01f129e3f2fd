"""tarnik.kernels against the NumPy call a user would write instead.

    python bench/bench_public.py [--quick]

1. Each function at n = 10, 1e3 and 1e6 (1-D float64, complex128 for the c
   functions), both called from Python in this process: ratio tarnik / NumPy
   of the best time per call (below 1: tarnik is faster).
2. Rows of 2-D arrays (4000 x 2000 and 200,000 x 16), tarnik with workers=1
   and workers=8, against NumPy's axis=-1 calls.
3. Python threads: k = 1, 2, 4, 8 threads each calling on its own 1e5
   doubles; throughput relative to one thread, tarnik and NumPy side by side,
   and the absolute throughput at k = 8 (a kernel much faster than NumPy's
   meets the memory bandwidth, not the GIL, with fewer threads).

Rounds alternate between the two sides and each figure is the best of them,
so a shared machine's load hurts both alike; the load is printed first.
"""

import math
import os
import sys
import threading
import time

import numpy as np

import tarnik.kernels as tk

QUICK = "--quick" in sys.argv
ROUNDS = 3 if QUICK else 7
rng = np.random.default_rng(2026)


def best_of(call, number):
    best = math.inf
    for _ in range(ROUNDS):
        start = time.perf_counter()
        for _ in range(number):
            call()
        best = min(best, (time.perf_counter() - start) / number)
    return best


def side_by_side(ours, theirs, number):
    """Best time per call of each, rounds alternating."""
    a = b = math.inf
    for _ in range(ROUNDS):
        a = min(a, best_once(ours, number))
        b = min(b, best_once(theirs, number))
    return a, b


def best_once(call, number):
    start = time.perf_counter()
    for _ in range(number):
        call()
    return (time.perf_counter() - start) / number


def data(n):
    x = rng.standard_normal(n)
    y = x + 1e-12
    z = rng.standard_normal(n) + 1j * rng.standard_normal(n)
    w = z + 1e-12
    i = rng.integers(-1000, 1000, n).astype(np.int32)
    p = rng.permutation(n).astype(np.uint32)
    out = np.empty(n)
    return dict(x=x, y=y, z=z, w=w, i=i, p=p, ax=np.abs(x), out=out)


def pairs(d):
    x, y, z, w, i, p, ax, out = (d[k] for k in ("x", "y", "z", "w", "i", "p", "ax", "out"))
    return [
        ("equal", lambda: tk.equal(x, x), lambda: np.array_equal(x, x)),
        ("cequal", lambda: tk.cequal(z, z), lambda: np.array_equal(z, z)),
        ("allclose", lambda: tk.allclose(x, y), lambda: np.allclose(x, y)),
        ("callclose", lambda: tk.callclose(z, w), lambda: np.allclose(z, w)),
        ("anyclose", lambda: tk.anyclose(x, y + 1.0), lambda: np.isclose(x, y + 1.0).any()),
        ("canyclose", lambda: tk.canyclose(z, w + 1.0), lambda: np.isclose(z, w + 1.0).any()),
        ("sign", lambda: tk.sign(x), lambda: np.sign(x)),
        ("csign", lambda: tk.csign(z), lambda: 1 / np.conj(z)),
        ("fabs", lambda: tk.fabs(x), lambda: np.fabs(x)),
        ("fabs out=", lambda: tk.fabs(x, out=out), lambda: np.fabs(x, out=out)),
        ("cabs", lambda: tk.cabs(z), lambda: np.abs(z)),
        ("sqrt", lambda: tk.sqrt(ax), lambda: np.sqrt(ax)),
        ("csqrt", lambda: tk.csqrt(z), lambda: np.sqrt(z)),
        ("width", lambda: tk.width(x), lambda: np.ptp(x)),
        ("cwidth", lambda: tk.cwidth(z), lambda: np.ptp(np.abs(z))),
        ("norm", lambda: tk.norm(x), lambda: np.linalg.norm(x)),
        ("norm order 1", lambda: tk.norm(x, 1), lambda: np.abs(x).sum()),
        ("norm order 3", lambda: tk.norm(x, 3), lambda: np.linalg.norm(x, 3)),
        ("norm order inf", lambda: tk.norm(x, math.inf), lambda: np.linalg.norm(x, np.inf)),
        ("cnorm", lambda: tk.cnorm(z), lambda: np.linalg.norm(z)),
        ("mean", lambda: tk.mean(x), lambda: np.mean(x)),
        ("sum float64", lambda: tk.sum(x), lambda: np.sum(x)),
        ("sum int32", lambda: tk.sum(i), lambda: np.sum(i, dtype=np.int32)),
        ("sum complex128", lambda: tk.sum(z), lambda: np.sum(z)),
        ("prod", lambda: tk.prod(x), lambda: np.prod(x)),
        ("cprod", lambda: tk.cprod(z), lambda: np.prod(z)),
        ("min", lambda: tk.min(x), lambda: np.min(x)),
        ("max", lambda: tk.max(x), lambda: np.max(x)),
        ("argmin", lambda: tk.argmin(x), lambda: np.argmin(x)),
        ("argmax", lambda: tk.argmax(x), lambda: np.argmax(x)),
        ("argminmax", lambda: tk.argminmax(x), lambda: (np.argmin(x), np.argmax(x))),
        ("sort", lambda: tk.sort(x), lambda: np.sort(x)),
        ("argsort", lambda: tk.argsort(x), lambda: np.argsort(x)),
        ("permute", lambda: tk.permute(x, p), lambda: x[p]),
    ]


def one_d():
    sizes = [10, 1000, 1_000_000]
    numbers = {10: 3000 if QUICK else 20000, 1000: 1000 if QUICK else 5000, 1_000_000: 3 if QUICK else 8}
    table = {}
    for n in sizes:
        for name, ours, theirs in pairs(data(n)):
            a, b = side_by_side(ours, theirs, numbers[n])
            table.setdefault(name, []).append((a, b))
    print(f"\n1. tarnik / NumPy, best time per call (rounds alternate; {ROUNDS} rounds)")
    print(f"{'function':16s}" + "".join(f"{'n=' + format(n, ','):>24s}" for n in sizes))
    for name, cells in table.items():
        row = "".join(f"{a / b:8.2f}x ({a * 1e6:8.2f} us)" for a, b in cells)
        print(f"{name:16s}{row}")


def rows():
    print("\n2. rows (axis=-1): tarnik / NumPy with workers=1 and workers=8")
    big = rng.standard_normal((4000, 2000))
    tall = rng.standard_normal((200_000, 16))
    number = 1 if QUICK else 3
    cases = [
        ("sort 4000x2000", big, lambda a, k: tk.sort(a, workers=k), lambda a: np.sort(a, axis=-1)),
        ("argsort 4000x2000", big, lambda a, k: tk.argsort(a, workers=k), lambda a: np.argsort(a, axis=-1)),
        ("sum 4000x2000", big, lambda a, k: tk.sum(a, axis=-1, workers=k), lambda a: a.sum(axis=-1)),
        ("norm 4000x2000", big, lambda a, k: tk.norm(a, axis=-1, workers=k),
         lambda a: np.linalg.norm(a, axis=-1)),
        ("norm 200000x16", tall, lambda a, k: tk.norm(a, axis=-1, workers=k),
         lambda a: np.linalg.norm(a, axis=-1)),
        ("sum 200000x16", tall, lambda a, k: tk.sum(a, axis=-1, workers=k), lambda a: a.sum(axis=-1)),
        ("argminmax 200000x16", tall, lambda a, k: tk.argminmax(a, axis=-1, workers=k),
         lambda a: (a.argmin(axis=-1), a.argmax(axis=-1))),
        ("sort 200000x16", tall, lambda a, k: tk.sort(a, workers=k), lambda a: np.sort(a, axis=-1)),
        ("allclose 200000x16", tall, lambda a, k: tk.allclose(a, a, axis=-1, workers=k),
         lambda a: np.isclose(a, a).all(axis=-1)),
    ]
    print(f"{'case':22s}{'workers=1':>24s}{'workers=8':>24s}{'NumPy':>12s}")
    for name, a, ours, theirs in cases:
        one, _ = side_by_side(lambda: ours(a, 1), lambda: None, number)
        eight, numpy_time = side_by_side(lambda: ours(a, 8), lambda: theirs(a), number)
        print(f"{name:22s}{one / numpy_time:8.2f}x ({one * 1e3:8.2f} ms){eight / numpy_time:8.2f}x "
              f"({eight * 1e3:8.2f} ms){numpy_time * 1e3:9.2f} ms")


def threaded(call, k, calls):
    barrier = threading.Barrier(k + 1)

    def body():
        barrier.wait()
        for _ in range(calls):
            call()

    threads = [threading.Thread(target=body) for _ in range(k)]
    for thread in threads:
        thread.start()
    barrier.wait()
    start = time.perf_counter()
    for thread in threads:
        thread.join()
    return k * calls / (time.perf_counter() - start)


def threads():
    print("\n3. Python threads, each on its own 1e5 doubles: throughput relative to 1 thread")
    counts = [1, 2, 4, 8]
    xs = [rng.standard_normal(100_000) for _ in counts[-1:] for _ in range(8)]
    outs = [np.empty(100_000) for _ in range(8)]
    cases = [
        ("fabs", lambda j: tk.fabs(xs[j]), lambda j: np.fabs(xs[j])),
        ("fabs out=", lambda j: tk.fabs(xs[j], out=outs[j]), lambda j: np.fabs(xs[j], out=outs[j])),
        ("sum float64", lambda j: tk.sum(xs[j]), lambda j: np.sum(xs[j])),
        ("argminmax", lambda j: tk.argminmax(xs[j]), lambda j: (np.argmin(xs[j]), np.argmax(xs[j]))),
        ("sort", lambda j: tk.sort(xs[j]), lambda j: np.sort(xs[j])),
    ]
    calls = {"sort": 10 if QUICK else 30}
    print(f"{'kernel':14s}" + "".join(f"{'k=' + str(k):>16s}" for k in counts)
          + "   (tarnik | NumPy)   calls/s at k=8, tarnik / NumPy")
    for name, ours, theirs in cases:
        n_calls = calls.get(name, 100 if QUICK else 400)
        rates = {"t": [], "n": []}
        for k in counts:
            counter = iter(range(1 << 30))
            lock = threading.Lock()

            def pick(f):
                def call():
                    with lock:
                        j = next(counter) % k
                    f(j)
                return call

            best_t = best_n = 0.0
            for _ in range(2 if QUICK else 3):
                best_t = max(best_t, threaded(pick(ours), k, n_calls))
                best_n = max(best_n, threaded(pick(theirs), k, n_calls))
            rates["t"].append(best_t)
            rates["n"].append(best_n)
        cells = "".join(f"{rates['t'][i] / rates['t'][0]:6.2f} |{rates['n'][i] / rates['n'][0]:6.2f}  "
                        for i in range(len(counts)))
        print(f"{name:14s}{cells}{rates['t'][-1] / rates['n'][-1]:10.2f}x")


def main():
    print(f"tarnik.kernels against NumPy {np.__version__}; CPUs {os.cpu_count()}; "
          f"load {os.getloadavg()[0]:.1f} {os.getloadavg()[1]:.1f} {os.getloadavg()[2]:.1f}")
    one_d()
    rows()
    threads()


if __name__ == "__main__":
    main()
