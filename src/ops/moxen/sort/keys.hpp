// The keys the sort compares: the doubles' total order and argsort's
// integer keys with their positions.
// A part of the sort core, included by driver.hpp.
#pragma once

namespace tarnik::moxen {
namespace {

// ---- Keys ------------------------------------------------------------------------------

constexpr uint64_t magnitude_bits = 0x7fffffffffffffffu;

// Sign-magnitude to two's complement: the integer order of the result is
// the order of the numbers, -0 just below +0, positive NaNs above +inf and
// negative ones below -inf.
MOXEN_LEVEL_INLINE int64_t total_order(uint64_t bits)
{
    return int64_t(bits ^ (uint64_t(int64_t(bits) >> 63) & magnitude_bits));
}

// Keys of argsort: only their order matters, so every NaN gets one key
// above the numbers (and below pad) in both directions.
constexpr int64_t nan_order_key = INT64_MAX - 1;

template <bool reverse>
MOXEN_LEVEL_INLINE int64_t order_key(uint64_t bits)
{
    int64_t key = total_order(bits);
    bool nan = (bits & magnitude_bits) > 0x7ff0000000000000u;
    return nan ? nan_order_key : reverse ? ~key : key;
}

MOXEN_LEVEL_INLINE bool is_nan(double v) { return v != v; }

// ---- argsort's keys and positions ------------------------------------------------------------

// The scalar side of argsort's vector traits, the same at every level:
// integer keys and their 32-bit positions in two arrays of one length.
struct KeyPositionPairs {
    using Key = int64_t;
    static constexpr Key pad = INT64_MAX;
    struct Ptr {
        int64_t *k;
        uint32_t *i;
        MOXEN_LEVEL_INLINE Ptr operator+(ptrdiff_t d) const { return {k + d, i + d}; }
    };
    static MOXEN_LEVEL_INLINE Ptr pairs(int64_t *k, uint32_t *i) { return {k, i}; }
    struct Elem {
        int64_t key;
        uint32_t at;
    };
    static MOXEN_LEVEL_INLINE Elem get(Ptr p, ptrdiff_t i) { return {p.k[i], p.i[i]}; }
    static MOXEN_LEVEL_INLINE void set(Ptr p, ptrdiff_t i, Elem e)
    {
        p.k[i] = e.key;
        p.i[i] = e.at;
    }
    static MOXEN_LEVEL_INLINE Key key_of(Elem e) { return e.key; }
    static MOXEN_LEVEL_INLINE void prefetch(Ptr p, ptrdiff_t i)
    {
        __builtin_prefetch(p.k + i);
        __builtin_prefetch(p.i + i);
    }
};

}  // namespace
}  // namespace tarnik::moxen
