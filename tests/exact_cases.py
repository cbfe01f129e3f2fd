"""Inputs for the exactness checks of the norms and moduli: the adversarial
sets of the tests (real_cases, complex_cases) and the large random batches of
tools/exact_check.py (real_batch, pair_batch), with the helpers both use.
Plain NumPy: nothing here imports tarnik, so tools/exact_check.py can import
it before its workers choose their vector level."""

import numpy as np

INNER_EDGE = 0.5 - 1 / 66  # |e| / ulp accepted up to here for |x| in [2^-32, 2^32)
OUTER_EDGE = 0.5 - 1 / 34  # ... and here for |x| in [2^-192, 2^192)

# Pairs where the library's hypot is not correctly rounded.
FINGERPRINTS = [(float.fromhex(a), float.fromhex(b)) for a, b in [
    ("0x1.f5b67e65bd9d2p+0", "0x1.3a8e6fbe46e06p+0"), ("0x1.60e7f4607a1ccp+0", "0x1.609227bba9b77p+0"),
    ("0x1.baf17a2a68af0p+0", "0x1.68d17355e1f8dp-1"), ("0x1.aa1541d4b0788p+0", "0x1.f1f62bbd74004p-1"),
    ("0x1.7fa79c45c8092p+0", "0x1.c434dcca3b6afp-2"), ("0x1.3dca75ee3062ep+0", "0x1.a83d06a49056cp-1"),
]]

NAN_BITS = [0x7FF8000000000000, 0x7FF8000000000123, 0x7FF0000000000001, 0x7FF4000000000ABC,
            0xFFF8000000000000, 0xFFF0000000000777]


def from_bits(values):
    return np.asarray(values, dtype=np.uint64).view(np.float64)


def bits(values):
    return np.ascontiguousarray(values, dtype=np.float64).view(np.uint64)


def square_error(x):
    """The exact x*x - RN(x*x) (Dekker's product), for |x| in [2^-400, 2^400]."""
    c = 134217729.0 * x
    hi = c - (c - x)
    lo = x - hi
    p = x * x
    return ((hi * hi - p) + 2.0 * (hi * lo)) + lo * lo


def binades(rng, n, low, high):
    """Positive doubles with random significands and exponents in [low, high)."""
    return np.ldexp(1.0 + rng.random(n), rng.integers(low, high, n))


def random_bits(rng, n):
    """Doubles of uniformly random bits: every kind, NaNs and infinities included."""
    return rng.integers(0, 2 ** 64, n, dtype=np.uint64).view(np.float64)


def mixed_pairs(rng, re, im):
    """Complex values of the pairs (re, im), each with its parts swapped and
    their signs flipped at random; set component-wise, which keeps NaN
    payloads and signs of zero."""
    swap = rng.random(len(re)) < 0.5
    re, im = np.where(swap, im, re), np.where(swap, re, im)
    re = np.where(rng.random(len(re)) < 0.5, -re, re)
    im = np.where(rng.random(len(im)) < 0.5, -im, im)
    z = np.empty(len(re), np.complex128)
    z.real, z.imag = re, im
    return z


@np.errstate(all="ignore")
def near_margin(rng, n, low, high, edge, width=0.004):
    """Magnitudes whose squares lie about `edge` ulp from p = RN(x*x), where
    the square test switches from the fast path to pow."""
    found = []
    while sum(len(f) for f in found) < n:
        x = binades(rng, 20 * n, low, high)
        p = x * x
        ratio = np.abs(square_error(x)) / np.spacing(p)
        found.append(x[np.abs(ratio - edge) < width])
    return np.concatenate(found)[:n]


@np.errstate(all="ignore")
def real_cases(rng, n):
    """About 12 n doubles of every kind the order-1 and order-2 paths treat
    differently, shuffled (the sums see them in every order)."""
    k = np.arange(-384, 384)
    roots = np.sqrt(np.ldexp(1.0, k))
    near_powers = np.concatenate([roots, np.nextafter(roots, 0), np.nextafter(roots, np.inf)])
    odd = (2 ** 27 - 1 - 2 * rng.integers(0, 2 ** 24, n)).astype(np.float64)
    edges = np.array([2.0 ** e for e in (-192, -32, 32, 192)])
    parts = [
        rng.standard_normal(n),
        rng.standard_normal(n) * np.ldexp(1.0, rng.integers(-1074, 1024, n)),
        random_bits(rng, n // 4),
        np.ldexp(1.0, np.arange(-1074, 1024)),
        near_powers,
        np.ldexp(odd, rng.integers(-180, 150, n)),  # exact rounding ties
        near_margin(rng, n, -32, 32, INNER_EDGE),
        near_margin(rng, n // 2, -192, 192, OUTER_EDGE),
        near_margin(rng, n // 4, 32, 192, INNER_EDGE),
        np.concatenate([edges, np.nextafter(edges, 0), np.nextafter(edges, np.inf)]),
        np.where(rng.random(n) < 0.5, 0.0, rng.standard_normal(n)),
        rng.random(n // 8) * 2.0 ** -1022,  # subnormals
        from_bits(NAN_BITS), np.array([np.inf, -np.inf, -0.0, 0.0, np.finfo(float).max]),
    ]
    values = np.concatenate(parts)
    signs = np.where(rng.random(len(values)) < 0.5, -1.0, 1.0)
    values = np.where(np.isnan(values), values, values * signs)
    return rng.permutation(values)


@np.errstate(all="ignore")
def complex_cases(rng, n):
    """About 10 n complex values covering hypot's branches and their edges."""
    ax = binades(rng, n, -60, 60)
    ratio_edge = ax * 2.0 ** -54
    root3 = ax / np.sqrt(3.0)
    large = np.array([np.nextafter(2.0 ** 511, 0), 2.0 ** 511, np.nextafter(2.0 ** 511, np.inf)])
    tiny = np.array([np.nextafter(2.0 ** -459, 0), 2.0 ** -459, np.nextafter(2.0 ** -459, np.inf)])
    pairs = [
        (rng.standard_normal(n), rng.standard_normal(n)),
        (ax, ax * 2.0 ** rng.uniform(-60, 0, n)),
        (np.repeat(ax[: n // 4], 3), np.concatenate([np.nextafter(ratio_edge[: n // 4], 0), ratio_edge[: n // 4],
                                                      np.nextafter(ratio_edge[: n // 4], np.inf)])),
        (np.repeat(ax[: n // 4], 3), np.concatenate([np.nextafter(root3[: n // 4], 0), root3[: n // 4],
                                                      np.nextafter(root3[: n // 4], np.inf)])),
        (np.repeat(large, 4), np.tile([1.0, 2.0 ** 457, 2.0 ** 500, 2.0 ** 511], 3)),
        (np.repeat(tiny, 5) * np.tile([1.0, 2.0 ** 53, 2.0 ** 54, 2.0 ** 55, 2.0 ** 400], 3), np.repeat(tiny, 5)),
        (binades(rng, n // 4, 500, 1024), binades(rng, n // 4, 440, 1024)),
        (rng.random(n // 4) * 2.0 ** -1000, rng.random(n // 4) * 2.0 ** -1020),
        (random_bits(rng, n // 4), random_bits(rng, n // 4)),
        (rng.standard_normal(n // 4), np.zeros(n // 4)),
        (np.array([a for a, _ in FINGERPRINTS]), np.array([b for _, b in FINGERPRINTS])),
        (np.concatenate([from_bits(NAN_BITS), [np.inf, -np.inf, np.inf, 0.0]]),
         np.concatenate([[1.0, np.inf, -0.0, np.nan, 2.0, np.inf], [np.nan, 1.0, -np.inf, -0.0]])),
    ]
    return rng.permutation(mixed_pairs(rng, np.concatenate([a for a, _ in pairs]),
                                       np.concatenate([b for _, b in pairs])))


def laid(values, step):
    """values `step` elements apart in a fresh array (NaN between them)."""
    base = np.full(len(values) * abs(step), np.nan, dtype=values.dtype)
    view = base[::step][: len(values)]
    view[...] = values
    return view


def short_vectors(values, rng, longest=3):
    """values cut into consecutive vectors of 1 to `longest` elements: in a
    short sum every term shows in the result."""
    cuts = np.cumsum(rng.integers(1, longest + 1, len(values)))
    return np.split(values, cuts[cuts < len(values)])


# ---- the large random batches of tools/exact_check.py ----------------------------------

def real_batch(rng, n):
    """Magnitudes for the square test: mostly inside its windows."""
    k = [int(n * f) for f in (0.55, 0.25, 0.12)]
    parts = [binades(rng, k[0], -40, 40), binades(rng, k[1], -200, 200), binades(rng, k[2], -1022, 1024)]
    parts.append(random_bits(rng, n - sum(k)))
    return np.concatenate(parts)


def pair_batch(rng, n):
    """(re, im) pairs over hypot's branches and their edges."""
    k = n // 8
    ax = binades(rng, 5 * k, -60, 60)
    ay = ax * 2.0 ** rng.uniform(-62, 0, 5 * k)
    edge = np.concatenate([ax[:k] * 2.0 ** -54, ax[k:2 * k] / np.sqrt(3.0)])
    steps = rng.integers(-3, 4, 2 * k)
    edge = np.where(steps > 0, edge * (1 + steps * 2.0 ** -52), edge * (1 + steps * 2.0 ** -53))
    ay[:2 * k] = edge
    re = np.concatenate([ax, binades(rng, k, -1022, 1024), random_bits(rng, n - 6 * k)])
    im = np.concatenate([ay, binades(rng, k, -1022, 1024), random_bits(rng, n - 6 * k)])
    return mixed_pairs(rng, re, im)
