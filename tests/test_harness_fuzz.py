"""Property-based fuzzing (hypothesis, fixed seed and example budget):
 - every kernel with random lengths, strides, offsets and special values,
   against independent oracles (plain Python loops, NumPy, the C library's
   pow and hypot through ctypes), bit for bit;
 - every wrapper class with hostile arguments, callables and overrides:
   results of the family's type or ordinary exceptions, never SystemError,
   and n_f_calls moving by exactly the evaluations made;
 - view objects sliced, indexed and assigned at random, against NumPy.
Scale: TARNIK_HARNESS (see harness.py)."""

import ctypes
import ctypes.util
import math

import numpy as np
import pytest

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import given, seed  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

import harness  # noqa: E402
from moxen_support import as_array, bits, call, laid_out  # noqa: E402
from vorl_support import FAMILIES  # noqa: E402

from support import consumer  # noqa: E402
from tarnik import vorl  # noqa: E402

# NumPy warns when a complex scalar among the hostile values is read as a real.
pytestmark = pytest.mark.filterwarnings("ignore::numpy.exceptions.ComplexWarning")

KERNEL_EXAMPLES = harness.fuzz_settings(quick=25, ci=200, long=2000)
SURFACE_EXAMPLES = harness.fuzz_settings(quick=40, ci=250, long=2500)

libm = ctypes.CDLL(ctypes.util.find_library("m"))
for _name in ("pow", "hypot"):
    getattr(libm, _name).restype = ctypes.c_double
    getattr(libm, _name).argtypes = [ctypes.c_double, ctypes.c_double]

SPECIAL = np.array([0.0, -0.0, 1.0, -1.0, math.inf, -math.inf, math.nan, 5e-324, -5e-324,
                    1.7976931348623157e308, 2.0**-1022, 1e-300, 1e300, 0.5, 3.0])
doubles = st.one_of(st.sampled_from(SPECIAL.tolist()), st.floats(allow_nan=True, allow_infinity=True),
                    st.floats(-1e3, 1e3))
lengths = st.one_of(st.integers(0, 40), st.integers(0, 1100))
steps = st.sampled_from([1, 1, 2, 3, -1, -2, -3])


def make_values(n, draw_seed, special_share, finite_only=False):
    """n doubles: normal values of many magnitudes, a share of them special."""
    rng = np.random.default_rng(draw_seed)
    values = rng.standard_normal(n) * 10.0 ** rng.integers(-3, 4, n)
    chosen = rng.random(n) < special_share
    specials = SPECIAL[np.isfinite(SPECIAL)] if finite_only else SPECIAL
    values[chosen] = rng.choice(specials, int(chosen.sum()))
    return values


def fold(values, start, step):
    acc = start
    for v in values:
        acc = step(acc, v)
    return acc


def same(a, b):
    """The same bits, every NaN alike (hardware NaNs carry the sign bit)."""
    if isinstance(a, complex) or isinstance(b, complex):
        return same(complex(a).real, complex(b).real) and same(complex(a).imag, complex(b).imag)
    return bits([a]) == bits([b]) or (a != a and b != b)


@st.composite
def real_vectors(draw, min_size=0, finite_only=False):
    n = draw(lengths.filter(lambda n: n >= min_size))
    values = make_values(n, draw(st.integers(0, 2**32 - 1)), draw(st.sampled_from([0.0, 0.05, 0.5])), finite_only)
    return values, draw(steps)


@st.composite
def complex_vectors(draw, min_size=0):
    real, step = draw(real_vectors(min_size=min_size))
    values = np.empty(len(real), complex)
    values.real = real
    values.imag = make_values(len(real), draw(st.integers(0, 2**32 - 1)), draw(st.sampled_from([0.0, 0.2])))
    return values, step


# ---- kernels --------------------------------------------------------------------------------

@seed(harness.fuzz_seed())
@KERNEL_EXAMPLES
@given(real_vectors())
def test_double_reductions_and_scans(vector):
    harness.count("fuzz cases")
    values, step = vector
    view, _ = laid_out(values, step)
    plain = values.tolist()
    assert same(call("sum_5", view), fold(plain, 0.0, lambda a, b: a + b))
    assert same(call("prod_5", view), fold(plain, 1.0, lambda a, b: a * b))
    if plain:
        assert same(call("mean", view), fold(plain, 0.0, lambda a, b: a + b) / len(plain))
        lo = hi = plain[0]
        lo_at = hi_at = 0
        for i, v in enumerate(plain):
            if lo > v:
                lo, lo_at = v, i
            if v > hi:
                hi, hi_at = v, i
        assert same(call("min", view), lo) and same(call("max", view), hi)
        assert call("argminmax", view) == (lo_at, hi_at)
        assert (call("argmin", view), call("argmax", view)) == (lo_at, hi_at)
        assert same(call("width", view), hi - lo)


@seed(harness.fuzz_seed())
@KERNEL_EXAMPLES
@given(real_vectors(), st.one_of(st.sampled_from([1.0, 2.0, 3.0, 0.5, -1.0, 0.0, math.inf, -math.inf]),
                                 st.floats(-8, 8)))
def test_norms(vector, order):
    harness.count("fuzz cases")
    values, step = vector
    view, _ = laid_out(values, step)
    plain = values.tolist()
    if order == math.inf or order == -math.inf:
        if not plain:
            return  # reported as unraisable; covered by the kernel tests
        magnitudes = [abs(v) for v in plain]
        expected = fold(magnitudes[1:], magnitudes[0], (lambda a, b: b if b > a else a) if order > 0
                        else (lambda a, b: b if a > b else a))
    elif order == 0.0:
        expected = float(sum(1 for v in plain if v != 0.0))
    else:
        total = fold(plain, 0.0, lambda a, v: a + libm.pow(abs(v), order))
        expected = libm.pow(total, 1.0 / order)
    assert same(call("norm", view, options=(1, order)), expected)
    complex_view, _ = laid_out(values * (1 + 1j), step)
    if order not in (0.0, math.inf, -math.inf):
        total = fold((values * (1 + 1j)).tolist(), 0.0, lambda a, z: a + libm.pow(libm.hypot(z.real, z.imag), order))
        assert same(call("cnorm", complex_view, options=(1, order)), libm.pow(total, 1.0 / order))


@seed(harness.fuzz_seed())
@KERNEL_EXAMPLES
@given(complex_vectors())
def test_complex_reductions(vector):
    harness.count("fuzz cases")
    values, step = vector
    view, _ = laid_out(values, step)
    plain = values.tolist()
    expected_sum = complex(fold([z.real for z in plain], 0.0, lambda a, b: a + b),
                           fold([z.imag for z in plain], 0.0, lambda a, b: a + b))
    product = 1 + 0j
    for z in plain:
        product = complex(product.real * z.real - product.imag * z.imag,
                          product.real * z.imag + product.imag * z.real)
    assert same(call("sum_6", view), expected_sum)
    assert same(call("cprod", view), product) and same(call("prod_6", view), product)


@seed(harness.fuzz_seed())
@KERNEL_EXAMPLES
@given(st.integers(0, 600), steps, st.integers(0, 2**32 - 1), st.sampled_from([0, 1, 2, 3]))
def test_word_sums_and_products(n, step, start, position):
    harness.count("fuzz cases")
    rng = np.random.default_rng(start)
    words = rng.integers(0, 2**32, n, dtype=np.uint64).astype(np.uint32)
    view, _ = laid_out(words.view(np.int32) if position in (0, 2) else words, step)
    as_result = (lambda w: w - 2**32 if position in (0, 2) and w >= 2**31 else w)
    plain = words.tolist()
    assert call(f"sum_{position}", view) == as_result(sum(plain) % 2**32)
    assert call(f"prod_{position}", view) == as_result(fold(plain, 1, lambda a, b: a * b % 2**32))


@seed(harness.fuzz_seed())
@KERNEL_EXAMPLES
@given(real_vectors(), st.data())
def test_equality_and_closeness(vector, data):
    harness.count("fuzz cases")
    values, step = vector
    other = values.copy()
    if len(other) and data.draw(st.booleans()):
        other[data.draw(st.integers(0, len(other) - 1))] = data.draw(doubles)
    x, _ = laid_out(values, step)
    y, _ = laid_out(other, data.draw(steps))
    plain, others = values.tolist(), other.tolist()
    assert call("equal_5", x, y) == int(all(a == b for a, b in zip(plain, others)))
    rtol, atol = data.draw(st.sampled_from([1e-5, 0.0, 0.5])), data.draw(st.sampled_from([1e-8, 0.0, 1.0]))

    def close(a, b):
        return a == b or (math.isfinite(a) and math.isfinite(b) and abs(a - b) <= atol + rtol * abs(b))

    pairs = [close(a, b) for a, b in zip(plain, others)]
    assert call("allclose", x, y, options=(2, rtol, atol)) == int(all(pairs))
    assert call("anyclose", x, y, options=(2, rtol, atol)) == int(any(pairs))
    shorter, _ = laid_out(others[:-1] if others else [1.0])
    assert call("equal_5", x, shorter) == 0 and call("allclose", x, shorter) == 0


@seed(harness.fuzz_seed())
@KERNEL_EXAMPLES
@given(real_vectors(min_size=1))
def test_elementwise_kernels(vector):
    harness.count("fuzz cases")
    values, step = vector
    view, _ = laid_out(values, step)
    with np.errstate(all="ignore"):
        assert bits(as_array(call("fabs", view), float)) == bits(np.fabs(values))
        assert bits(as_array(call("sqrt", view), float)) == bits(np.sqrt(values))
        assert as_array(call("sign", view), np.int32).tolist() == [(v > 0) - (v < 0) for v in values.tolist()]
        moduli = as_array(call("cabs", laid_out(values + 0.5j, step)[0]), float)
        assert bits(moduli) == bits([libm.hypot(v, 0.5) for v in values.tolist()])


@seed(harness.fuzz_seed())
@KERNEL_EXAMPLES
@given(real_vectors(min_size=1, finite_only=True), st.booleans())
def test_sorting_and_permuting(vector, reverse):
    harness.count("fuzz cases")
    values, step = vector
    view, _ = laid_out(values, step)
    order = as_array(call("argsort", view, options=(1, int(reverse))), np.uint32)
    assert sorted(order.tolist()) == list(range(len(values)))
    ranked = values[order]
    assert bool(np.all(ranked[:-1] >= ranked[1:]) if reverse else np.all(ranked[:-1] <= ranked[1:]))
    gathered = as_array(call("permute", view, order), float)
    assert bits(gathered) == bits(values[order])
    work = values.copy()
    call("sort", work)
    assert work.tolist() == sorted(values.tolist())


# Bit patterns the sort must keep as a multiset: NaNs of both signs with any
# payload (quiet or signalling), both zeros, infinities, subnormals, repeats.
PATTERNS = np.array([0.0, -0.0, math.inf, -math.inf, 5e-324, -5e-324, 1.0, -1.0]).view(np.uint64)


@st.composite
def sort_inputs(draw):
    """(values, layout): doubles as bit patterns, and how the view lies in memory."""
    n = draw(lengths)
    rng = np.random.default_rng(draw(st.integers(0, 2**32 - 1)))
    patterns = rng.standard_normal(n).view(np.uint64)
    kind = rng.integers(0, 4, n)
    nans = np.uint64(0x7FF0_0000_0000_0000) | rng.integers(1, 1 << 52, n, dtype=np.uint64)
    patterns = np.where(kind == 1, nans | (rng.integers(0, 2, n, dtype=np.uint64) << np.uint64(63)), patterns)
    patterns = np.where(kind == 2, rng.choice(PATTERNS, n), patterns)
    if draw(st.booleans()):  # few distinct keys
        patterns = rng.choice(patterns[: max(1, n // 16)], n) if n else patterns
    layout = draw(st.sampled_from(["dense", "gapped", "reversed", "reversed gapped", "unaligned"]))
    return patterns.view(np.float64), layout


def lay_out(values, layout):
    """(view, base, inside): `values` laid out as `layout` says in the fresh
    buffer `base`; `inside` marks the bytes of base that the view covers."""
    n = len(values)
    if layout == "unaligned":
        base = np.full(8 * n + 8, 0xA5, np.uint8)
        view = base[3:3 + 8 * n].view(np.float64) if n else np.frombuffer(base[3:3], np.float64)
        inside = np.zeros(len(base), bool)
        inside[3:3 + 8 * n] = True
    else:
        step = {"dense": 1, "gapped": 3, "reversed": -1, "reversed gapped": -2}[layout]
        view, elements = laid_out(values, step)
        base = elements.view(np.uint8)
        inside = np.zeros(len(elements), bool)
        inside[::step][:n] = True
        inside = np.repeat(inside, 8)
    view[...] = values
    return view, base, inside


def in_sort_order(values):
    """Numbers ascending (-0 and +0 as equals), then every NaN."""
    numbers = np.count_nonzero(~np.isnan(values))
    ordered = values[:numbers]
    return bool(np.all(np.isnan(values[numbers:])) and np.all(ordered[:-1] <= ordered[1:]))


@seed(harness.fuzz_seed())
@KERNEL_EXAMPLES
@given(sort_inputs(), st.booleans())
def test_sort_keeps_every_bit_pattern_in_any_layout(case, reverse):
    # At the level TARNIK_SIMD chooses; .ci/run runs this at every level.
    harness.count("fuzz cases")
    values, layout = case
    view, base, inside = lay_out(values, layout)
    before = base.copy()
    call("sort", view)
    assert sorted(bits(view)) == sorted(bits(values)), "the bit patterns changed"
    assert in_sort_order(np.array(view)), "not in sort order"
    assert np.array_equal(base[~inside], before[~inside]), "memory outside the view changed"
    if len(values):
        view[...] = values
        order = as_array(call("argsort", view, options=(1, int(reverse))), np.uint32)
        assert sorted(order.tolist()) == list(range(len(values)))
        ranked = values[order]
        numbers = np.count_nonzero(~np.isnan(ranked))
        assert np.all(np.isnan(ranked[numbers:]))
        assert in_sort_order(ranked[:numbers][::-1] if reverse else ranked)


# ---- the Python surface of the wrappers --------------------------------------------------------

class Hostile:
    """Conversions that fail, or give what they must not."""
    def __init__(self, what):
        self.what = what

    def __float__(self):
        if self.what == "raise":
            raise RuntimeError("float")
        return "not a float" if self.what == "wrong" else 1.5

    def __complex__(self):
        if self.what == "raise":
            raise RuntimeError("complex")
        return "not a complex" if self.what == "wrong" else 1.5j

    def __index__(self):
        raise RuntimeError("index")

    def __repr__(self):
        return f"Hostile({self.what!r})"


def read_only_array():
    array = np.arange(3.0)
    array.flags.writeable = False
    return array


HOSTILE = [
    lambda: None, lambda: 0, lambda: -1, lambda: 2**64, lambda: 1.5, lambda: math.nan, lambda: -math.inf,
    lambda: 1j, lambda: complex(math.nan, 1), lambda: "text", lambda: b"bytes", lambda: [1.0, 2.0],
    lambda: (1.0, 2.0), lambda: (1j, 2j), lambda: (1.0,), lambda: (1.0, 2.0, 3.0), lambda: {}, object,
    lambda: Hostile("raise"), lambda: Hostile("wrong"), lambda: Hostile("fine"), lambda: np.arange(3.0),
    lambda: np.arange(3.0)[::-2], lambda: np.zeros((2, 2)), lambda: np.zeros(3, np.float32),
    lambda: np.arange(3.0) + 1j, lambda: np.zeros(0), read_only_array, lambda: np.float64(2.5),
    lambda: np.complex128(1j), lambda: np.zeros(()), lambda: memoryview(bytearray(16)).cast("d"),
    lambda: bytearray(8), lambda: range(3),
]


def hostile_values():
    """Fresh hostile objects: wrong types, failing conversions, buffers of
    every shape and kind."""
    return st.sampled_from(range(len(HOSTILE))).map(lambda i: HOSTILE[i]())


def callables(wrapper_box):
    def reenter(*args):
        return wrapper_box[0](*args)

    def raising(*args):
        raise KeyError("from the callable")

    def deleting(*args):
        del wrapper_box[0].f  # refused: f is a slot without deleter, or a plain attribute
        return args[0]

    return st.one_of(st.builds(lambda value: (lambda *args: value), hostile_values()),
                     st.sampled_from([raising, reenter, deleting, (lambda *args: args[0]),
                                      (lambda *args: args), None, 42]))


EXPECTED_TYPES = {"DoubleScalar": float, "DoubleBiScalar": tuple, "ComplexScalar": complex,
                  "ComplexBiScalar": tuple, "DoubleVector": object, "ComplexVector": object,
                  "NdArray": object}


def check_outcome(family, attempt):
    """The outcome of one call: (result, error); an error is never SystemError."""
    try:
        result = attempt()
    except RecursionError:
        return None, RecursionError
    except Exception as error:  # noqa: BLE001 - anything ordinary is fine
        assert not isinstance(error, SystemError), repr(error)
        return None, type(error)
    assert isinstance(result, EXPECTED_TYPES[family.name]) or result is None
    return result, None


@pytest.mark.parametrize("family", FAMILIES, ids=str)
@seed(harness.fuzz_seed())
@SURFACE_EXAMPLES
@given(data=st.data())
def test_wrappers_with_hostile_arguments_and_callables(family, data):
    harness.count("fuzz cases")
    Base, Cy, Py = family.classes
    box = [None]
    f = data.draw(callables(box), label="callable")
    wrapper = Py(f)
    box[0] = wrapper
    arguments = [data.draw(hostile_values(), label="argument") for _ in family.args]
    for how in data.draw(st.lists(st.sampled_from(["call", "eval", "keyword", "native", "cy"]), min_size=1,
                                  max_size=4), label="calls"):
        before = wrapper.n_f_calls
        if how == "call":
            result, error = check_outcome(family, lambda: wrapper(*arguments))
        elif how == "eval":
            result, error = check_outcome(family, lambda: wrapper.eval(*arguments))
        elif how == "keyword":
            result, error = check_outcome(family, lambda: wrapper(**dict(zip(family.params, arguments))))
        elif how == "native":
            check_outcome(family, lambda: consumer.family_slot0(wrapper, *arguments) and None)
            error = None
        else:
            native = consumer.family_cy(family.name, data.draw(st.sampled_from(["normal", "fail"])))
            check_outcome(family, lambda: native(*arguments))
            continue
        counted = wrapper.n_f_calls - before
        # Re-entering callables count their own calls too.
        assert counted >= 0 if f is not None and getattr(f, "__name__", "") == "reenter" else counted in (0, 1)
        if error is None and how != "native":
            assert counted >= 1


@pytest.mark.parametrize("family", FAMILIES, ids=str)
@seed(harness.fuzz_seed())
@SURFACE_EXAMPLES
@given(data=st.data())
def test_overrides_of_every_kind(family, data):
    harness.count("fuzz cases")
    Base, Cy, Py = family.classes
    value = data.draw(hostile_values(), label="override result")
    kind = data.draw(st.sampled_from(["value", "raise", "inherited", "not callable", "property"]))
    namespace = {
        "value": {"eval": lambda self, *a: value},
        "raise": {"eval": lambda self, *a: (_ for _ in ()).throw(LookupError("override"))},
        "inherited": {"eval": lambda self, *a: Py.eval(self, *a)},
        "not callable": {"eval": 3},
        "property": {"eval": property(lambda self: (_ for _ in ()).throw(AttributeError("eval")))},
    }[kind]
    Sub = type("Sub", (data.draw(st.sampled_from([Py, Cy])),), dict(namespace))
    wrapper = Sub.__new__(Sub) if issubclass(Sub, Cy) else Sub(family.f)
    arguments = family.args if data.draw(st.booleans()) else [data.draw(hostile_values()) for _ in family.args]
    for _ in range(data.draw(st.integers(1, 3))):
        check_outcome(family, lambda: wrapper(*arguments))
        check_outcome(family, lambda: consumer.family_slot0(wrapper, *arguments) and None)


# ---- view objects ------------------------------------------------------------------------------

keys = st.one_of(st.integers(-12, 12), st.builds(slice, st.none() | st.integers(-12, 12),
                                                 st.none() | st.integers(-12, 12),
                                                 st.none() | st.integers(-4, 4).filter(bool)))


@seed(harness.fuzz_seed())
@SURFACE_EXAMPLES
@given(st.integers(0, 10), st.lists(st.tuples(keys, st.booleans()), max_size=8))
def test_view_objects_index_and_assign_as_numpy(n, operations):
    harness.count("fuzz cases")
    twin = np.arange(float(n))
    view = vorl.PyDoubleVectorVorl(lambda x: x)(np.arange(float(n)))
    array = view.base
    for key, assign in operations:
        try:
            expected = twin[key]
        except IndexError:
            with pytest.raises(IndexError):
                view[key]
            continue
        if isinstance(key, slice):
            part = view[key]
            assert list(part) == expected.tolist() and part.base is array
            if assign and len(part):
                part[0] = -1.0
                expected[0] = -1.0
            view = part if len(part) else view
            twin = expected if len(part) else twin
        else:
            assert view[key] == expected
            if assign:
                view[key] = 7.5
                twin[key] = 7.5
        assert list(view) == twin.tolist()
        assert list(view.copy()) == twin.tolist() and view.T.strides == view.strides
