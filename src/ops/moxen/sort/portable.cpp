// The sorting kernels in plain C++: one key per "register".  The partition
// writes every key to both ends and moves the write positions by the
// comparison (no branch on the data); the base case is a 16-key network of
// conditional moves.  The only level on machines other than x86-64.
#include <type_traits>

#define MOXEN_LEVEL portable
#include "levels/level.hpp"
#include "sort/driver.hpp"
#include "sort/sort.hpp"

namespace tarnik::moxen {
namespace {

// Written once for both key kinds: the doubles of sort, and argsort's
// integer keys with their positions.
template <class K, bool positions>
struct Scalar {
    static constexpr int N = 1, unroll = 8, min_rows = 4, max_rows = 16, leaf = 16;
    using Key = K;
    static constexpr Key pad = std::is_same_v<K, double> ? Key(__builtin_inf()) : Key(INT64_MAX);
    struct Ptr {
        Key *k;
        uint32_t *i;
        MOXEN_LEVEL_INLINE Ptr operator+(ptrdiff_t d) const { return {k + d, positions ? i + d : i}; }
    };
    static MOXEN_LEVEL_INLINE Ptr keys(Key *x) { return {x, nullptr}; }
    static MOXEN_LEVEL_INLINE Ptr pairs(Key *k, uint32_t *i) { return {k, i}; }
    struct Elem {
        Key key;
        uint32_t at;
    };
    using Reg = Elem;
    using Part = Elem;

    static MOXEN_LEVEL_INLINE Elem get(Ptr p, ptrdiff_t i) { return {p.k[i], positions ? p.i[i] : 0}; }
    static MOXEN_LEVEL_INLINE void set(Ptr p, ptrdiff_t i, Elem e)
    {
        p.k[i] = e.key;
        if constexpr (positions)
            p.i[i] = e.at;
    }
    static MOXEN_LEVEL_INLINE Key key_of(Elem e) { return e.key; }

    static MOXEN_LEVEL_INLINE Reg load_part(Ptr p, ptrdiff_t i, ptrdiff_t count)
    {
        return count > 0 ? get(p, i) : Elem{pad, 0};
    }
    static MOXEN_LEVEL_INLINE void store_part(Ptr p, ptrdiff_t i, Reg v, ptrdiff_t count)
    {
        if (count > 0)
            set(p, i, v);
    }
    static MOXEN_LEVEL_INLINE void cmpswap(Reg &a, Reg &b)
    {
        bool swap = a.key > b.key;
        Elem lo = swap ? b : a, hi = swap ? a : b;
        a = lo;
        b = hi;
    }

    static MOXEN_LEVEL_INLINE Key broadcast(Key key) { return key; }
    static MOXEN_LEVEL_INLINE Part part_load(Ptr p, ptrdiff_t i) { return get(p, i); }
    static MOXEN_LEVEL_INLINE bool part_equal(Part v, Key key) { return v.key == key; }
    static MOXEN_LEVEL_INLINE bool part_nans(Part v) { return is_nan(double(v.key)); }
    static MOXEN_LEVEL_INLINE void prefetch(Ptr p, ptrdiff_t i)
    {
        __builtin_prefetch(p.k + i);
        if constexpr (positions)
            __builtin_prefetch(p.i + i);
    }
    template <Split split>
    static MOXEN_LEVEL_INLINE void part_step(Part v, Key pivot, Ptr p, ptrdiff_t &wl, ptrdiff_t &wr)
    {
        bool right = goes_right<Scalar, split>(v.key, pivot);
        set(p, wl, v);
        set(p, wr - 1, v);
        wl += !right;
        wr -= right;
    }
};

using ScalarKeys = Scalar<double, false>;
using ScalarPairs = Scalar<int64_t, true>;

}  // namespace
}  // namespace tarnik::moxen

MOXEN_SORT_LEVEL_KERNELS(ScalarKeys, ScalarPairs)
