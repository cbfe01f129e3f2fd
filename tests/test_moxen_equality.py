"""Equality and closeness kernels (equal_0..equal_5, cequal, allclose,
callclose, anyclose, canyclose) and the quillet predicates behind them."""

import ctypes
import json

import numpy as np
import pytest

import tarnik.ops.quillet as quillet
from moxen_support import STEPS, call, capsule_address, laid_out, on_threads

nan, inf = float("nan"), float("inf")

EQUAL_DTYPES = {"equal_0": np.int32, "equal_1": np.uint32, "equal_2": np.int32,
                "equal_3": np.uint32, "equal_4": np.float32, "equal_5": np.float64,
                "cequal": np.complex128}
CLOSE_DTYPES = {"allclose": np.float64, "anyclose": np.float64, "callclose": np.complex128,
                "canyclose": np.complex128}


# ---- Exact equality ---------------------------------------------------------------

@pytest.mark.parametrize("entry, xs, ys, expected", [
    ("equal_5", [], [], 1),
    ("equal_5", [1.0, 2.0, 3.0], [1.0, 2.0, 3.0, 4.0], 0),
    ("equal_5", [1.0, nan], [1.0, nan], 0),
    ("equal_5", [0.0], [-0.0], 1),
    ("equal_4", [nan], [nan], 0),
    ("equal_4", [-0.0, 2.5], [0.0, 2.5], 1),
    ("cequal", [1 + nan * 1j], [1 + nan * 1j], 0),
    ("cequal", [complex(0.0, -0.0)], [complex(-0.0, 0.0)], 1),
    ("cequal", [1 + 2j, 3 - 1j], [1 + 2j, 3 + 1j], 0),
    ("equal_0", [1, -2, 3], [1, -2, 3], 1),
    ("equal_0", [1, -2, 3], [1, -2], 0),
])
def test_equality_cases(entry, xs, ys, expected):
    dtype = EQUAL_DTYPES[entry]
    assert call(entry, np.array(xs, dtype), np.array(ys, dtype)) == expected


@pytest.mark.parametrize("entry", EQUAL_DTYPES)
def test_every_equality_entry_takes_empty_views_and_none_as_equal(entry):
    empty = np.array([], EQUAL_DTYPES[entry])
    assert call(entry, empty, empty) == 1
    assert call(entry, None, None) == 1
    assert call(entry, None, np.zeros(1, EQUAL_DTYPES[entry])) == 0


def test_word_positions_compare_bits_not_signedness():
    signed = np.array([-1, 7, -2**31], np.int32)
    unsigned = signed.view(np.uint32)
    for entry in ["equal_0", "equal_1", "equal_2", "equal_3"]:
        assert call(entry, signed, unsigned) == 1


def _specials(dtype, rng, n):
    values = rng.standard_normal(n).astype(dtype)
    if dtype == np.complex128:
        values = values + 1j * rng.standard_normal(n)
    picks = rng.choice([nan, inf, -inf, 0.0, -0.0, 1.0], size=n // 4)
    values[rng.integers(0, n, size=n // 4)] = picks
    return values


@pytest.mark.parametrize("entry", EQUAL_DTYPES)
@pytest.mark.parametrize("n", [1, 7, 513, 3000])
def test_equality_against_numpy_on_random_strides(entry, n):
    # 513 and 3000 cross the kernels' block boundaries.
    rng = np.random.default_rng(n)
    dtype = EQUAL_DTYPES[entry]
    if np.dtype(dtype).kind in "iu":
        values = rng.integers(-1000, 1000, n).astype(dtype)
    else:
        values = _specials(dtype, rng, n)
    for step_x in STEPS:
        for step_y in STEPS:
            xs, _ = laid_out(values, step_x)
            changed = values.copy()
            with np.errstate(all="ignore"):
                changed[rng.integers(0, n)] += 1
            for other in (values, changed):
                ys, _ = laid_out(other, step_y)
                assert call(entry, xs, ys) == int(np.array_equal(xs, ys)), (step_x, step_y)


def test_equality_of_unaligned_views():
    record = np.dtype([("pad", "u1"), ("value", "f8")])  # packed: the field sits at offset 1
    a, b = np.zeros(100, record), np.zeros(100, record)
    a["value"] = b["value"] = np.arange(100.0)
    assert call("equal_5", a["value"], b["value"]) == 1
    b["value"][99] = -1.0
    assert call("equal_5", a["value"], b["value"]) == 0


# ---- Closeness --------------------------------------------------------------------

OPTIONS = [None, (0,), (1, 0.5), (2, 1e-3, 1e-6), (-5, 0.0, 0.0)]


def _tolerances(options):
    rtol, atol = 1e-05, 1e-08
    if options is not None and options[0] >= 1:
        rtol = options[1]
        if options[0] >= 2:
            atol = options[2]
    return rtol, atol


def _near(y, rng, rtol, atol):
    """Values about as far from y as the tolerance allows, some inside, some out."""
    with np.errstate(all="ignore"):
        scale = (atol + rtol * np.abs(y)) * rng.uniform(0.5, 1.5, len(y))
        if np.iscomplexobj(y):
            return y + scale * np.exp(1j * rng.uniform(0, 2 * np.pi, len(y)))
        return y + scale * rng.choice([-1, 1], len(y))


@pytest.mark.parametrize("options", OPTIONS)
@pytest.mark.parametrize("entry", CLOSE_DTYPES)
def test_closeness_against_numpy_isclose(entry, options):
    rng = np.random.default_rng(7)
    rtol, atol = _tolerances(options)
    quantifier = np.all if entry.endswith("allclose") else np.any
    for trial in range(40):
        n = int(rng.integers(1, 6))
        y = _specials(CLOSE_DTYPES[entry], rng, n)
        x = _near(y, rng, rtol, atol)
        mask = rng.random(n) < 0.3
        x[mask] = y[mask] if trial % 2 else nan
        step = STEPS[trial % len(STEPS)]
        xs, _ = laid_out(x, step)
        ys, _ = laid_out(y, -step)
        expected = int(quantifier(np.isclose(xs, ys, rtol=rtol, atol=atol)))
        assert call(entry, xs, ys, options=options) == expected, (xs, ys)


@pytest.mark.parametrize("entry", CLOSE_DTYPES)
def test_closeness_of_empty_and_mismatched_views(entry):
    dtype = CLOSE_DTYPES[entry]
    empty = np.array([], dtype)
    assert call(entry, empty, empty) == int(entry.endswith("allclose"))
    assert call(entry, np.ones(3, dtype), np.ones(4, dtype)) == 0


def test_predicates_agree_with_numpy_isclose():
    class Options(ctypes.Structure):
        _fields_ = [("count", ctypes.c_int32), ("rtol", ctypes.c_double), ("atol", ctypes.c_double)]

    class Complex(ctypes.Structure):
        _fields_ = [("real", ctypes.c_double), ("imag", ctypes.c_double)]

    api = quillet.__native_api__
    isclose = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_double, ctypes.c_double,
                               ctypes.POINTER(Options))(capsule_address(api["isclose"]))
    cisclose = ctypes.CFUNCTYPE(ctypes.c_int, Complex, Complex,
                                ctypes.POINTER(Options))(capsule_address(api["cisclose"]))
    rng = np.random.default_rng(3)
    for options in OPTIONS:
        rtol, atol = _tolerances(options)
        record = None if options is None else ctypes.pointer(
            Options(*options, *([1e300] * (3 - len(options)))))
        y = _specials(np.float64, rng, 400)
        x = _near(y, rng, rtol, atol)
        x[::7] = y[::7]
        got = [isclose(a, b, record) for a, b in zip(x, y)]
        assert got == np.isclose(x, y, rtol=rtol, atol=atol).astype(int).tolist()
        y = _specials(np.complex128, rng, 400)
        x = _near(y, rng, rtol, atol)
        got = [cisclose(Complex(a.real, a.imag), Complex(b.real, b.imag), record)
               for a, b in zip(x, y)]
        assert got == np.isclose(x, y, rtol=rtol, atol=atol).astype(int).tolist()


# A recording sibling: ctypes predicates that log what moxen hands them (and
# scribble over the record, which must not reach the next pair).  Close means
# exactly equal.
RECORDING_SIBLING = r"""
import ctypes, json, sys, types
import numpy as np

class Options(ctypes.Structure):
    _fields_ = [("count", ctypes.c_int32), ("rtol", ctypes.c_double), ("atol", ctypes.c_double)]

class Complex(ctypes.Structure):
    _fields_ = [("real", ctypes.c_double), ("imag", ctypes.c_double)]

calls = []

def record(a, b, options):
    o = options.contents
    calls.append([a, b, o.count, o.rtol, o.atol])
    o.count, o.rtol, o.atol = 0, -1.0, -1.0
    return int(a == b)

real = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_double, ctypes.c_double,
                        ctypes.POINTER(Options))(record)
cplx = ctypes.CFUNCTYPE(ctypes.c_int, Complex, Complex, ctypes.POINTER(Options))(
    lambda a, b, o: record([a.real, a.imag], [b.real, b.imag], o))
new_capsule = ctypes.pythonapi.PyCapsule_New
new_capsule.restype = ctypes.py_object
new_capsule.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
ISCLOSE = b"int (double, double, struct CloseOptions *optional_args)"
CISCLOSE = b"int (double complex, double complex, struct CloseOptions *optional_args)"
fake = types.ModuleType("tarnik.ops.quillet")
fake.__native_api__ = {
    "isclose": new_capsule(ctypes.cast(real, ctypes.c_void_p).value, ISCLOSE, None),
    "cisclose": new_capsule(ctypes.cast(cplx, ctypes.c_void_p).value, CISCLOSE, None)}
sys.modules["tarnik.ops.quillet"] = fake
from support import consumer

out = []
for entry, xs, ys, options, nogil in json.loads(sys.argv[1]):
    dtype = np.complex128 if entry.startswith("c") else np.float64
    xs = np.array([complex(*v) for v in xs] if dtype == np.complex128 else xs, dtype)
    ys = np.array([complex(*v) for v in ys] if dtype == np.complex128 else ys, dtype)
    del calls[:]
    result = consumer.moxen_call(entry, xs[::-1][::-1], ys, nogil=nogil,
                                 options=None if options is None else tuple(options))
    out.append([result, list(calls)])
print(json.dumps(out))
"""

D, R, A = 1e-05, 0.5, 0.25
RECORDED = [
    # entry, xs, ys, options, nogil -> result, calls (x, y, count, rtol, atol)
    (("allclose", [1, 2, 3], [1, 2, 3], None, False),
     (1, [[1, 1, 2, D, 1e-8], [2, 2, 2, D, 1e-8], [3, 3, 2, D, 1e-8]])),
    (("allclose", [1, 2, 3], [0, 2, 3], [1, R], False), (0, [[1, 0, 2, R, 1e-8]])),
    (("allclose", [1, 2], [1, 2], [0, 9.0, 9.0], True),
     (1, [[1, 1, 2, D, 1e-8], [2, 2, 2, D, 1e-8]])),
    (("anyclose", [1, 2, 3], [0, 0, 3], [2, R, A], False),
     (1, [[1, 0, 2, R, A], [2, 0, 2, R, A], [3, 3, 2, R, A]])),
    (("anyclose", [5, 2], [5, 0], None, True), (1, [[5, 5, 2, D, 1e-8]])),
    (("anyclose", [1], [2], None, False), (0, [[1, 2, 2, D, 1e-8]])),
    (("allclose", [], [], None, False), (1, [])),
    (("anyclose", [], [], None, False), (0, [])),
    (("allclose", [1, 2, 3], [1, 2, 3, 4], None, False), (0, [])),
    (("anyclose", [1, 2, 3], [1, 2, 3, 4], None, False), (0, [])),
    (("callclose", [[1, 2], [3, 4]], [[1, 2], [3, 5]], [1, R], False),
     (0, [[[1, 2], [1, 2], 2, R, 1e-8], [[3, 4], [3, 5], 2, R, 1e-8]])),
    (("canyclose", [[1, 2]], [[1, 2]], None, True), (1, [[[1, 2], [1, 2], 2, D, 1e-8]])),
    (("canyclose", [[1, 2]], [[1, 2], [0, 0]], None, False), (0, [])),
]


def test_predicates_receive_resolved_tolerances_in_index_order(python_run):
    cases = [case for case, _ in RECORDED]
    done = python_run(RECORDING_SIBLING.replace("sys.argv[1]", repr(json.dumps(cases))))
    assert done.returncode == 0, done.stderr
    got = json.loads(done.stdout)
    for (case, expected), (result, calls) in zip(RECORDED, got):
        assert (result, calls) == (expected[0], expected[1]), case


def test_closeness_and_equality_run_on_threads_without_the_gil():
    rng = np.random.default_rng(11)
    y = rng.standard_normal(20000)
    x = y * (1 + 1e-7)
    x[-1] = y[-1] + 1.0  # the only pair that is not close
    expected = [0, 1, 0, 1]

    def work(k):
        step = STEPS[k % len(STEPS)]
        xs, _ = laid_out(x, step)
        ys, _ = laid_out(y, step)
        return [call("allclose", xs, ys, nogil=True), call("anyclose", xs, ys, nogil=True),
                call("equal_5", xs, ys, nogil=True), call("equal_5", ys, ys, nogil=True)]

    assert on_threads(work) == [expected] * 8
