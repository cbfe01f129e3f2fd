"""tarnik.kernels: the kernels from Python, against NumPy and plain-Python oracles."""

import array
import ctypes
import ctypes.util
import math
import sys
import threading

import numpy as np
import pytest

import tarnik.kernels as tk

rng = np.random.default_rng(25)
X = rng.standard_normal(101)
Z = X[:50] + 1j * X[50:100]


# The platform's hypot (math.hypot is Python's own algorithm, not the library's).
libm = ctypes.CDLL(ctypes.util.find_library("m"))
libm.hypot.restype = ctypes.c_double
libm.hypot.argtypes = [ctypes.c_double, ctypes.c_double]


def modulus(v):
    return libm.hypot(v.real, v.imag)


def sequential_sum(values, start=0.0):
    total = start
    for v in values:
        total += v
    return total


def pow_norm(values, p):
    return math.pow(sequential_sum(math.pow(abs(v), p) for v in values), 1.0 / p)


def layouts(a):
    """The same elements as a contiguous array, a reversed strided view, a
    read-only array and a read-only broadcast (no writable buffer at all)."""
    reversed_ = np.empty(2 * len(a), a.dtype)[::-2]
    reversed_[:] = a
    readonly = a.copy()
    readonly.flags.writeable = False
    return [a, reversed_, readonly]


def bits(a):
    return np.asarray(a).view(np.uint8).tobytes()


# ---- scalar results against oracles -----------------------------------------------------

SCALARS = [
    ("sum", X, lambda x: sequential_sum(x.tolist())),
    ("mean", X, lambda x: sequential_sum(x.tolist()) / len(x)),
    ("prod", X[:20], lambda x: math.prod(x.tolist())),
    ("width", X, lambda x: max(x.tolist()) - min(x.tolist())),
    ("min", X, lambda x: min(x.tolist())),
    ("max", X, lambda x: max(x.tolist())),
    ("argmin", X, lambda x: int(np.argmin(x))),
    ("argmax", X, lambda x: int(np.argmax(x))),
    ("argminmax", X, lambda x: (int(np.argmin(x)), int(np.argmax(x)))),
    ("norm", X, lambda x: pow_norm(x.tolist(), 2.0)),
    ("cnorm", Z, lambda z: pow_norm([modulus(v) for v in z.tolist()], 2.0)),
    ("cwidth", Z, lambda z: max(modulus(v) for v in z.tolist()) - min(modulus(v) for v in z.tolist())),
    ("sum", Z, lambda z: complex(sequential_sum(z.real.tolist()), sequential_sum(z.imag.tolist()))),
]


@pytest.mark.parametrize("name, data, oracle", SCALARS, ids=[f"{s[0]}-{s[1].dtype}" for s in SCALARS])
def test_scalar_results_in_every_layout(name, data, oracle):
    expected = oracle(data)
    for x in layouts(data) + [data.tolist()]:
        got = getattr(tk, name)(x)
        assert type(got) is type(expected)
        assert got == expected


def test_read_only_buffers_of_every_kind():
    base = np.arange(6.0)
    for x in (np.broadcast_to(base, (6,)), memoryview(base.tobytes()).cast("d"), bytes(base)):
        if isinstance(x, bytes):
            x = memoryview(x).cast("d")
        assert tk.sum(x) == 15.0 and tk.argmax(x) == 5
        assert tk.fabs(x).tolist() == base.tolist()
    assert tk.sum(array.array("d", [1.5, 2.5])) == 4.0
    assert tk.sum(array.array("i", [1, 2])) == 3


@pytest.mark.parametrize("order", [1.0, 2.0, 3.0, 0.5, -1.0])
def test_norms_are_the_sequential_pow_sums(order):
    assert tk.norm(X, order) == pow_norm(X.tolist(), order)
    moduli = [modulus(v) for v in Z.tolist()]
    assert tk.norm(Z, order=order) == tk.cnorm(Z, order) == pow_norm(moduli, order)


def test_norm_special_orders():
    x = np.array([3.0, -4.0, 0.0, -0.0])
    assert tk.norm(x, math.inf) == 4.0 and tk.norm(x, -math.inf) == 0.0 and tk.norm(x, 0) == 2.0
    assert tk.cnorm(np.array([3 + 4j, 1j]), math.inf) == 5.0
    assert tk.norm(np.array([]), 2.0) == 0.0


def test_templated_kernels_follow_the_element_type():
    assert tk.sum(np.array([2**31 - 1, 1], np.int32)) == -(2**31)
    assert tk.sum(np.array([2**31 - 1, 1], np.uint32)) == 2**31
    assert tk.prod(np.array([65536, 65536], np.int32)) == 0
    assert tk.sum(np.array([2.0**24, 1.0], np.float32)) == 2.0**24
    assert tk.sum(np.array([2.0**24, 1.0])) == 2.0**24 + 1
    assert tk.sum(np.array([0.1, 0.2])) == 0.1 + 0.2
    assert tk.prod(np.array([1 + 1j, 1 - 1j])) == tk.cprod(np.array([1 + 1j, 1 - 1j])) == 2 + 0j
    for dtype in (np.int32, np.uint32, np.float32, np.float64, np.complex128):
        a = np.arange(1, 6).astype(dtype)
        assert tk.equal(a, a.copy()) is True
        assert tk.equal(a, a[::-1]) is False
        assert type(tk.sum(a)) is type(a.sum().item())
    assert tk.sum(np.array([], np.int32)) == 0 and tk.prod(np.array([])) == 1.0
    assert math.isnan(tk.mean(np.array([])))


def test_equality_and_closeness():
    x = np.array([1.0, np.nan])
    assert tk.equal(x, x) is False
    assert tk.equal(np.array([0.0]), np.array([-0.0])) is True
    assert tk.equal(np.zeros(3), np.zeros(4)) is False
    assert tk.equal(np.zeros((2, 3)), np.zeros((3, 2))) is False
    assert tk.cequal(Z, Z.copy()) is True
    assert tk.allclose(X, X + 1e-9) is True and tk.allclose(X, X + 1e-3) is False
    assert tk.allclose(X, X + 1e-3, rtol=0.0, atol=1e-2) is True
    assert tk.allclose(X, X + 1e-3, rtol=np.float32(0), atol=np.float64(1e-2)) is True
    assert tk.allclose(Z, Z * (1 + 1e-9)) is tk.callclose(Z, Z * (1 + 1e-9)) is True
    y = X + 1.0
    y[-1] = X[-1]
    assert tk.anyclose(X, y) is True and tk.anyclose(X, X + 1.0) is False
    assert tk.canyclose(Z, Z + 1) is False
    assert tk.allclose(np.array([]), np.array([])) is True and tk.anyclose(np.array([]), np.array([])) is False


# ---- array results --------------------------------------------------------------------------

MAPS = [
    ("sign", X, np.int32, lambda x: np.sign(x).astype(np.int32)),
    ("fabs", X, np.float64, np.fabs),
    ("sqrt", np.abs(X), np.float64, np.sqrt),
    ("cabs", Z, np.float64, lambda z: np.array([modulus(v) for v in z.tolist()])),
    ("csqrt", Z, np.complex128, lambda z: np.array([complex(np.sqrt(v)) for v in z.tolist()])),
    ("csign", Z, np.complex128, lambda z: np.array([complex(v.real / abs(v) ** 2, v.imag / abs(v) ** 2)
                                                    for v in z.tolist()])),
]


@pytest.mark.parametrize("name, data, dtype, oracle", MAPS, ids=[m[0] for m in MAPS])
def test_maps_with_and_without_out(name, data, dtype, oracle):
    f = getattr(tk, name)
    expected = oracle(data)
    for x in layouts(data):
        got = f(x)
        assert isinstance(got, np.ndarray) and got.dtype == dtype and got.shape == x.shape
        if name == "csign":
            np.testing.assert_allclose(got, expected, rtol=1e-15)
        else:
            np.testing.assert_array_equal(got, expected)
        out = np.empty(2 * len(x), dtype)[::2]
        assert f(x, out=out) is out
        np.testing.assert_array_equal(out, got)
    two_d = np.stack([data, data[::-1]])
    np.testing.assert_array_equal(f(two_d), np.stack([f(data), f(data[::-1])]))
    assert f(np.array([], data.dtype)).shape == (0,)


def test_maps_in_place():
    for name, data in (("fabs", X), ("sqrt", np.abs(X)), ("csqrt", Z), ("csign", Z)):
        x = data.copy()
        expected = getattr(tk, name)(data)
        assert getattr(tk, name)(x, out=x) is x
        np.testing.assert_array_equal(x, expected)


def test_fabs_clears_the_sign_bit_and_sign_of_specials():
    assert bits(tk.fabs(np.array([-0.0]))) == bits(np.array([0.0]))
    assert tk.sign(np.array([-2.5, 0.0, -0.0, 3.0, np.nan, -np.inf])).tolist() == [-1, 0, 0, 1, 0, -1]


def test_sort_and_argsort():
    x = X.copy()
    x[[3, 17, 40]] = np.nan
    x[5], x[6] = 0.0, -0.0
    for layout in layouts(x):
        s = tk.sort(layout)
        np.testing.assert_array_equal(s, np.sort(x))
        assert sorted(v.tobytes() for v in s) == sorted(v.tobytes() for v in x)  # moved, not rewritten
        p = tk.argsort(layout)
        assert p.dtype == np.uint32 and sorted(p.tolist()) == list(range(len(x)))
        np.testing.assert_array_equal(layout[p], np.sort(x))
        r = tk.argsort(layout, reverse=True)
        assert np.all(np.isnan(layout[r][-3:]))
        np.testing.assert_array_equal(layout[r][:-3], np.sort(x)[::-1][3:])
        np.testing.assert_array_equal(tk.permute(layout, p), np.sort(x))
    inplace = x.copy()
    assert tk.sort(inplace, out=inplace) is inplace
    np.testing.assert_array_equal(inplace, np.sort(x))
    assert tk.argsort(np.array([3.0, 1.0, 2.0])).tolist() == [1, 2, 0]
    assert tk.sort(np.array([])).shape == (0,) and tk.argsort(np.array([])).dtype == np.uint32
    out = np.empty(3, np.uint32)
    assert tk.argsort(np.array([3.0, 1.0, 2.0]), out=out) is out and out.tolist() == [1, 2, 0]


def test_permute_refuses_bad_positions():
    with pytest.raises(IndexError):
        tk.permute(np.array([1.0, 2.0]), np.array([0, 2], np.uint32))
    with pytest.raises(IndexError):
        tk.permute(np.array([1.0, 2.0]), np.array([0], np.uint32))


# ---- rows of 2-D arrays -------------------------------------------------------------------

A = rng.standard_normal((37, 23))
ROWS = [
    ("sum", lambda a: np.array([sequential_sum(r) for r in a.tolist()])),
    ("mean", lambda a: np.array([sequential_sum(r) / len(r) for r in a.tolist()])),
    ("norm", lambda a: np.array([pow_norm(r, 2.0) for r in a.tolist()])),
    ("min", lambda a: a.min(axis=-1)),
    ("max", lambda a: a.max(axis=-1)),
    ("width", lambda a: np.ptp(a, axis=-1)),
    ("argmin", lambda a: a.argmin(axis=-1).astype(np.uint32)),
    ("argmax", lambda a: a.argmax(axis=-1).astype(np.uint32)),
    ("argminmax", lambda a: np.stack([a.argmin(-1), a.argmax(-1)], axis=1).astype(np.uint32)),
    ("sort", lambda a: np.sort(a, axis=-1)),
    ("argsort", lambda a: np.argsort(a, axis=-1, kind="stable").astype(np.uint32)),
]


@pytest.mark.parametrize("workers", [1, 3, 8, -1])
@pytest.mark.parametrize("name, oracle", ROWS, ids=[r[0] for r in ROWS])
def test_rows_against_oracles(name, oracle, workers):
    f = getattr(tk, name)
    expected = oracle(A)
    readonly = np.broadcast_to(A, A.shape)
    for a in (A, readonly):
        np.testing.assert_array_equal(f(a, axis=-1, workers=workers), expected)
    out = np.empty_like(expected)
    assert f(A, axis=-1, out=out, workers=workers) is out
    np.testing.assert_array_equal(out, expected)


def test_rows_large_enough_to_share_among_threads():
    a = rng.standard_normal((64, 4096))
    np.testing.assert_array_equal(tk.sort(a, workers=8), np.sort(a, axis=-1))
    np.testing.assert_array_equal(tk.sum(a, axis=-1, workers=8), tk.sum(a, axis=-1))
    np.testing.assert_array_equal(tk.norm(a, math.inf, axis=-1, workers=8), np.abs(a).max(axis=-1))
    np.testing.assert_array_equal(tk.norm(a, 1.0, axis=1, workers=8), [pow_norm(r, 1.0) for r in a.tolist()])
    p = tk.argsort(a, workers=8)
    np.testing.assert_array_equal(np.take_along_axis(a, p.astype(np.intp), -1), np.sort(a, axis=-1))


def test_row_comparisons_and_whole_array_axis_none():
    b = A.copy()
    b[::2, 5] += 1.0
    assert tk.equal(A, b, axis=-1).tolist() == [i % 2 == 1 for i in range(len(A))]
    assert tk.allclose(A, b, axis=-1, workers=4).tolist() == [i % 2 == 1 for i in range(len(A))]
    assert tk.anyclose(A, b + 1.0, axis=-1).dtype == np.bool_
    assert tk.sum(A) == sequential_sum(A.ravel().tolist())
    assert tk.argmax(A) == int(np.argmax(A))
    np.testing.assert_array_equal(tk.sort(A, axis=None), np.sort(A, axis=None))
    assert tk.cwidth(np.stack([Z, Z]), axis=-1).tolist() == [tk.cwidth(Z)] * 2
    rows = memoryview(A.tobytes()).cast("B").cast("d", A.shape)  # a read-only 2-D buffer, not NumPy's
    np.testing.assert_array_equal(tk.sum(rows, axis=-1, workers=2), tk.sum(A, axis=-1))
    for dtype in (np.int32, np.uint32, np.float32, np.complex128):
        r = (A * 10).astype(dtype)
        expected = [tk.sum(row) for row in r]
        got = tk.sum(r, axis=-1, workers=3)
        assert got.dtype == dtype and got.tolist() == expected


# ---- errors --------------------------------------------------------------------------------

@pytest.mark.parametrize("call, error, text", [
    (lambda: tk.sum(np.arange(3)), TypeError, "not int64 (nothing is cast"),
    (lambda: tk.fabs(np.zeros(3, np.float32)), TypeError, "x of element type float64, not float32"),
    (lambda: tk.norm(np.array([True])), TypeError, "not bool"),
    (lambda: tk.sum([1.0, "a"]), TypeError, "not <U32"),
    (lambda: tk.cabs(np.zeros(2)), TypeError, "complex128, not float64"),
    (lambda: tk.equal(np.zeros(2), np.zeros(2, np.float32)), TypeError, "one element type"),
    (lambda: tk.sum(np.zeros(3).astype(">f8")), TypeError, ">f8"),
    (lambda: tk.sum(np.zeros((2, 2, 2))), ValueError, "not one of 3 dimensions"),
    (lambda: tk.sum(np.float64(1.0)), ValueError, "not one of 0 dimensions"),
    (lambda: tk.sum(A, axis=0), ValueError, "axis=0 is not supported"),
    (lambda: tk.sum(X, axis=2), ValueError, "out of bounds"),
    (lambda: tk.sum(A[:, ::2], axis=-1), ValueError, "C-contiguous"),
    (lambda: tk.sum(A, axis=-1, workers=0), ValueError, "workers must not be 0"),
    (lambda: tk.sum(A, axis=-1, workers=1.5), TypeError, "integer"),
    (lambda: tk.sum(X, out=np.empty(1)), TypeError, "this result is a number"),
    (lambda: tk.sum(A, axis=-1, out=np.empty(3)), ValueError, "out has shape (3,), but the result has shape (37,)"),
    (lambda: tk.sum(A, axis=-1, out=np.empty(37, np.float32)), TypeError, "out must have element type float64"),
    (lambda: tk.fabs(X, out=np.empty(3)), ValueError, "out has shape (3,)"),
    (lambda: tk.fabs(X, out=np.broadcast_to(X, X.shape)), ValueError, "read-only"),
    (lambda: tk.sort(X, out=X[::-1]), ValueError, "overlaps"),
    (lambda: tk.min(np.array([])), ValueError, "empty"),
    (lambda: tk.argminmax(np.zeros((3, 0)), axis=-1), ValueError, "empty"),
    (lambda: tk.norm(np.array([]), math.inf), ValueError, "empty"),
    (lambda: tk.cwidth(np.array([], complex)), ValueError, "empty"),
    (lambda: tk.width(np.array([])), ValueError, "empty"),
    (lambda: tk.sum(), TypeError, "missing required argument 'x'"),
    (lambda: tk.sum(X, None), TypeError, "takes exactly 1 positional argument (2 given)"),
    (lambda: tk.sum(X, axes=1), TypeError, "got an unexpected keyword argument 'axes'"),
    (lambda: tk.norm(X, 2.0, order=1.0), TypeError, "multiple values for keyword argument 'order'"),
    (lambda: tk.allclose(X, X, rtol="1"), TypeError, "rtol must be a real number"),
    (lambda: tk.equal(A, A[:3], axis=-1), ValueError, "of one shape"),
    (lambda: tk.permute(A, np.zeros(2, np.uint32)), ValueError, "1-D array"),
])
def test_errors_are_exceptions_never_unraisable(call, error, text, monkeypatch):
    reports = []
    monkeypatch.setattr(sys, "unraisablehook", reports.append)
    with pytest.raises(error) as caught:
        call()
    assert text in str(caught.value)
    assert reports == []


# ---- threads ---------------------------------------------------------------------------------

def test_python_threads_share_the_kernels():
    a = rng.standard_normal((8, 20000))
    expected = [(tk.sum(r), tk.sort(r), tk.fabs(r), tk.argminmax(r)) for r in a]
    failures = []
    barrier = threading.Barrier(8)

    def work(i):
        barrier.wait()
        for _ in range(20):
            r = a[i]
            out = np.empty_like(r)
            got = (tk.sum(r), tk.sort(r), tk.fabs(r, out=out), tk.argminmax(r))
            if got[0] != expected[i][0] or got[3] != expected[i][3] or not (
                    np.array_equal(got[1], expected[i][1]) and np.array_equal(out, expected[i][2])):
                failures.append(i)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_results_keep_their_memory():
    f = tk.fabs(X)
    p = tk.argsort(X)
    del_x = X.copy()
    g = tk.sqrt(np.abs(del_x))
    del del_x
    import gc
    gc.collect()
    assert f.tolist() == np.fabs(X).tolist() and sorted(p.tolist()) == list(range(len(X)))
    assert g.flags.writeable and g.flags.c_contiguous and g.dtype == np.float64
