"""Reductions and norms: sum_0..sum_6, prod_0..prod_6 and cprod, mean,
width, cwidth, norm, cnorm."""

import math

import numpy as np
import pytest

from moxen_support import (STEPS, bits, call, exact, laid_out, on_threads,
                           traceback_names, unraisable_reports)

nan, inf = float("nan"), float("inf")
POSITION_DTYPES = [np.int32, np.uint32, np.int32, np.uint32, np.float32, np.float64, np.complex128]


# ---- Sums and products ----------------------------------------------------------------

@pytest.mark.parametrize("entry, values, dtype, expected", [
    ("sum_0", [2**31 - 1, 1], np.int32, -2**31),
    ("sum_1", [2**31 - 1, 1], np.uint32, 2**31),
    ("sum_2", [-1, -1], np.int32, -2),
    ("sum_3", [2**32 - 1, 2], np.uint32, 1),
    ("prod_0", [65536, 65536], np.int32, 0),
    ("prod_1", [3, 2**31 + 1], np.uint32, (3 * (2**31 + 1)) % 2**32),
    ("prod_2", [-3, 5], np.int32, -15),
    ("sum_4", [2.0**24, 1.0], np.float32, 2.0**24),
    ("sum_5", [2.0**24, 1.0], np.float64, 2.0**24 + 1),
    ("sum_5", [0.1, 0.2], np.float64, 0.1 + 0.2),
    ("sum_6", [1 + 2j, 3 - 1j], np.complex128, 4 + 1j),
    ("prod_6", [1 + 1j, 1 - 1j], np.complex128, 2 + 0j),
    ("cprod", [1 + 1j, 1 - 1j], np.complex128, 2 + 0j),
    ("prod_4", [3.0, 0.5], np.float32, 1.5),
    ("mean", [1.0, 2.0, 4.0], np.float64, 7 / 3),
])
def test_reduction_cases(entry, values, dtype, expected):
    assert call(entry, np.array(values, dtype)) == expected


@pytest.mark.parametrize("position", range(7))
def test_empty_sums_and_products(position):
    empty = np.array([], POSITION_DTYPES[position])
    assert call(f"sum_{position}", empty) == 0 and call(f"prod_{position}", empty) == 1
    assert call(f"sum_{position}", None) == 0 and call(f"prod_{position}", None) == 1
    assert math.isnan(call("mean", np.array([])))


def _python_fold(values, start, step, wrap=None):
    acc = start
    for v in values:
        acc = step(acc, v)
        if wrap:
            acc = wrap(acc)
    return acc


def _complex_product(p, x):
    # The textbook product, both parts from the old accumulator.
    return complex(p.real * x.real - p.imag * x.imag, p.real * x.imag + p.imag * x.real)


@pytest.mark.parametrize("position", range(7))
@pytest.mark.parametrize("n", [1, 9, 1000, 4099])
def test_sums_and_products_on_random_strides(position, n):
    rng = np.random.default_rng(position * 100 + n)
    dtype = POSITION_DTYPES[position]
    if position < 4:
        values = rng.integers(0, 2**32, n, dtype=np.uint64).astype(np.uint32).view(dtype)
        words = values.view(np.uint32).tolist()
        signed = position in (0, 2)
        as_result = (lambda w: w - 2**32 if signed and w >= 2**31 else w)
        expected_sum = as_result(sum(words) % 2**32)
        expected_prod = as_result(_python_fold(words, 1, lambda a, b: a * b, lambda a: a % 2**32))
    elif position == 4:
        values = rng.uniform(0.95, 1.05, n).astype(np.float32)
        f32 = np.float32
        expected_sum = float(_python_fold(values, f32(0), lambda a, b: f32(a + b)))
        expected_prod = float(_python_fold(values, f32(1), lambda a, b: f32(a * b)))
    elif position == 5:
        values = rng.uniform(0.9, 1.1, n)
        expected_sum = _python_fold(values.tolist(), 0.0, lambda a, b: a + b)
        expected_prod = _python_fold(values.tolist(), 1.0, lambda a, b: a * b)
    else:
        values = rng.uniform(-1.2, 1.2, n) + 1j * rng.uniform(-1.2, 1.2, n)
        expected_sum = complex(_python_fold(values.real.tolist(), 0.0, lambda a, b: a + b),
                               _python_fold(values.imag.tolist(), 0.0, lambda a, b: a + b))
        expected_prod = _python_fold(values.tolist(), 1 + 0j, _complex_product)
    for step in STEPS:
        view, _ = laid_out(values, step)
        got_sum, got_prod = call(f"sum_{position}", view), call(f"prod_{position}", view)
        assert bits([got_sum]) == bits([expected_sum]), ("sum", step)
        assert bits([got_prod]) == bits([expected_prod]), ("prod", step)
        if position == 5:
            assert bits([call("mean", view)]) == bits([expected_sum / n])
        if position == 6:
            assert bits([call("cprod", view)]) == bits([expected_prod])


def test_float_accumulation_is_sequential_not_pairwise():
    values = np.array([1.0] + [1e-16] * 1000)
    assert call("sum_5", values) == 1.0  # each tiny addend is rounded away in turn
    assert call("sum_5", values[::-1]) == _python_fold(values[::-1].tolist(), 0.0,
                                                       lambda a, b: a + b) > 1.0


# ---- width and cwidth --------------------------------------------------------------

def test_width_cases():
    assert call("width", np.array([3.0, -1.0, 5.0])) == 6.0
    assert call("width", np.array([2.0])) == 0.0
    assert math.isnan(call("width", np.array([nan, 1.0])))


def test_cwidth_cases():
    assert call("cwidth", np.array([3 + 4j, 1 + 0j])) == 4.0
    assert call("cwidth", np.array([2j])) == 0.0


def test_cwidth_of_empty_view_is_reported_as_unraisable(capsys):
    with unraisable_reports() as reports:
        assert call("cwidth", np.array([], complex)) == 0.0
    [(error, where)] = reports
    assert (type(error), str(error), where) == (
        ValueError, "Invalid shape in axis 0: 0.", "tarnik.ops.moxen.cwidth")
    assert {"tarnik.ops.moxen.cabs", "tarnik.ops.moxen.cwidth"} <= set(traceback_names(error))
    assert "ValueError: Invalid shape in axis 0: 0." in capsys.readouterr().err


@pytest.mark.parametrize("step", STEPS)
def test_widths_on_random_strides(step):
    rng = np.random.default_rng(abs(step))
    values = rng.standard_normal(777) + 1j * rng.standard_normal(777)
    view, _ = laid_out(values, step)
    moduli = np.hypot(values.real, values.imag)
    assert call("cwidth", view) == moduli.max() - moduli.min()
    real, _ = laid_out(values.real, step)
    assert call("width", real) == values.real.max() - values.real.min()


def _sequence_extremes(magnitudes):
    """min and max by the sequence rule: start from element 0, replace on a
    strict comparison (so a NaN at 0 stays, later NaNs never enter)."""
    lo = hi = magnitudes[0]
    for m in magnitudes[1:]:
        lo = m if lo > m else lo
        hi = m if m > hi else hi
    return lo, hi


@pytest.mark.parametrize("n", [1, 3, 511, 512, 513, 1500])
@pytest.mark.parametrize("nan_at", [None, 0, 1, "last"])
def test_infinite_order_norms_and_cwidth_follow_the_sequence_rule(n, nan_at):
    # The extremes of the magnitudes are found a block at a time: across
    # block boundaries, with NaNs anywhere, through every stride.
    rng = np.random.default_rng(n)
    values = rng.standard_normal(n) * 10.0 ** rng.integers(-300, 300, n) + 1j * rng.standard_normal(n)
    values[rng.integers(0, n, 3)] = 0.0
    if nan_at is not None:
        values[n - 1 if nan_at == "last" else min(nan_at, n - 1)] = complex(nan, 1.0)
    for entry, data, magnitudes in [("norm", values.real, np.abs(values.real)),
                                    ("cnorm", values, np.hypot(values.real, values.imag))]:
        lo, hi = _sequence_extremes(magnitudes.tolist())
        for step in STEPS:
            view, _ = laid_out(data, step)
            assert exact([_norm_call(entry, view, inf), _norm_call(entry, view, -inf)]) == \
                exact([hi, lo]), (entry, step)
            if entry == "cnorm":
                assert exact([call("cwidth", view)]) == exact([hi - lo]), step


# ---- norm and cnorm ----------------------------------------------------------------

def reference_norm(magnitudes, p):
    s = 0.0
    for m in magnitudes:
        s += math.pow(m, p)
    return math.pow(s, 1.0 / p)


def _norm_call(entry, values, order):
    options = None if order is None else (1, order)
    return call(entry, values, options=options)


@pytest.mark.parametrize("entry, values, order, expected", [
    ("norm", [3.0, -4.0], None, 5.0),
    ("norm", [3.0, -4.0], 1.0, 7.0),
    ("norm", [3.0, -4.0], 0.0, 2.0),
    ("norm", [0.0, nan, -0.0], 0.0, 1.0),
    ("norm", [], None, 0.0),
    ("norm", [], -1.0, inf),
    ("norm", [], 0.0, 0.0),
    ("cnorm", [3 + 4j], 3.0, reference_norm([5.0], 3.0)),
    ("cnorm", [0j, 1j], 0.0, 1.0),
    ("cnorm", [complex(0.0, -0.0), complex(nan, 0.0)], 0.0, 1.0),
    ("cnorm", [], None, 0.0),
    pytest.param("norm", [3.0, -4.0], inf, 4.0),
    pytest.param("norm", [3.0, -4.0], -inf, 3.0),
    pytest.param("cnorm", [3 + 4j, 1j], inf, 5.0),
    pytest.param("cnorm", [3 + 4j, 1j], -inf, 1.0),
])
def test_norm_cases(entry, values, order, expected):
    dtype = complex if entry == "cnorm" else float
    assert _norm_call(entry, np.array(values, dtype), order) == expected


def test_norm_options_count_decides_which_fields_are_read():
    values = np.array([3.0, -4.0])
    assert call("norm", values, options=(0,)) == 5.0  # the poison order is not read
    assert call("norm", values, options=(0, 1.0)) == 5.0
    assert call("norm", values, options=(-1, 1.0)) == 5.0
    assert call("norm", values, options=(1, 1.0)) == 7.0


@pytest.mark.parametrize("order", [None, 1.0, 2.0, 3.0, 0.5, -1.5, nan])
@pytest.mark.parametrize("entry", ["norm", "cnorm"])
def test_norms_equal_pow_for_every_order(entry, order):
    # Bit-exact against math.pow, which is the platform's pow for finite
    # values: orders 1 and 2 included (their shortcuts must give pow's bits).
    rng = np.random.default_rng(17)
    values = rng.standard_normal(2001)
    if entry == "cnorm":
        values = values + 1j * rng.standard_normal(2001)
    magnitudes = np.abs(values) if entry == "norm" else np.hypot(values.real, values.imag)
    expected = reference_norm(magnitudes.tolist(), 2.0 if order is None else order)
    for step in STEPS:
        view, _ = laid_out(values, step)
        assert bits([_norm_call(entry, view, order)]) == bits([expected]), step


@pytest.mark.parametrize("entry", ["norm", "cnorm"])
def test_infinite_order_norm_of_empty_view_is_reported(entry, capsys):
    dtype = complex if entry == "cnorm" else float
    with unraisable_reports() as reports:
        assert _norm_call(entry, np.array([], dtype), inf) == 0.0
        assert _norm_call(entry, np.array([], dtype), -inf) == 0.0
    assert [(str(e), where) for e, where in reports] == [
        ("Invalid shape in axis 0: 0.", f"tarnik.ops.moxen.{entry}")] * 2
    capsys.readouterr()


def test_sums_and_norms_on_threads_without_the_gil():
    rng = np.random.default_rng(23)
    values = rng.standard_normal(30001)
    expected = [call("sum_5", values), call("norm", values), call("mean", values)]

    def work(k):
        view, _ = laid_out(values, STEPS[k % len(STEPS)])
        return [call("sum_5", view, nogil=True), call("norm", view, nogil=True),
                call("mean", view, nogil=True)]

    assert on_threads(work) == [expected] * 8
