#!/usr/bin/env python3
"""The long exactness run of the norms' and moduli's fast paths.

Compares, bit for bit, with the platform library on random and adversarial
inputs, in parallel worker processes:
  pow1     |m| against pow(m, 1.0), once added (any double m)
  pow2     the vector squares against pow(|x|, 2.0), element by element
           (the tests' white-box module's compiled-in copy of the kernels, per level)
  hypot    the moduli against hypot(re, im): cabs through tarnik.ops.moxen
           at its level, and the compiled-in kernels per level
  sums     norm and cnorm of orders 1 and 2 through tarnik.ops.moxen, on
           vectors of 1 to 4 elements (every term shows) and of 1000
For pow2 it also reports how often the library's pow misrounds a square
and how close to the rounding boundary such a square came: the margin of
exact.cpp must exceed that distance with room to spare.  --generic-pow runs
the pow checks once more with glibc's non-FMA pow (GLIBC_TUNABLES).

    PYTHONPATH=build/<name>/pkg python3 tools/exact_check.py [--cases 1e9] [--workers 6]

Run it (with --cases 1e9 at least) before adding a library version to the
verified list in src/ops/moxen/exact.cpp.  Exits 1 on any mismatch.
"""

import argparse
import multiprocessing
import os
import pathlib
import platform
import subprocess
import sys
import time

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
import testmodules  # noqa: E402  (the tests' native modules, built on first use)
from exact_cases import binades, pair_batch, random_bits, real_batch, short_vectors, square_error  # noqa: E402

BATCH = 1 << 20


def levels_available():
    whitebox = testmodules.whitebox()
    found = []
    for level in ("avx2", "avx512"):
        try:
            whitebox.exact_kernel("squares", np.zeros(1), level)
            found.append(level)
        except RuntimeError:
            pass
    return found


def module_level():
    return os.environ.get("TARNIK_SIMD") or (levels_available() or ["portable"])[-1]


# ---- Checks (each returns (cases, mismatches, extra statistics); inputs: tests/exact_cases.py)

def check_pow2(rng, n, level):
    whitebox = testmodules.whitebox()
    x = real_batch(rng, n)
    fast = np.frombuffer(whitebox.exact_kernel("squares", x, level), np.uint64)
    library = np.frombuffer(whitebox.exact_library("pow_abs", x, 2.0), np.uint64)
    wrong = int(np.count_nonzero(fast != library))
    # Where the library misrounds a square, how far from the boundary it was.
    a = np.abs(x)
    inside = np.isfinite(a) & (a >= 2.0 ** -400) & (a < 2.0 ** 400)
    a = a[inside]
    p = a * a
    misrounded = library[inside] != p.view(np.uint64)
    distance = 0.5 - np.abs(square_error(a[misrounded])) / np.spacing(p[misrounded])
    return n, wrong, {"misrounded": int(np.count_nonzero(misrounded)),
                      "closest": float(distance.max()) if len(distance) else 0.0}


def check_hypot(rng, n, level):
    consumer, whitebox = testmodules.consumer(), testmodules.whitebox()
    z = pair_batch(rng, n)
    if level == "module":
        fast = np.frombuffer(consumer.moxen_call("cabs", z), np.uint64)
    else:
        fast = np.frombuffer(whitebox.exact_kernel("moduli", z, level), np.uint64)
    library = np.frombuffer(whitebox.exact_library("hypot", z), np.uint64)
    return n, int(np.count_nonzero(fast != library)), {}


def check_pow1(rng, n, level):
    whitebox = testmodules.whitebox()
    m = np.abs(random_bits(rng, n))
    m[: n // 4] = binades(rng, n // 4, -1022, 1024)
    m[n // 4: n // 2] = rng.random(n // 4) * 2.0 ** -1022
    with np.errstate(all="ignore"):
        fast = (0.0 + m).view(np.uint64)  # the addition quiets a NaN, as the sums do
        library = (0.0 + np.frombuffer(whitebox.exact_library("pow", m, 1.0), np.float64)).view(np.uint64)
    return n, int(np.count_nonzero(fast != library)), {}


def check_sums(rng, n, level):
    consumer, whitebox = testmodules.consumer(), testmodules.whitebox()
    call = consumer.moxen_call
    wrong = cases = 0
    while cases < n:
        x = real_batch(rng, 4096)
        x = x[np.isfinite(x) & (np.abs(x) < 2.0 ** 500)]
        z = pair_batch(rng, 2048)
        z = z[np.isfinite(z) & (np.abs(z) < 2.0 ** 500)]
        vectors = [("norm", v, False) for v in short_vectors(x, rng, longest=4)]
        vectors += [("cnorm", v, True) for v in short_vectors(z, rng, longest=4)]
        vectors += [("norm", x[:1000], False), ("cnorm", z[:1000], True)]
        for entry, v, is_complex in vectors:
            for order in (1.0, 2.0):
                got = call(entry, v, options=(1, order))
                expected = whitebox.exact_reference_norm(v, order, complex=is_complex)
                wrong += np.float64(got).view(np.uint64) != np.float64(expected).view(np.uint64)
                cases += len(v)
    return cases, int(wrong), {}


CHECKS = {"pow1": check_pow1, "pow2": check_pow2, "hypot": check_hypot, "sums": check_sums}


def work(task):
    name, level, seed, n = task
    rng = np.random.default_rng(seed)
    return (name, level) + CHECKS[name](rng, n, level)


# ---- Driver ---------------------------------------------------------------------------

def plan(cases, levels, only, sum_cases):
    rows = []
    if "pow1" in only:
        rows.append(("pow1", "any", cases))
    if "pow2" in only:
        rows += [("pow2", level, cases) for level in levels]
    if "hypot" in only:
        rows += [("hypot", "module", cases)] + [("hypot", level, cases) for level in levels]
    if "sums" in only:
        rows.append(("sums", "module", sum_cases))
    return rows


def run(rows, workers, seed):
    tasks, counter = [], 0
    for name, level, total in rows:
        batch = BATCH if name != "sums" else 200_000
        for start in range(0, total, batch):
            counter += 1
            tasks.append((name, level, seed * 1_000_003 + counter, min(batch, total - start)))
    totals = {(name, level): [0, 0, {}] for name, level, _ in rows}
    with multiprocessing.Pool(workers) as pool:
        for name, level, cases, wrong, extra in pool.imap_unordered(work, tasks, chunksize=1):
            row = totals[name, level]
            row[0] += cases
            row[1] += wrong
            if extra:
                row[2]["misrounded"] = row[2].get("misrounded", 0) + extra["misrounded"]
                row[2]["closest"] = max(row[2].get("closest", 0.0), extra["closest"])
    return totals


def describe(name, extra):
    if name == "pow2" and extra:
        return (f"pow misrounds {extra['misrounded']} squares, the closest "
                f"{extra['closest']:.5f} ulp from a rounding boundary")
    return ""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cases", type=float, default=1e9, help="cases per check and level")
    parser.add_argument("--sum-cases", type=float, default=2e7, help="elements for the sums check")
    parser.add_argument("--workers", type=int, default=6)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--only", default="pow1,pow2,hypot,sums")
    parser.add_argument("--generic-pow", action="store_true",
                        help="also rerun pow1 and pow2 with glibc's non-FMA pow")
    args = parser.parse_args()
    only = set(args.only.split(","))
    levels = levels_available()
    libc = " ".join(platform.libc_ver())
    variant = "non-FMA pow (GLIBC_TUNABLES)" if "GLIBC_TUNABLES" in os.environ else "default pow"
    print(f"exactness run: {libc}, {platform.machine()}, {variant}; kernel levels {' '.join(levels) or 'none'}, "
          f"module at {module_level()}; {args.workers} workers", flush=True)
    start = time.perf_counter()
    totals = run(plan(int(args.cases), levels, only, int(args.sum_cases)), args.workers, args.seed)
    minutes = (time.perf_counter() - start) / 60
    print(f"{'check':<7}{'level':<9}{'cases':>14}{'mismatches':>12}  notes")
    all_cases = all_wrong = 0
    for (name, level), (cases, wrong, extra) in totals.items():
        print(f"{name:<7}{level:<9}{cases:>14}{wrong:>12}  {describe(name, extra)}")
        all_cases += cases
        all_wrong += wrong
    print(f"{'total':<16}{all_cases:>14}{all_wrong:>12}  {minutes:.1f} minutes")
    failed = all_wrong != 0
    if args.generic_pow:
        env = dict(os.environ, GLIBC_TUNABLES="glibc.cpu.hwcaps=-AVX2,-FMA")
        command = [sys.executable, __file__, "--cases", str(args.cases), "--workers", str(args.workers),
                   "--seed", str(args.seed + 1), "--only", ",".join(sorted(only & {"pow1", "pow2"}))]
        print(flush=True)
        failed |= subprocess.call(command, env=env) != 0
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
