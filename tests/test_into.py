"""tarnik.ops.into: kernels that write into the caller's view.

Each entry must give the allocating kernel's bits (at every vector level,
through any strides, in place where that is allowed), report every failure
as a status with the caller's view untouched, and never need the GIL."""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import tarnik.ops.into as into
from moxen_support import STEPS, laid_out
from support import consumer, last_line_within

call = consumer.into_call
allocating = consumer.moxen_call

DOUBLE, DOUBLE_COMPLEX, INT, UNSIGNED_LONG = range(4)
OK, WRONG_TYPE, WRONG_LENGTH, OVERLAP, NO_MEMORY, BAD_POSITIONS = range(6)

# entry: (input dtype, result dtype, the element type out must be named with)
KERNELS = {"sign": (np.float64, np.int32, INT),
           "csign": (np.complex128, np.complex128, DOUBLE_COMPLEX),
           "fabs": (np.float64, np.float64, DOUBLE),
           "cabs": (np.complex128, np.float64, DOUBLE),
           "sqrt": (np.float64, np.float64, DOUBLE),
           "csqrt": (np.complex128, np.complex128, DOUBLE_COMPLEX),
           "argsort": (np.float64, np.uint32, UNSIGNED_LONG),
           "permute": (np.float64, np.float64, DOUBLE)}
IN_PLACE = ["csign", "fabs", "sqrt", "csqrt"]

SPECIAL = [0.0, -0.0, 1.0, -1.0, 0.5, -2.5, 1e300, -1e-300, 5e-324, -5e-324, 2.2250738585072014e-308,
           float("inf"), float("-inf"), float("nan"), -float("nan"),
           np.array(0x7FF4000000000001, np.uint64).view(np.float64).item(),
           np.array(0xFFF8DEADBEEF0001, np.uint64).view(np.float64).item()]


def inputs(name, n, seed=0):
    """n values for `name`: the special values first, then random ones of
    several scales, with repeats (for argsort's ties)."""
    rng = np.random.default_rng(seed + n)
    real = np.concatenate([SPECIAL, rng.standard_normal(n) * 10.0 ** rng.integers(-5, 5, n)])[:n]
    real[n // 2:: 7] = 3.0  # repeats
    if KERNELS[name][0] is np.float64:
        return real.copy()
    imag = np.concatenate([SPECIAL[::-1], rng.standard_normal(n)])[:n]
    values = np.empty(n, np.complex128)
    values.real, values.imag = real, imag
    return values


def bits(values):
    values = np.ascontiguousarray(values)
    return values.view(np.uint8).tobytes()


def positions_for(n, seed=0):
    return np.random.default_rng(seed).permutation(n).astype(np.uint32)


def reference(name, x, positions=None, reverse=None):
    """The allocating kernel's result bytes, in view order."""
    if name == "permute":
        return allocating(name, x, positions)
    if name == "argsort":
        return allocating(name, x, options=None if reverse is None else (1, int(reverse)))
    return allocating(name, x)


def into_result(name, x, step=1, positions=None, reverse=None, **kwargs):
    """(status, result bytes) of the into-kernel writing through a view of `step`."""
    _, dtype, out_type = KERNELS[name]
    out, _ = laid_out(np.zeros(len(x), dtype), step)
    status = call(name, x, out, out_type, positions=positions, reverse=reverse, **kwargs)
    return status, bits(out)


LENGTHS = [1, 2, 3, 7, 16, 33, 257, 1000]


def failures(lengths=LENGTHS):
    """Every difference from the allocating kernels, as text (empty: none)."""
    found = []
    for name in KERNELS:
        for n in lengths:
            values = inputs(name, n)
            for x_step in STEPS:
                x, _ = laid_out(values, x_step)
                positions = positions_for(n) if name == "permute" else None
                options = [None, False, True] if name == "argsort" else [None]
                for reverse in options:
                    expected = reference(name, x, positions, reverse)
                    for out_step in STEPS:
                        got = into_result(name, x, out_step, positions, reverse)
                        if got != (OK, expected):
                            found.append(f"{name} n={n} x step {x_step} out step {out_step} reverse {reverse}")
            if name in IN_PLACE:
                for step in STEPS:
                    x, _ = laid_out(values, step)
                    expected = reference(name, x)
                    if call(name, x, x, KERNELS[name][2]) != OK or bits(x) != expected:
                        found.append(f"{name} n={n} in place, step {step}")
    return found


# ---- Bits: the allocating kernels' ---------------------------------------------------------

def test_published_entries_and_signatures():
    assert {name: into.__native_api__[name].__class__.__name__ for name in into.__native_api__} == \
        dict.fromkeys(KERNELS, "PyCapsule")
    assert list(into.__native_api__) == list(KERNELS)


def test_same_bits_as_the_allocating_kernels():
    assert failures() == []


@pytest.mark.parametrize("level", ["portable", "avx2", "avx512"])
def test_same_bits_at_every_vector_level(level):
    code = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})
        import test_into
        print("\\n".join(test_into.failures([1, 5, 64, 1031])) or "ok")
    """)
    env = {k: v for k, v in os.environ.items() if k != "TARNIK_SIMD"}
    env.update(TARNIK_SIMD=level, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env, timeout=300)
    assert run.stdout.strip() == "ok", run.stderr


def test_without_the_gil():
    x = inputs("cabs", 500)
    assert into_result("cabs", x, nogil=True) == (OK, allocating("cabs", x))


def test_views_are_only_lent():
    x, out = np.linspace(-1.0, 1.0, 9), np.empty(9)
    counts = sys.getrefcount(x), sys.getrefcount(out)
    assert call("fabs", x, out, DOUBLE) == OK
    assert (sys.getrefcount(x), sys.getrefcount(out)) == counts


@pytest.mark.parametrize("name", list(KERNELS))
def test_empty_input_into_empty_out(name):
    dtype_in, dtype_out, out_type = KERNELS[name]
    positions = np.zeros(0, np.uint32) if name == "permute" else None
    out = np.zeros(0, dtype_out)
    assert call(name, np.zeros(0, dtype_in), out, out_type, positions=positions) == OK


# ---- Statuses ------------------------------------------------------------------------

def check_status(name, x, out, out_type, expected, positions=None):
    before = bits(out)
    assert call(name, x, out, out_type, positions=positions) == expected
    assert bits(out) == before  # a failure leaves out untouched


@pytest.mark.parametrize("name", list(KERNELS))
def test_wrong_element_type(name):
    dtype_in, dtype_out, out_type = KERNELS[name]
    positions = positions_for(5) if name == "permute" else None
    for wrong in [code for code in range(4) if code != out_type] + [-1, 4, 99]:
        check_status(name, np.ones(5, dtype_in), np.zeros(5, dtype_out), wrong, WRONG_TYPE, positions)


@pytest.mark.parametrize("name", list(KERNELS))
@pytest.mark.parametrize("length", [0, 4, 6])
def test_wrong_length(name, length):
    dtype_in, dtype_out, out_type = KERNELS[name]
    positions = positions_for(5) if name == "permute" else None
    check_status(name, np.ones(5, dtype_in), np.zeros(length, dtype_out), out_type, WRONG_LENGTH, positions)


def strided(array, stride, n):
    return np.lib.stride_tricks.as_strided(array, (n,), (stride,))


@pytest.mark.parametrize("name", list(KERNELS))
def test_out_whose_elements_overlap(name):
    dtype_in, dtype_out, out_type = KERNELS[name]
    positions = positions_for(5) if name == "permute" else None
    size = np.dtype(dtype_out).itemsize
    memory = np.zeros(8, dtype_out)
    for stride in [0, size // 2, -(size // 2)]:
        out = strided(memory[4:], stride, 5)
        check_status(name, np.ones(5, dtype_in), out, out_type, OVERLAP, positions)
    # One element may have any stride.
    one = positions_for(1) if name == "permute" else None
    assert call(name, np.ones(1, dtype_in), strided(memory, 0, 1), out_type, positions=one) == OK


@pytest.mark.parametrize("name", list(KERNELS))
def test_out_sharing_memory_with_the_input(name):
    dtype_in, dtype_out, out_type = KERNELS[name]
    positions = positions_for(8) if name == "permute" else None
    memory = np.ones(64, np.complex128)
    raw = memory.view(np.uint8)
    at = 256  # x's first byte; out's views all stay inside memory
    x = raw[at:at + 8 * np.dtype(dtype_in).itemsize].view(dtype_in)
    # out shifted by one element against x, half over it, and interleaved
    # with it (the imaginary parts of x's complex values, or every other
    # word of its doubles)
    size = np.dtype(dtype_out).itemsize
    for start, stride in [(at + size, size), (at - 4 * size, size), (at + 8, 2 * np.dtype(dtype_in).itemsize)]:
        out = np.ndarray((8,), dtype_out, buffer=memory, offset=start, strides=(stride,))
        check_status(name, x, out, out_type, OVERLAP, positions)
    if name not in IN_PLACE:
        out = np.ndarray((8,), dtype_out, buffer=memory, offset=at, strides=(size,))
        check_status(name, x, out, out_type, OVERLAP, positions)


def test_permute_out_sharing_memory_with_the_positions():
    memory = np.zeros(16, np.float64)
    positions = memory.view(np.uint32)[:8]
    positions[:] = positions_for(8)
    check_status("permute", np.ones(8), memory[3:11], DOUBLE, OVERLAP, positions)
    # Only the positions that are read count: those after len(xs) may be anywhere.
    long_positions = memory.view(np.uint32)[:16]
    long_positions[:4] = [3, 2, 1, 0]
    out = memory[4:8]
    assert call("permute", np.array([1.0, 2.0, 3.0, 4.0]), out, DOUBLE, positions=long_positions) == OK
    assert out.tolist() == [4.0, 3.0, 2.0, 1.0]


@pytest.mark.parametrize("positions", [[0, 1, 2], [0, 1, 2, 4], [0, 1, 2, 0xFFFFFFFF], [9, 0, 1, 2]])
def test_permute_positions_out_of_range(positions):
    check_status("permute", np.arange(4.0), np.zeros(4), DOUBLE, BAD_POSITIONS,
                 np.array(positions, np.uint32))


def test_permute_reads_only_the_positions_it_needs():
    out = np.zeros(2)
    assert call("permute", np.array([5.0, 6.0]), out, DOUBLE, positions=np.array([1, 0, 99], np.uint32)) == OK
    assert out.tolist() == [6.0, 5.0]


def test_status_texts():
    assert consumer.into_status_texts() == [
        "ok", "the element type of out is not the result's", "the length of out is not the input's",
        "out overlaps itself or an input", "no memory for the working keys",
        "fewer positions than elements, or a position out of range", "unknown status"]


def test_checks_run_in_order():
    # A wrong type is reported before a wrong length, a wrong length before
    # an overlap, an overlap before bad positions.
    x = np.ones(4)
    assert call("fabs", x, np.zeros(3, np.int32), DOUBLE_COMPLEX) == WRONG_TYPE
    assert call("fabs", x, strided(np.zeros(3), 0, 3), DOUBLE) == WRONG_LENGTH
    assert call("permute", x, x, DOUBLE, positions=np.array([7], np.uint32)) == OVERLAP


# ---- The GIL -----------------------------------------------------------------------

@pytest.mark.parametrize("name", list(KERNELS))
def test_on_native_threads(name):
    x = inputs(name, 4096)
    assert consumer.into_threads_run(name, x, 4, 20) >= 0.0


def test_a_caller_holding_the_gil_can_join_workers_calling_every_into_kernel():
    # Workers that waited for the GIL would hang the child.
    code = textwrap.dedent(f"""
        import numpy as np
        import tarnik_consumer as c
        real, complex_ = np.linspace(-1.0, 1.0, 1001), np.linspace(-1.0, 1.0, 1001) * (1 + 1j)
        for name in {list(KERNELS)!r}:
            print(name, flush=True)
            c.into_threads_run(name, complex_ if name in ("csign", "cabs", "csqrt") else real, 4, 20,
                               hold_gil=True)
        print("joined", flush=True)
    """)
    last, err = last_line_within(code)
    assert last == "joined", f"{last} did not return\n{err}"
