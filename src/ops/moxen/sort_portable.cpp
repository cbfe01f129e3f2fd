// The sorting kernels in plain C++: one key per "register".  The partition
// writes every key to both ends and moves the write positions by the
// comparison (no branch on the data); the base case is a 16-key network of
// conditional moves.  The only level on machines other than x86-64.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "sort.hpp"

#define SORT_TARGET
#include "sort_core.hpp"

namespace tarnik::moxen {
namespace {

// Supplies the one-key "register" operations that the templates in sort_core.hpp are instantiated
// with, once for bare 64-bit keys and once for keys paired with a 32-bit position. Both structs
// offer the same set of names, so one algorithm serves both entry points at the end. Keys are
// changed by the encode hooks and compared as signed integers, while pairs are compared by their
// stored key and pass through those hooks unchanged.
struct ScalarKeys {
    // With N = 1 a row is a single key, so leaf equals max_rows * N: 16 rows of one key.
    static constexpr int N = 1, unroll = 8, min_rows = 4, max_rows = 16, leaf = 16;
    static constexpr bool encoded = true;
    struct Ptr {
        int64_t *k;
        SORT_INLINE Ptr operator+(ptrdiff_t i) const { return {k + i}; }
    };
    using Elem = int64_t;
    using Reg = int64_t;
    using Part = int64_t;

    static SORT_INLINE Elem get(Ptr p, ptrdiff_t i) { return load_word(p.k + i); }
    static SORT_INLINE void set(Ptr p, ptrdiff_t i, Elem e) { store_word(p.k + i, e); }
    static SORT_INLINE int64_t key_of(Elem e) { return e; }
    static SORT_INLINE Elem encode_elem(Elem e) { return encode_key(uint64_t(e)); }
    static SORT_INLINE Elem decode_elem(Elem e) { return int64_t(decode_key(e)); }

    template <bool encode_first>
    static SORT_INLINE Reg load_part(Ptr p, ptrdiff_t i, ptrdiff_t count)
    {
        // With no key left the slot is not read and pad_key stands in. It is used as it is, even
        // with encode_first, so it must already be in encoded form.
        return count <= 0 ? pad_key : encode_first ? encode_elem(get(p, i)) : get(p, i);
    }
    static SORT_INLINE void store_part(Ptr p, ptrdiff_t i, Reg v, ptrdiff_t count)
    {
        // Skips the slots that load_part padded, so padding never reaches memory.
        if (count > 0)
            set(p, i, v);
    }
    static SORT_INLINE Reg encode(Reg v) { return encode_elem(v); }
    static SORT_INLINE Reg decode(Reg v) { return decode_elem(v); }
    static SORT_INLINE void cmpswap(Reg &a, Reg &b) { swap_up(a, b); }

    static SORT_INLINE void prefetch(Ptr p, ptrdiff_t i)
    {
        __builtin_prefetch(p.k + i);
    }
    static SORT_INLINE int64_t broadcast(int64_t key) { return key; }
    static SORT_INLINE Part part_load(Ptr p, ptrdiff_t i) { return get(p, i); }
    static SORT_INLINE Part part_encode(Part v) { return encode_elem(v); }
    static SORT_INLINE bool part_equal(Part v, int64_t key) { return v == key; }
    template <bool ge>
    static SORT_INLINE void part_step(Part v, int64_t pivot, Ptr p, ptrdiff_t &wl, ptrdiff_t &wr)
    {
        // ge decides where keys equal to the pivot go. With wl = 0, wr = 8 and v == pivot, v is
        // written to slots 0 and 7; ge then lowers wr to 7, otherwise wl rises to 1. The copy on
        // the other side lies in the still open range and is overwritten later. Both slots must
        // have been loaded beforehand, or unread keys are lost.
        bool right = ge ? v >= pivot : v > pivot;
        set(p, wl, v);
        set(p, wr - 1, v);
        wl += !right;
        wr -= right;
    }
};

struct ScalarPairs {
    static constexpr int N = 1, unroll = 8, min_rows = 4, max_rows = 16, leaf = 16;
    static constexpr bool encoded = false;
    struct Ptr {
        int64_t *k;
        uint32_t *i;
        // One offset moves both arrays, which keeps each key beside its position.
        SORT_INLINE Ptr operator+(ptrdiff_t d) const { return {k + d, i + d}; }
    };
    struct Elem {
        int64_t key;
        uint32_t at;
    };
    using Reg = Elem;
    using Part = Elem;

    static SORT_INLINE Elem get(Ptr p, ptrdiff_t i) { return {p.k[i], p.i[i]}; }
    static SORT_INLINE void set(Ptr p, ptrdiff_t i, Elem e)
    {
        p.k[i] = e.key;
        p.i[i] = e.at;
    }
    static SORT_INLINE int64_t key_of(Elem e) { return e.key; }
    static SORT_INLINE Elem encode_elem(Elem e) { return e; }
    static SORT_INLINE Elem decode_elem(Elem e) { return e; }

    template <bool>
    static SORT_INLINE Reg load_part(Ptr p, ptrdiff_t i, ptrdiff_t count)
    {
        // The 0 is only a filler position; store_part drops padding by its place, not by its
        // value.
        return count > 0 ? get(p, i) : Elem{pad_key, 0};
    }
    static SORT_INLINE void store_part(Ptr p, ptrdiff_t i, Reg v, ptrdiff_t count)
    {
        if (count > 0)
            set(p, i, v);
    }
    static SORT_INLINE Reg encode(Reg v) { return v; }
    static SORT_INLINE Reg decode(Reg v) { return v; }
    static SORT_INLINE void cmpswap(Reg &a, Reg &b)
    {
        // Strict, so equal keys stay where they are. Both results are picked before either
        // reference is written.
        bool swap = a.key > b.key;
        Elem lo = swap ? b : a, hi = swap ? a : b;
        a = lo;
        b = hi;
    }

    static SORT_INLINE void prefetch(Ptr p, ptrdiff_t i)
    {
        __builtin_prefetch(p.k + i);
        __builtin_prefetch(p.i + i);
    }
    static SORT_INLINE int64_t broadcast(int64_t key) { return key; }
    static SORT_INLINE Part part_load(Ptr p, ptrdiff_t i) { return get(p, i); }
    static SORT_INLINE Part part_encode(Part v) { return v; }
    static SORT_INLINE bool part_equal(Part v, int64_t key) { return v.key == key; }
    template <bool ge>
    static SORT_INLINE void part_step(Part v, int64_t pivot, Ptr p, ptrdiff_t &wl, ptrdiff_t &wr)
    {
        // Only the key is compared; the position travels with it in both writes.
        bool right = ge ? v.key >= pivot : v.key > pivot;
        set(p, wl, v);
        set(p, wr - 1, v);
        wl += !right;
        wr -= right;
    }
};

}  // namespace

void sort_words_portable(int64_t *words, int64_t n, int budget) noexcept
{
    sort_words<ScalarKeys>(words, n, budget);
}

// Positions are 32-bit, so n must not exceed what a uint32_t can index.
void argsort_portable(const char *data, int64_t stride, int64_t n, bool reverse, int64_t *keys,
                      uint32_t *positions, int budget) noexcept
{
    argsort_range<ScalarPairs>(data, stride, n, reverse, keys, positions, budget);
}

}  // namespace tarnik::moxen
