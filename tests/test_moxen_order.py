"""Order statistics, sorting and permutation: min, max, argmin, argmax,
argminmax, sort, argsort, permute."""

import math
import os

import numpy as np
import pytest
from numpy.lib.stride_tricks import as_strided

from moxen_support import (STEPS, as_array, bits, call, laid_out, on_threads,
                           traceback_names, unraisable_reports)

nan = float("nan")
SCANS = ["min", "max", "argmin", "argmax", "argminmax"]


def sequential_scan(values):
    """The kernels' rule, written as plainly as possible."""
    lo = hi = values[0]
    lo_at = hi_at = 0
    for i, v in enumerate(values[1:], 1):
        if lo > v:
            lo, lo_at = v, i
        if v > hi:
            hi, hi_at = v, i
    return {"min": lo, "max": hi, "argmin": lo_at, "argmax": hi_at, "argminmax": (lo_at, hi_at)}


# ---- Scans ------------------------------------------------------------------------

@pytest.mark.parametrize("values, expected", [
    ([3.0, nan, 1.0], {"min": 1.0, "max": 3.0, "argmin": 2, "argmax": 0}),
    ([nan, 1.0], {"min": nan, "max": nan, "argmin": 0, "argmax": 0}),
    ([2.0, 1.0, 1.0], {"argmin": 1}),
    ([5.0, 5.0], {"argmax": 0}),
    ([4.0, -1.0, 7.0, -1.0, 7.0], {"argminmax": (1, 2)}),
    ([-5.0], {"min": -5.0, "max": -5.0, "argminmax": (0, 0)}),
])
def test_scan_cases(values, expected):
    for entry, value in expected.items():
        got = call(entry, np.array(values))
        assert got == value or (math.isnan(value) and math.isnan(got)), entry


def test_first_of_equal_zeros_wins():
    assert math.copysign(1, call("min", np.array([0.0, -0.0]))) == 1
    assert math.copysign(1, call("min", np.array([1.0, -0.0, 0.0]))) == -1
    assert math.copysign(1, call("max", np.array([-0.0, 0.0]))) == -1


def _scan_data(rng, n):
    values = rng.integers(-20, 20, n).astype(float)  # many ties
    values[rng.random(n) < 0.1] = nan
    values[rng.random(n) < 0.1] = -0.0
    values[rng.random(n) < 0.1] = 0.0
    if rng.random() < 0.2:
        values[0] = nan
    return values


@pytest.mark.parametrize("n", [1, 2, 15, 16, 17, 33, 1000, 4099])
def test_scans_follow_the_sequential_rule_on_random_strides(n):
    # 16 elements is one round of the dense scan's lanes; the sizes around it
    # exercise the merge and the tail.
    rng = np.random.default_rng(n)
    for trial in range(6):
        values = _scan_data(rng, n)
        expected = sequential_scan(values.tolist())
        for step in STEPS:
            view, _ = laid_out(values, step)
            for entry in SCANS:
                got = call(entry, view)
                if entry in ("min", "max"):
                    assert bits([got]) == bits([expected[entry]]), (entry, step, trial)
                else:
                    assert got == expected[entry], (entry, step, trial)


def test_scan_of_unaligned_view():
    record = np.dtype([("pad", "u1"), ("value", "f8")])
    packed = np.zeros(50, record)
    packed["value"] = np.cos(np.arange(50.0))
    values = packed["value"]
    assert call("argminmax", values) == (int(np.argmin(values)), int(np.argmax(values)))


@pytest.mark.parametrize("entry, empty_result", [
    ("min", 0.0), ("max", 0.0), ("argmin", 0), ("argmax", 0), ("argminmax", (0, 0)),
    ("width", 0.0)])
def test_empty_view_is_reported_as_unraisable(entry, empty_result, capsys):
    context = "tarnik.ops.moxen." + ("argminmax" if entry == "width" else entry)
    with unraisable_reports() as reports:
        assert call(entry, np.array([])) == empty_result
        assert call(entry, None) == empty_result
    assert [(type(error), str(error), where) for error, where in reports] == [
        (ValueError, "Empty sequence.", context)] * 2
    assert context in traceback_names(reports[0][0])
    printed = capsys.readouterr().err
    assert printed.count("ValueError: Empty sequence.") == 2 and context in printed


def test_empty_reports_from_threads_without_the_gil(capsys):
    with unraisable_reports() as reports:
        results = on_threads(lambda k: call(SCANS[k % 5], np.array([]), nogil=True), count=10)
    assert sorted(map(str, results)) == sorted(map(str, [0.0, 0.0, 0, 0, (0, 0)] * 2))
    assert sorted(where for _, where in reports) == sorted(
        f"tarnik.ops.moxen.{entry}" for entry in SCANS * 2)
    capsys.readouterr()


def test_scans_on_threads_without_the_gil():
    rng = np.random.default_rng(5)
    values = rng.standard_normal(100001)
    expected = [float(values.min()), float(values.max()), int(values.argmin()),
                int(values.argmax()), (int(values.argmin()), int(values.argmax()))]

    def work(k):
        view, _ = laid_out(values, STEPS[k % len(STEPS)])
        return [call(entry, view, nogil=True) for entry in SCANS]

    assert on_threads(work) == [expected] * 8


# ---- sort -------------------------------------------------------------------------

def _sorted_with_nans_last(values):
    numbers = sorted(v for v in values if not math.isnan(v))
    return numbers + [nan] * (len(values) - len(numbers))


@pytest.mark.parametrize("step", STEPS + [5, -2])
@pytest.mark.parametrize("n", [0, 1, 2, 3, 17, 1000])
def test_sort_in_place_in_view_order_touching_nothing_else(n, step):
    rng = np.random.default_rng(n * 10 + abs(step))
    values = rng.standard_normal(n)
    values[rng.random(n) < 0.1] = nan
    values[rng.random(n) < 0.1] = 0.0
    view, base = laid_out(values, step, fill=123.0)
    outside = np.ones(len(base), bool)
    outside[::step][:n] = False
    assert call("sort", view) is None
    got = view.tolist()
    assert [v if v == v else "nan" for v in got] == [
        v if v == v else "nan" for v in _sorted_with_nans_last(values.tolist())]
    assert np.all(base[outside] == 123.0)


def test_sort_cases():
    view = np.array([3.0, 1.0, 2.0])
    call("sort", view)
    assert view.tolist() == [1.0, 2.0, 3.0]
    zeros = np.array([0.0, -0.0, 0.0, -0.0, -1.0])
    call("sort", zeros)
    assert zeros[0] == -1.0 and sorted(bits(zeros[1:])) == sorted(bits([0.0, -0.0, 0.0, -0.0]))


def test_sort_of_unaligned_view():
    record = np.dtype([("pad", "u1"), ("value", "f8")])
    packed = np.zeros(300, record)
    rng = np.random.default_rng(1)
    packed["value"] = rng.standard_normal(300)
    packed["value"][::13] = nan
    packed["pad"] = 7
    expected = _sorted_with_nans_last(packed["value"].tolist())
    call("sort", packed["value"])
    assert np.array_equal(packed["value"], expected, equal_nan=True)
    assert np.all(packed["pad"] == 7)


@pytest.mark.parametrize("stride", [0, 4, -4])
def test_sort_leaves_views_with_overlapping_elements_alone(stride):
    base = np.arange(20.0)[::-1].copy()
    start = base[10:]
    view = as_strided(start, shape=(5,), strides=(stride,))
    before = base.copy()
    call("sort", view)
    assert np.array_equal(base, before)


# ---- argsort ------------------------------------------------------------------------

def argsort(values, options=None):
    return as_array(call("argsort", values, options=options), np.uint32).tolist()


@pytest.mark.parametrize("options, expected", [
    (None, [1, 2, 0]), ((1, 1), [0, 2, 1]), ((0, 1), [1, 2, 0]), ((1, 0), [1, 2, 0])])
def test_argsort_cases(options, expected):
    assert argsort(np.array([3.0, 1.0, 2.0]), options) == expected


@pytest.mark.parametrize("reverse", [0, 1])
@pytest.mark.parametrize("step", STEPS)
def test_argsort_positions_refer_to_the_view(step, reverse):
    rng = np.random.default_rng(abs(step) + 10 * reverse)
    values = rng.integers(0, 50, 500).astype(float)  # ties: order among them is free
    values[::17] = nan
    view, _ = laid_out(values, step)
    order = argsort(view, (1, reverse))
    assert sorted(order) == list(range(500))
    ranked = view[order]
    numbers = ranked[~np.isnan(ranked)]
    assert np.all(np.isnan(ranked[len(numbers):]))  # NaNs last, either direction
    assert np.array_equal(numbers, np.sort(numbers)[::-1] if reverse else np.sort(numbers))


def test_argsort_of_empty_view_fails():
    with pytest.raises(ValueError, match=r"^Invalid shape in axis 0: 0\.$") as caught:
        call("argsort", np.array([]))
    assert "tarnik.ops.moxen.argsort" in traceback_names(caught.value)


# AddressSanitizer aborts on a failing huge `new` instead of throwing bad_alloc.
@pytest.mark.parametrize("length, error, message", [
    (2**62, RuntimeError, "vector too long"),
    pytest.param(2**58, MemoryError, "bad allocation", marks=pytest.mark.skipif(
        bool(os.environ.get("TARNIK_SANITIZED")), reason="allocation failure aborts under ASan"))])
def test_argsort_pair_array_failures(length, error, message):
    # The pair array is refused before any element is read.
    with pytest.raises(error, match=f"^{message}$") as caught:
        call("argsort", np.zeros(1), length=length)
    assert "tarnik.ops.moxen.argsort" in traceback_names(caught.value)


# ---- permute ----------------------------------------------------------------------

def permute(xs, positions, **kwargs):
    return as_array(call("permute", xs, np.asarray(positions, np.uint32), **kwargs), np.float64)


def test_permute_gathers_by_position_keeping_bits():
    assert permute(np.array([10.0, 20.0, 30.0]), [2, 0, 1]).tolist() == [30.0, 10.0, 20.0]
    payload = np.array([0x7FF8DEADBEEF0001], np.uint64).view(np.float64)[0]
    xs = np.array([payload, -0.0, 1.0])
    assert bits(permute(xs, [1, 0, 0, 2][:3])) == bits([-0.0, payload, payload])
    # Extra positions beyond len(xs) are not read.
    assert permute(xs, [2, 2, 2, 99]).tolist() == [1.0, 1.0, 1.0]


@pytest.mark.parametrize("step", STEPS)
def test_permute_by_argsort_sorts(step):
    rng = np.random.default_rng(abs(step))
    values = rng.standard_normal(1000)
    xs, _ = laid_out(values, step)
    positions = as_array(call("argsort", xs), np.uint32)
    pos_view, _ = laid_out(positions, -step)
    assert np.array_equal(permute(xs, pos_view), np.sort(values))


@pytest.mark.parametrize("xs, positions, message", [
    ([1.0, 2.0, 3.0], [0, 1], r"permute\(\): 2 positions given for 3 elements"),
    ([1.0, 2.0], [], r"permute\(\): 0 positions given for 2 elements"),
    pytest.param([1.0, 2.0, 3.0], [0, 3, 1],
                 r"permute\(\): position 3 at index 1 is out of range for 3 elements"),
    pytest.param([1.0], [4294967295],
                 r"permute\(\): position 4294967295 at index 0 is out of range for 1 elements"),
])
def test_permute_refuses_positions_outside_the_views(xs, positions, message):
    with pytest.raises(IndexError, match=f"^{message}$") as caught:
        permute(np.array(xs), positions)
    assert "tarnik.ops.moxen.permute" in traceback_names(caught.value)


def test_permute_of_empty_view_fails_with_the_allocation_error():
    with pytest.raises(ValueError, match=r"^Invalid shape in axis 0: 0\.$"):
        permute(np.array([]), [])


def test_argsort_and_permute_on_threads_without_the_gil():
    rng = np.random.default_rng(9)
    values = rng.standard_normal(50000)

    def work(k):
        xs, _ = laid_out(values, STEPS[k % len(STEPS)])
        order = as_array(call("argsort", xs, nogil=True), np.uint32)
        return permute(xs, order, nogil=True)

    for result in on_threads(work):
        assert np.array_equal(result, np.sort(values))
