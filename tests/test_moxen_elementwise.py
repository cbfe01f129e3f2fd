"""Element-wise kernels: sign, csign, fabs, cabs, sqrt, csqrt.  All allocate
their result through the view runtime."""

import numpy as np
import pytest

from moxen_support import (STEPS, as_array, bits, call, exact, laid_out, on_threads,
                           traceback_names)


nan, inf = float("nan"), float("inf")

# entry: (input dtype, result dtype, result item size)
KERNELS = {"sign": (np.float64, np.int32, 4), "csign": (np.complex128, np.complex128, 16),
           "fabs": (np.float64, np.float64, 8), "cabs": (np.complex128, np.float64, 8),
           "sqrt": (np.float64, np.float64, 8), "csqrt": (np.complex128, np.complex128, 16)}


def run(entry, values, **kwargs):
    dtype_in, dtype_out, _ = KERNELS[entry]
    return as_array(call(entry, np.asarray(values, dtype_in), **kwargs), dtype_out)


@pytest.mark.parametrize("entry, values, expected", [
    ("sign", [-2.5, 0.0, -0.0, 3.0, nan, -inf, inf], [-1, 0, 0, 1, 0, -1, 1]),
    ("csign", [3 + 4j, 2 + 0j], [0.12 + 0.16j, 0.5 + 0j]),
    ("csign", [0j], [complex(nan, nan)]),
    ("fabs", [-0.0, -7.5, -inf], [0.0, 7.5, inf]),
    ("cabs", [3 + 4j, -2j], [5.0, 2.0]),
    ("sqrt", [4.0, -1.0, -0.0, inf], [2.0, nan, -0.0, inf]),
    ("csqrt", [complex(-4, 0.0), complex(-4, -0.0), 3 + 4j], [2j, complex(0, -2), 2 + 1j]),
])
def test_elementwise_cases(entry, values, expected):
    got = run(entry, values)
    assert exact(got) == exact(np.array(expected, got.dtype))


def test_fabs_clears_only_the_sign_bit():
    payload = np.array([0xFFF8DEADBEEF0001], np.uint64).view(np.float64)
    assert bits(run("fabs", payload)) == [0x7FF8DEADBEEF0001]


def _oracle(entry, x):
    with np.errstate(all="ignore"):
        if entry == "sign":
            return (x > 0).astype(np.int32) - (x < 0).astype(np.int32)
        if entry == "csign":
            r = x.real * x.real + x.imag * x.imag
            return x.real / r + 1j * (x.imag / r)
        if entry == "fabs":
            return np.fabs(x)
        if entry == "cabs":
            return np.hypot(x.real, x.imag)
        if entry == "sqrt":
            return np.sqrt(x)
        return np.sqrt(x)  # csqrt: numpy's complex sqrt is the C library's


@pytest.mark.parametrize("step", STEPS)
@pytest.mark.parametrize("entry", KERNELS)
def test_elementwise_on_random_strides_in_view_order(entry, step):
    rng = np.random.default_rng(abs(step))
    values = rng.standard_normal(1003) * 10
    if KERNELS[entry][0] == np.complex128:
        values = values + 1j * rng.standard_normal(1003)
    values[::50] = nan
    values[1::50] = -0.0
    values[2::50] = 0.0
    view, _ = laid_out(values, step)
    got = run(entry, view)
    expected = _oracle(entry, values)
    if entry == "csign":
        # numpy builds the complex from two real arrays: same operations, same bits.
        assert bits(got) == bits(expected.astype(np.complex128))
    else:
        assert bits(got) == bits(expected)


@pytest.mark.parametrize("entry", KERNELS)
def test_result_is_one_dense_acquisition(entry):
    extent, stride, count, refcount = call(entry, np.ones(5, KERNELS[entry][0])[::-1],
                                           result="info")
    assert (extent, stride, count, refcount) == (5, KERNELS[entry][2], 1, 1)


@pytest.mark.parametrize("entry", ["fabs", "cabs", "sqrt", "csqrt", "csign"])
def test_result_as_view_object(entry):
    # The result handed to Python as a view object keeps its memory alive.
    values = np.array([1 + 1j, 4 - 2j]) if KERNELS[entry][0] == np.complex128 else np.array(
        [4.0, -9.0])
    view = call(entry, values, result="object")
    assert np.array_equal(np.asarray(view), run(entry, values), equal_nan=True)


@pytest.mark.parametrize("entry", KERNELS)
def test_empty_input_fails_with_the_allocation_error(entry):
    for empty in (np.array([], KERNELS[entry][0]), None):
        with pytest.raises(ValueError, match=r"^Invalid shape in axis 0: 0\.$") as caught:
            call(entry, empty)
        assert f"tarnik.ops.moxen.{entry}" in traceback_names(caught.value)


def test_elementwise_on_threads_without_the_gil():
    rng = np.random.default_rng(2)
    values = rng.standard_normal(100000)
    expected = np.sqrt(np.abs(values))

    def work(k):
        view, _ = laid_out(values, STEPS[k % len(STEPS)])
        absolute = run("fabs", view, nogil=True)
        return run("sqrt", absolute, nogil=True)

    for result in on_threads(work):
        assert np.array_equal(result, expected)
