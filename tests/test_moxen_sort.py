"""sort and argsort at every vector level: sorted and permutation properties
on inputs built to stress each part of the sorting kernels, at lengths
around every block, network and partition size, through views of every
layout (gapped, reversed, unaligned), and with the heap sort fallback
forced.

The level is chosen once, at import, from TARNIK_SIMD, and the fallback's
budget from TARNIK_SORT_DEPTH, so the other configurations run the same
checks in child interpreters (all started at once)."""

import os

import numpy as np
import pytest

from moxen_support import as_array, call, finish, run_at_level, start_at_level

nan = float("nan")

# Around the sizes the kernels switch at: the network blocks (4 to 32 rows of
# 1, 4 or 8 lanes: 4 to 256 keys), the partition's held registers (16 to 128
# keys), the sampled groups, and twice the largest block.
LENGTHS = sorted({k + d for k in [4, 8, 16, 32, 64, 128, 256, 512, 4096] for d in (-1, 0, 1)}
                 | {0, 1, 2, 3, 5, 100, 1000, 4099, 30011})

# View layouts: (byte stride, byte offset of the buffer's first element).
# Views other than an aligned dense one sort through the stack (copies of
# at most 4096 elements, block-wise partitions above that).
LAYOUTS = {
    "dense": (8, 0),
    "gapped": (16, 0),
    "reversed": (-8, 0),
    "reversed and gapped": (-24, 0),
    "unaligned": (8, 1),
    "packed records, reversed": (-12, 3),
}
FILL = 0xA5


def signed_nans(rng, n):
    """NaNs of both signs with payloads, quiet and signalling."""
    payload = rng.integers(1, 1 << 51, n, dtype=np.uint64)
    quiet = rng.integers(0, 2, n, dtype=np.uint64) << np.uint64(51)
    sign = rng.integers(0, 2, n, dtype=np.uint64) << np.uint64(63)
    return (np.uint64(0x7FF0_0000_0000_0000) | quiet | payload | sign).view(np.float64)


def median_of_three_killer(n):
    """The input that drives a median-of-three quicksort quadratic."""
    k = n // 2
    a = np.zeros(n)
    for i in range(1, k + 1):
        if i % 2:
            a[i - 1] = i
            a[i] = k + i
        a[k + i - 1] = 2 * i
    return a[:n]


def inputs(n, seed):
    """(name, values) for every kind of input at length n."""
    rng = np.random.default_rng(seed)
    random = rng.standard_normal(n)
    yield "random", random
    yield "sorted", np.sort(random)
    yield "reversed", np.sort(random)[::-1].copy()
    yield "organ pipe", np.concatenate([np.arange(n // 2), np.arange(n - n // 2)[::-1]]).astype(float)
    yield "all equal", np.full(n, -2.5)
    yield "few distinct", rng.choice([-1.0, 0.5, 3.0, 1e300], n)
    heavy = rng.standard_normal(n)
    where = rng.random(n) < 0.6
    heavy[where] = signed_nans(rng, int(where.sum()))
    yield "NaN heavy", heavy
    zeros = rng.choice([0.0, -0.0, 1.0, -1.0, np.inf, -np.inf], n)
    yield "signed zeros", zeros
    yield "subnormals", rng.choice([5e-324, -5e-324, 1e-310, -1e-310, 0.0, -0.0, 2.3e-308], n)
    # Already in order (ties of -0 and +0 either way, NaNs last): left as
    # it is, positions 0, 1, 2, ...
    yield "sorted signed zeros", np.sort(zeros)
    yield "sorted, NaNs last", np.concatenate([np.sort(random[: n // 2]), signed_nans(rng, n - n // 2)])
    yield "descending, NaNs last", np.concatenate([np.sort(random[: n // 2])[::-1], np.full(n - n // 2, nan)])
    # Descending with ties, and ties of -0 and +0 (sort reverses such an input).
    yield "descending with ties", np.sort(rng.choice([-1.0, 0.5, 3.0], n))[::-1].copy()
    yield "descending signed zeros", np.sort(zeros)[::-1].copy()
    yield "median-of-3 killer", median_of_three_killer(n)
    # Sorted runs of equal keys with the largest last: every pivot is a
    # range's largest key at some level.
    yield "sawtooth", (np.arange(n) % 7).astype(float)
    yield "few distinct with NaNs", np.where(rng.random(n) < 0.2, np.nan, rng.integers(0, 3, n).astype(float))
    # One value nine times in ten, the smallest or the largest.
    yield "mostly the smallest", np.where(rng.random(n) < 0.9, -1.0, random)
    yield "mostly the largest", np.where(rng.random(n) < 0.9, 10.0, random)


def bits(values):
    return np.sort(np.ascontiguousarray(values).view(np.uint64))


def laid_out(values, stride, offset):
    """(raw bytes, view): `values` as a view with this byte stride in a fresh
    buffer that holds FILL bytes everywhere else."""
    n, span = len(values), abs(stride)
    raw = np.full(offset + max(n, 1) * span + 8, FILL, dtype=np.uint8)
    first = offset + (n - 1) * span if stride < 0 and n > 0 else offset
    view = np.ndarray((n,), np.float64, buffer=raw, offset=first, strides=(stride,))
    view[...] = values
    return raw, view


def outside_bytes(raw, view):
    """The bytes of raw that no element of view covers."""
    first = view.__array_interface__["data"][0] - raw.__array_interface__["data"][0]
    starts = first + np.arange(len(view)) * view.strides[0]
    covered = np.zeros(len(raw), dtype=bool)
    covered[(starts[:, None] + np.arange(8)).ravel()] = True
    return raw[~covered]


def sort_failure(values, layout="dense"):
    """A description of what sort got wrong on `values` laid out so, or None."""
    raw, view = laid_out(values, *LAYOUTS[layout])
    call("sort", view)
    got = view.copy()
    if np.any(outside_bytes(raw, view) != FILL):
        return f"{layout}: wrote outside the view"
    if not np.array_equal(bits(got), bits(values)):
        return f"{layout}: the bit patterns changed"
    numbers = np.count_nonzero(~np.isnan(got))
    if not np.all(np.isnan(got[numbers:])):
        return f"{layout}: a NaN before a number"
    if np.any(got[:numbers - 1] > got[1:numbers]):
        return f"{layout}: not ascending"
    return None


def argsort_failure(values, reverse):
    order = as_array(call("argsort", values, options=(1, reverse)), np.uint32)
    if not np.array_equal(np.sort(order), np.arange(len(values))):
        return f"reverse={reverse}: not a permutation"
    ranked = values[order]
    numbers = np.count_nonzero(~np.isnan(ranked))
    if not np.all(np.isnan(ranked[numbers:])):
        return f"reverse={reverse}: a NaN position before a number's"
    earlier, later = ranked[:numbers - 1], ranked[1:numbers]
    if np.any(later > earlier if reverse else later < earlier):
        return f"reverse={reverse}: not in order"
    return None


def failures(lengths=LENGTHS):
    """Every failure of sort and argsort over all inputs, as text lines."""
    found = []
    for n in lengths:
        for name, values in inputs(n, n):
            problems = [sort_failure(values, layout) for layout in LAYOUTS]
            if n > 0:
                problems += [argsort_failure(values, 0), argsort_failure(values, 1)]
            if name in ("random", "sorted", "reversed") and n > 0:
                # Through views of the other layouts too.
                problems += [argsort_failure(laid_out(values, *LAYOUTS[layout])[1], reverse)
                             for layout in LAYOUTS if layout != "dense" for reverse in (0, 1)]
            found += [f"n={n} {name}: {p}" for p in problems if p]
    return found


# Long views other than an aligned dense one are first distributed into
# buckets (in blocks of 128 elements, on slots from the start: the last one
# reaches past the end unless the length is a multiple of 128), their NaNs into the last one;
# ranges that are still long are distributed again, unless many keys are
# equal.  (length, the inputs to sort there or None for all of them.)
DISTRIBUTED = [
    (65_537, None),
    (513 * 128, None),
    # The last slot holds a block unless the last bucket starts a slot.
    (513 * 128 - 1, None),
    # A half of one value defeats the first distribution, and the
    # other half is distributed again.
    (262_221, ["random", "NaN heavy", "half one value"]),
]
DISTRIBUTED_LAYOUTS = ["gapped", "packed records, reversed"]


def distribution_failures():
    found = []
    for n, names in DISTRIBUTED:
        rng = np.random.default_rng(n)
        half = np.where(rng.random(n) < 0.5, 0.25, rng.standard_normal(n))
        for name, values in [*inputs(n, n), ("half one value", half)]:
            if names is None or name in names:
                found += [f"n={n} {name}: {p}" for layout in DISTRIBUTED_LAYOUTS
                          if (p := sort_failure(values, layout))]
    return found


# ---- This interpreter's level ------------------------------------------------------

@pytest.mark.parametrize("n", LENGTHS)
def test_sort_and_argsort_at_the_default_level(n):
    assert failures([n]) == []


def test_long_views_through_the_distribution_at_the_default_level():
    assert distribution_failures() == []


# ---- Forced levels and the forced fallback ---------------------------------------------

# name -> (level, TARNIK_SORT_DEPTH or None).
CONFIGURATIONS = {
    f"{level}{name}": (level, depth)
    for level in ("portable", "avx2", "avx512")
    # No partition at all: every range above a base case is heap sorted;
    # two partition levels, then heap sort of what is left.
    for name, depth in (("", None), (" heap sort", "0"), (" budget 2", "2"))
}

CHILD = """
import sys
sys.path.insert(0, {tests!r})
import test_moxen_sort
print("\\n".join(test_moxen_sort.failures() + test_moxen_sort.distribution_failures()) or "ok")
"""


@pytest.fixture(scope="module")
def children():
    """Start one child per configuration at once; map name -> its output."""
    tests = os.path.dirname(os.path.abspath(__file__))
    running = {}
    for name, (level, depth) in CONFIGURATIONS.items():
        depth = {} if depth is None else {"TARNIK_SORT_DEPTH": depth}
        running[name] = start_at_level(level, CHILD.format(tests=tests), **depth)
    done = {}
    for name, child in running.items():
        result = finish(child)
        done[name] = result.stdout.strip() if result.returncode == 0 else f"exit {result.returncode}: {result.stderr}"
    return done


@pytest.mark.parametrize("configuration", list(CONFIGURATIONS))
def test_sort_and_argsort_in_every_configuration(children, configuration):
    assert children[configuration] == "ok"


# ---- The two environment variables -------------------------------------------------------

WARNING_CHILD = """
import warnings
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    import tarnik.ops.moxen
import numpy as np
from support import consumer
x = np.random.default_rng(0).standard_normal(5000)
consumer.moxen_call("sort", x)
assert np.all(x[:-1] <= x[1:])
print([(w.category.__name__, str(w.message)) for w in caught])
"""


@pytest.mark.parametrize("variable, value, message", [
    ("TARNIK_SIMD", "sse9", "TARNIK_SIMD=sse9 is not one of portable, avx2, avx512; ignored"),
    ("TARNIK_SORT_DEPTH", "deep",
     "TARNIK_SORT_DEPTH=deep is not a number of partition levels from 0 to 1000; ignored"),
    ("TARNIK_SORT_DEPTH", "-1",
     "TARNIK_SORT_DEPTH=-1 is not a number of partition levels from 0 to 1000; ignored"),
])
def test_an_invalid_setting_warns_at_import_and_is_ignored(variable, value, message):
    done = run_at_level(None, WARNING_CHILD, **{variable: value})
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == repr([("RuntimeWarning", message)])


# ---- The benchmarks' door: one call per row of a batch -----------------------------------

def test_repeated_calls_can_advance_through_rows():
    rng = np.random.default_rng(3)
    rows = rng.standard_normal((6, 300))
    flat = rows.ravel().copy()
    call("sort", flat, length=300, repeat=6, advance=8 * 300)
    assert np.array_equal(flat.reshape(6, 300), np.sort(rows, axis=1))
    with pytest.raises(ValueError, match="advance"):
        call("sort", flat, length=300, repeat=7, advance=8 * 300)
