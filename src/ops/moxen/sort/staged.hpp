// Views that are not an aligned dense array (gapped, reversed by more than
// one element, unaligned), sorted in place through the vectorized core
// without allocating: a part of the sort core, included by driver.hpp.
//
// Staged<L> are traits over a strided byte pointer, for a level's traits L
// of dense doubles.  A range of at most `leaf` doubles is copied into the
// stack, sorted there by L and copied back.  A larger range is partitioned
// a block at a time: `block` doubles from each end are held back in the
// stack, which leaves room for every write; then a block is copied in from
// the end with less free room, partitioned in the stack by L's registers,
// and its left keys copied out at the left write position, its right keys
// at the right one; the rest and the held blocks are partitioned together
// last and fill the gap that remains.  Each key is read and written once
// per level, with the level's registers doing the comparisons, and the
// stack holds at most max(leaf, 3 * block) doubles (32 KiB).
//
// Loads and stores go through memcpy, so any alignment and any stride of
// at least 8 bytes (either sign) works; the bits move unchanged.
#pragma once

namespace tarnik::moxen {
namespace {

template <class L>
struct Staged {
    static constexpr bool staged = true;
    static constexpr ptrdiff_t block = 1024, leaf = 4096;
    // The generic code's view: one key per "register"; the partition
    // (below) needs two blocks.
    static constexpr int N = 1, unroll = int(block);
    static_assert(block >= 2 * L::unroll * L::N && leaf >= 2 * block && leaf >= L::leaf);

    using Key = double;
    using Elem = double;
    using Part = double;
    struct Ptr {
        char *at;
        int64_t stride;
        MOXEN_LEVEL_INLINE Ptr operator+(ptrdiff_t d) const { return {at + d * stride, stride}; }
    };
    static MOXEN_LEVEL_INLINE Ptr at(char *data, int64_t stride) { return {data, stride}; }

    static MOXEN_LEVEL_INLINE Elem get(Ptr p, ptrdiff_t i)
    {
        double v;
        std::memcpy(&v, p.at + i * p.stride, sizeof v);
        return v;
    }
    static MOXEN_LEVEL_INLINE void set(Ptr p, ptrdiff_t i, Elem v)
    {
        std::memcpy(p.at + i * p.stride, &v, sizeof v);
    }
    static MOXEN_LEVEL_INLINE Key key_of(Elem e) { return e; }
    static MOXEN_LEVEL_INLINE Key broadcast(Key key) { return key; }
    static MOXEN_LEVEL_INLINE Part part_load(Ptr p, ptrdiff_t i) { return get(p, i); }
    static MOXEN_LEVEL_INLINE bool part_equal(Part v, Key key) { return v == key; }
    static MOXEN_LEVEL_INLINE bool part_nans(Part v) { return is_nan(v); }

    static MOXEN_LEVEL_INLINE void gather(Ptr p, ptrdiff_t i, ptrdiff_t count, double *out)
    {
        const char *from = p.at + i * p.stride;
        for (ptrdiff_t k = 0; k < count; ++k, from += p.stride)
            std::memcpy(out + k, from, sizeof(double));
    }
    static MOXEN_LEVEL_INLINE void scatter(Ptr p, ptrdiff_t i, ptrdiff_t count, const double *in)
    {
        char *to = p.at + i * p.stride;
        for (ptrdiff_t k = 0; k < count; ++k, to += p.stride)
            std::memcpy(to, in + k, sizeof(double));
    }

    static MOXEN_LEVEL_INLINE void prefetch(Ptr p, ptrdiff_t i, ptrdiff_t count)
    {
        ptrdiff_t span = p.stride < 0 ? -p.stride : p.stride, step = span >= 64 ? 1 : 64 / span;
        for (ptrdiff_t k = 0; k < count; k += step)
            __builtin_prefetch(p.at + (i + k) * p.stride);
    }

    // n <= leaf keys without NaNs.
    static MOXEN_LEVEL_TARGET __attribute__((noinline)) void sort_in_stack(Ptr p, ptrdiff_t n, int budget,
                                                                          Rng &rng)
    {
        alignas(64) double stage[leaf];
        gather(p, 0, n, stage);
        quicksort<L>(L::keys(stage), n, budget, rng);
        scatter(p, 0, n, stage);
    }

    // n >= 2 * block.
    template <Split split>
    static MOXEN_LEVEL_TARGET __attribute__((noinline)) ptrdiff_t partition(Ptr p, ptrdiff_t n, Key pivot,
                                                                           bool *nans)
    {
        alignas(64) double stage[3 * block];
        bool seen = false, some = false;
        gather(p, 0, block, stage);
        gather(p, n - block, block, stage + block);
        ptrdiff_t read_l = block, read_r = n - block, wl = 0, wr = n;
        double *in = stage + 2 * block;
        while (read_r - read_l >= block) {
            bool left = read_l - wl <= wr - read_r;
            ptrdiff_t from = left ? read_l : read_r - block;
            read_l += left ? block : 0;
            read_r -= left ? 0 : block;
            // The next block of either end, a few blocks ahead: which end is read
            // next depends on the keys, so the hardware cannot tell.
            if (read_r - read_l >= 4 * block) {
                prefetch(p, read_l + block, block);
                prefetch(p, read_r - 2 * block, block);
            }
            gather(p, from, block, in);
            ptrdiff_t m = partition_registers<L, split>(L::keys(in), block, pivot, &some);
            seen |= some;
            scatter(p, wl, m, in);
            scatter(p, wr - (block - m), block - m, in + m);
            wl += m;
            wr -= block - m;
        }
        // What is left to read, with the held blocks, fills [wl, wr).
        ptrdiff_t rest = read_r - read_l;
        gather(p, read_l, rest, in);
        ptrdiff_t m = partition_registers<L, split>(L::keys(stage), 2 * block + rest, pivot, &some);
        scatter(p, wl, 2 * block + rest, stage);
        if (nans != nullptr)
            *nans = seen | some;
        return wl + m;
    }
};

}  // namespace
}  // namespace tarnik::moxen
