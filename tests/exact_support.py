"""The check of the norms and moduli against the platform library on the
adversarial sets of exact_cases.py (through the plain reference loops of the
tests' white-box module).  Used by tests/test_moxen_exact.py, in child
interpreters started with diagnostic environment variables."""

import platform

import numpy as np

from exact_cases import (NAN_BITS, bits, complex_cases, from_bits, laid, real_cases,  # noqa: F401
                         short_vectors)
from support import consumer, whitebox

call = consumer.moxen_call

# Where the fast paths are meant to be on (exact.cpp's library gate).
VERIFIED_PLATFORM = platform.machine() == "x86_64" and platform.libc_ver() == ("glibc", "2.36")


def norm_options(order):
    return None if order is None else (1, order)


def _same(a, b):
    return bits([a])[0] == bits([b])[0]


@np.errstate(all="ignore")
def check_kernels(rng, n, steps=(1, 2, -1, -3), orders=(None, 1.0, 2.0, 3.0, 0.5), shorts=True):
    """Compare norm, cnorm, cabs and cwidth with the library on fresh
    adversarial sets; return a list of mismatch descriptions (empty when all
    bits agree)."""
    reals, zs = real_cases(rng, n), complex_cases(rng, n)
    finite_reals = reals[np.isfinite(reals) & (np.abs(reals) < 2.0 ** 500)]
    finite_zs = zs[np.isfinite(zs) & (np.abs(zs) < 2.0 ** 500)]
    moduli = from_bits(np.frombuffer(whitebox.exact_library("hypot", zs), np.uint64))
    finite_moduli = from_bits(np.frombuffer(whitebox.exact_library("hypot", finite_zs), np.uint64))
    problems = []

    def norms(values, step, label):
        for order in orders:
            p = 2.0 if order is None else order
            for entry in ("norm", "cnorm"):
                v = values[entry]
                if len(v) == 0:
                    continue
                v = laid(v, step)
                got = call(entry, v, options=norm_options(order))
                expected = whitebox.exact_reference_norm(v, p, complex=entry == "cnorm")
                if not _same(got, expected):
                    problems.append(f"{entry} order {order} step {step} {label} {v.tolist()[:4]}: "
                                    f"{got!r} != {expected!r}")

    for step in steps:
        # Long vectors: the block pipeline, with and without non-finite terms.
        norms({"norm": finite_reals, "cnorm": finite_zs}, step, "finite")
        norms({"norm": reals, "cnorm": zs}, step, "all")
        got = np.frombuffer(call("cabs", laid(zs, step)), np.uint64)
        wrong = np.flatnonzero(got != bits(moduli))
        if len(wrong):
            i = wrong[0]
            problems.append(f"cabs step {step}: {len(wrong)} moduli differ, first hypot{zs[i]!r} "
                            f"{from_bits(got[i:i + 1])[0]!r} != {moduli[i]!r}")
        got = call("cwidth", laid(finite_zs, step))
        expected = finite_moduli.max() - finite_moduli.min()
        if not _same(got, expected):
            problems.append(f"cwidth step {step}: {got!r} != {expected!r}")
    if shorts:
        # Short vectors: every term shows in the result.
        for x, z in zip(short_vectors(finite_reals, rng), short_vectors(finite_zs, rng)):
            norms({"norm": x, "cnorm": z}, 1, "short")
    # Several different NaNs: the sum keeps the first one (quieted).
    nans = from_bits(NAN_BITS)
    for order in orders:
        for values in (np.concatenate([[1.5], nans, [2.0]]), np.concatenate([nans[::-1], [3.0]])):
            norms({"norm": values, "cnorm": values + 0j}, 1, "nans")
    return problems


def child_check(size=1500):
    """What a child interpreter runs: the kernel check on a small set; prints
    one line, "ok" or the first problems."""
    problems = check_kernels(np.random.default_rng(7), size, steps=(1, -3), orders=(None, 1.0, 3.0))
    print("ok" if not problems else "MISMATCH " + "; ".join(problems[:3]))
