"""The exact fast paths of norm, cnorm, cabs and cwidth: bit equality with the
platform library (pow for every term, hypot for every modulus, sums in index
order), element by element and through the entries, at every SIMD level; the
fallbacks, forced; and the start-up self-test switching a path off when fed
a mismatch (through the diagnostic environment variables, in child
interpreters)."""

import os

import numpy as np
import pytest

from support import consumer, whitebox
from exact_support import (NAN_BITS, VERIFIED_PLATFORM, bits, check_kernels, complex_cases, from_bits,
                           real_cases)
from moxen_support import LEVELS, level_available, run_at_level

call = consumer.moxen_call


# ---- Through the entries, in this process ---------------------------------------------

def test_norms_and_moduli_equal_the_library():
    assert check_kernels(np.random.default_rng(11), 4000) == []


@pytest.mark.parametrize("entry, order", [("norm", 1.0), ("norm", 2.0), ("cnorm", 1.0), ("cnorm", 2.0)])
def test_sums_keep_their_first_nan(entry, order):
    # A sum adds s + term with s first, so the first NaN term comes out.
    values = np.concatenate([[2.0], from_bits(NAN_BITS[4:5] + NAN_BITS[1:2] + NAN_BITS[2:3]), [1.0]])
    if entry == "cnorm":
        values = np.array([complex(v, 0.0) for v in values.tolist()])
    result = bits([call(entry, values, options=(1, order))])[0]
    assert result & 0x7FFFFFFFFFFFF == 0  # the first NaN's payload, not 0x123 or 1
    assert result == bits([whitebox.exact_reference_norm(values, order, complex=entry == "cnorm")])[0]


def test_order_two_with_exact_and_tie_squares():
    # Squares that are exact (integers), exact rounding ties (odd 27-bit
    # integers), and squares that round to powers of two.
    ties = np.ldexp((2 ** 27 - 1 - 2 * np.arange(64)).astype(float), -26)
    roots = np.sqrt(np.ldexp(1.0, np.arange(-60, 60)))
    for values in (np.arange(-500.0, 500.0), ties, np.nextafter(roots, 0), roots, np.nextafter(roots, 9.0)):
        for single in values[:64]:
            one = np.array([single])
            assert bits([call("norm", one)]) == bits([whitebox.exact_reference_norm(one)])
        assert bits([call("norm", values)]) == bits([whitebox.exact_reference_norm(values)])


def test_norms_on_threads_without_the_gil():
    from moxen_support import on_threads
    rng = np.random.default_rng(29)
    x, z = rng.standard_normal(20001), complex_cases(rng, 2000)
    z = z[np.isfinite(z)]
    expected = [call("norm", x), call("norm", x, options=(1, 1.0)), call("cnorm", z), call("cabs", z)]

    def work(_):
        return [call("norm", x, nogil=True), call("norm", x, options=(1, 1.0), nogil=True),
                call("cnorm", z, nogil=True), call("cabs", z, nogil=True)]

    assert on_threads(work) == [expected] * 8


# ---- The kernels element by element (the white-box module links moxen's objects) -----

def kernel_element_failures():
    """What the kernels of this process's level get wrong, as text lines."""
    rng = np.random.default_rng(5)
    x, z = real_cases(rng, 12000), complex_cases(rng, 12000)
    found = []
    for step in (1, -3):
        xs, zs = x[::step], z[::step]
        squares = np.frombuffer(whitebox.exact_kernel("squares", xs), np.uint64)
        library = np.frombuffer(whitebox.exact_library("pow_abs", xs, 2.0), np.uint64)
        if not np.array_equal(squares, library):
            found.append(f"squares, step {step}: {xs[np.flatnonzero(squares != library)[:3]]}")
        moduli = np.frombuffer(whitebox.exact_kernel("moduli", zs), np.uint64)
        library = np.frombuffer(whitebox.exact_library("hypot", zs), np.uint64)
        if not np.array_equal(moduli, library):
            found.append(f"moduli, step {step}: {zs[np.flatnonzero(moduli != library)[:3]]}")
    finite = z[np.isfinite(z) & (np.abs(z) < 2.0 ** 500)]
    for name, p in (("moduli_sum", 1.0), ("moduli_squares_sum", 2.0)):
        got = whitebox.exact_kernel(name, finite)
        terms = from_bits(np.frombuffer(whitebox.exact_library("hypot", finite), np.uint64))
        s = 0.0
        for t in np.frombuffer(whitebox.exact_library("pow", terms, p), np.float64).tolist():
            s += t
        if bits([got]) != bits([s]):
            found.append(name)
    return found


ELEMENT_CHILD = """
import sys
sys.path.insert(0, {tests!r})
import test_moxen_exact
print("\\n".join(test_moxen_exact.kernel_element_failures()) or "ok")
"""


@pytest.mark.skipif(not VERIFIED_PLATFORM, reason="exactness is only claimed on glibc 2.36 x86-64")
@pytest.mark.parametrize("level", LEVELS)
def test_kernel_elements_equal_the_library(level):
    if not level_available(level):
        pytest.skip(f"no {level} on this CPU")
    tests = os.path.dirname(os.path.abspath(__file__))
    done = run_at_level(level, ELEMENT_CHILD.format(tests=tests))
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "ok"


# ---- Diagnostics, fallbacks and the self-test, in child interpreters --------------------

CHILD = """
    import warnings
    warnings.simplefilter("always")
    import tarnik.ops.moxen
    import exact_support
    exact_support.child_check()
"""


def run_child(level=None, **env):
    done = run_at_level(level, CHILD, TARNIK_EXACT_REPORT="1", **env)
    assert done.returncode == 0, done.stderr
    states = {}
    for line in done.stderr.splitlines():
        if line.startswith("tarnik.ops.moxen: exact fast path "):
            path, _, rest = line[len("tarnik.ops.moxen: exact fast path "):].partition(" ")
            states[path] = rest
    return done.stdout.strip(), states, done.stderr


def on(state):
    return state.startswith("on")


@pytest.mark.skipif(not VERIFIED_PLATFORM, reason="the fast paths are only on for glibc 2.36 x86-64")
def test_report_shows_every_path_on():
    if not level_available("avx2"):
        pytest.skip("no avx2 on this CPU")
    result, states, _ = run_child()
    assert result == "ok"
    assert set(states) == {"pow1", "pow2", "hypot"} and all(map(on, states.values())), states


@pytest.mark.parametrize("level", ["portable", "avx2"])
def test_capped_levels_give_the_same_bits(level):
    if level != "portable" and not level_available(level):
        pytest.skip(f"no {level} on this CPU")
    result, states, _ = run_child(level)
    assert result == "ok"
    if level == "portable":
        # The vector paths fall back to the library; pow1 needs no vector code.
        # Another C library turns every path off before the level is looked at.
        if VERIFIED_PLATFORM:
            assert states["pow2"] == states["hypot"] == "off: needs the avx2 level (this process runs at portable)"
        else:
            assert not on(states["pow2"]) and not on(states["hypot"]), states
        assert on(states["pow1"]) == VERIFIED_PLATFORM
    else:
        assert all(map(on, states.values())) == VERIFIED_PLATFORM


@pytest.mark.skipif(not VERIFIED_PLATFORM, reason="the fast paths are only on for glibc 2.36 x86-64")
@pytest.mark.parametrize("faults", ["pow2", "hypot", "pow1,pow2,hypot,nonsense"])
def test_a_self_test_mismatch_switches_the_path_off(faults):
    if not level_available("avx2"):
        pytest.skip("no avx2 on this CPU")
    result, states, stderr = run_child(TARNIK_EXACT_FAULT=faults)
    # The forced fallbacks give the library's bits too.
    assert result == "ok"
    fed = set(faults.split(",")) - {"nonsense"}
    for path, state in states.items():
        if path in fed:
            assert state.startswith("off: ") and "the fast path gave" in state, state
        else:
            assert on(state), state
    if "nonsense" in faults:
        assert "RuntimeWarning: TARNIK_EXACT_FAULT: nonsense is not one of pow1, pow2, hypot; ignored" in stderr
