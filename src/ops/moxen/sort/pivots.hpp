// Pivot sampling: the median of lane-wise medians of three groups of keys
// at pseudo-random places.
// A part of the sort core, included by driver.hpp.
#pragma once

namespace tarnik::moxen {
namespace {

// ---- Pivot sampling ----------------------------------------------------------------------

// xorshift64*: deterministic, so a run is reproducible, yet no fixed
// arrangement of an input lines up with the samples.
struct Rng {
    uint64_t state;
    MOXEN_LEVEL_INLINE explicit Rng(uint64_t seed) : state(seed * 0x9e3779b97f4a7c15u | 1) {}
    MOXEN_LEVEL_INLINE uint64_t next()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545f4914f6cdd1du;
    }
    // In [0, range), near enough uniform (no 128-bit product: 32-bit
    // targets build this too).
    MOXEN_LEVEL_INLINE uint64_t below(uint64_t range)
    {
        return range >> 32 == 0 ? (next() >> 32) * range >> 32 : next() % range;
    }
};

template <class K>
MOXEN_LEVEL_INLINE void swap_up(K &a, K &b)
{
    K lo = b < a ? b : a, hi = b < a ? a : b;
    a = lo;
    b = hi;
}

template <class K>
MOXEN_LEVEL_INLINE K median3(K a, K b, K c)
{
    swap_up(a, b);
    return c < b ? (a < c ? c : a) : b;
}

template <class K, std::size_t... I>
MOXEN_LEVEL_INLINE void sort8(K *v, std::index_sequence<I...>)
{
    // Odd-even merge network for 8.
    constexpr unsigned char net[19][2] = {{0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6},
                                          {3, 7}, {0, 1}, {2, 3}, {4, 5}, {6, 7}, {2, 4}, {3, 5},
                                          {1, 4}, {3, 6}, {1, 2}, {3, 4}, {5, 6}};
    (swap_up(v[net[I][0]], v[net[I][1]]), ...);
}

// The median of the lane-wise medians of three groups of 8 keys at random
// places; `same` tells whether all the samples were equal, `top` whether
// the pivot is also the largest of the medians.  Scalar, for N
// below 4 and for doubles that may hold NaNs, whose samples are ranked by
// total_order (NaNs at both ends) and may give a NaN pivot.
template <bool nans, class Key>
MOXEN_LEVEL_INLINE auto rank_of(Key k)
{
    if constexpr (nans) {
        uint64_t bits;
        std::memcpy(&bits, &k, sizeof bits);
        return total_order(bits);
    } else {
        return k;
    }
}

template <class T, bool nans>
MOXEN_LEVEL_INLINE typename T::Key choose_pivot_scalar(typename T::Ptr p, const ptrdiff_t *at, bool &same,
                                                bool &top)
{
    using Key = typename T::Key;
    using Rank = decltype(rank_of<nans>(Key{}));
    Rank med[8], lo = rank_of<nans>(T::key_of(T::get(p, at[0]))), hi = lo;
    for (int i = 0; i < 8; ++i) {
        Rank s[3];
        for (int g = 0; g < 3; ++g) {
            s[g] = rank_of<nans>(T::key_of(T::get(p, at[g] + i)));
            lo = s[g] < lo ? s[g] : lo;
            hi = s[g] > hi ? s[g] : hi;
        }
        med[i] = median3(s[0], s[1], s[2]);
    }
    sort8(med, std::make_index_sequence<19>{});
    same = lo == hi;
    top = med[4] == med[7];
    if constexpr (nans) {
        uint64_t bits = uint64_t(total_order(uint64_t(med[4])));  // its own inverse
        Key key;
        std::memcpy(&key, &bits, sizeof key);
        return key;
    } else {
        return med[4];
    }
}

template <class T, bool nans = false>
MOXEN_LEVEL_TARGET typename T::Key choose_pivot(typename T::Ptr p, ptrdiff_t n, Rng &rng, bool &same,
                                         bool &top)
{
    constexpr ptrdiff_t group = T::N >= 4 && !nans ? T::N : 8;
    uint64_t span = uint64_t(n - group + 1);
    ptrdiff_t at[3];
    for (int g = 0; g < 3; ++g)
        at[g] = ptrdiff_t(rng.below(span));
    if constexpr (T::N >= 4 && !nans) {
        typename T::Part v[3];
        for (int g = 0; g < 3; ++g)
            v[g] = T::part_load(p, at[g]);
        return T::median_of(T::keys_of(v[0]), T::keys_of(v[1]), T::keys_of(v[2]), same, top);
    } else {
        return choose_pivot_scalar<T, nans>(p, at, same, top);
    }
}

}  // namespace
}  // namespace tarnik::moxen
