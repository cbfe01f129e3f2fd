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
// per level, with the level's registers doing the comparisons.  A range of
// more than `distribute_from` doubles is first distributed into `buckets`
// ranges (below), which covers five levels in two passes.  The stack holds
// under 40 KiB at a time: the distribution's buffers ((buckets + 3) *
// bucket_block doubles and its bookkeeping), or leaf, or 3 * block doubles.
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

    // ---- Distribution into buckets ----
    //
    // A range of more than `distribute_from` keys is split into `buckets`
    // ranges at once, in two passes over the view instead of one pass per
    // level of two-way partitions: where the view is far larger than the
    // caches, its passes cost the most.  Splitters from a sorted sample
    // make a search tree; pass one reads the range in order, collects each
    // key in its bucket's buffer in the stack and writes a full buffer back
    // as a block behind the reading position; pass two puts the blocks in
    // their buckets' order by swapping them, a grid of `bucket_block` keys
    // from the range's start; last, the keys still in the buffers and those
    // of a bucket's last block that reach past its end fill the gaps at
    // both ends of every bucket.  A block whose slot would reach past the
    // end of the range waits in the stack.  NaNs go to the last bucket.
    // The vector levels classify eight keys at a time (tree_buckets in
    // their traits, written for 32 buckets); the tree here is the scalar
    // one, the same buckets.
    static constexpr int buckets = 32, tree_levels = 5;
    static constexpr ptrdiff_t bucket_block = 128, samples = 16 * buckets,
                               distribute_from = ptrdiff_t(1) << 16;
    static_assert(1 << tree_levels == buckets && buckets == 32 && samples <= buckets * bucket_block);

    struct Tree {
        double at[buckets];  // at[1..buckets): the splitters, a level after another
        MOXEN_LEVEL_INLINE int bucket(double key) const
        {
            unsigned j = 1;
            for (int level = 0; level < tree_levels; ++level)
                j = 2 * j + unsigned(!(key <= at[j]));
            return int(j) - buckets;
        }
        // Eight at once, a level after another, which the compiler can
        // vectorize.
        MOXEN_LEVEL_INLINE void buckets8(const double *key, int *b) const
        {
            int j[8];
            for (int k = 0; k < 8; ++k)
                j[k] = 1;
            for (int level = 0; level < tree_levels; ++level)
                for (int k = 0; k < 8; ++k)
                    j[k] = 2 * j[k] + int(!(key[k] <= at[j[k]]));
            for (int k = 0; k < 8; ++k)
                b[k] = j[k] - buckets;
        }
    };

    // n > distribute_from keys.  Fills bounds[0..buckets] with the buckets'
    // starts and n, a key's bucket the number of splitters it is not at
    // most (NaNs in the last); false, with nothing moved, when the sample
    // repeats a splitter (then many keys are equal, which the two-way
    // partition handles) or is mostly NaNs.
    static MOXEN_LEVEL_TARGET __attribute__((noinline)) bool distribute(Ptr p, ptrdiff_t n, Rng &rng,
                                                                       ptrdiff_t *bounds)
    {
        constexpr ptrdiff_t B = bucket_block;
        alignas(64) double buffer[buckets][B];
        Tree tree;
        {
            double *sample = &buffer[0][0];
            ptrdiff_t m = 0;
            for (ptrdiff_t i = 0; i < samples; ++i) {
                double key = get(p, ptrdiff_t(rng.below(uint64_t(n))));
                sample[m] = key;
                m += !is_nan(key);
            }
            if (m < samples / 4)
                return false;
            quicksort<L>(L::keys(sample), m, 2 * tree_levels + 16, rng);
            double splitter[buckets - 1];
            for (int i = 0; i < buckets - 1; ++i)
                splitter[i] = sample[(i + 1) * m / buckets];
            for (int i = 0; i + 1 < buckets - 1; ++i)
                if (!(splitter[i] < splitter[i + 1]))
                    return false;
            // Level l of the tree, node k: splitter (2k + 1) * 2^(levels - 1 - l) - 1.
            for (int level = 0; level < tree_levels; ++level)
                for (int k = 0; k < 1 << level; ++k)
                    tree.at[(1 << level) + k] = splitter[((2 * k + 1) << (tree_levels - 1 - level)) - 1];
        }

        // Pass one.  What was written never passes what was read.
        ptrdiff_t fill[buckets] = {}, blocks[buckets] = {}, written = 0;
        auto put = [&](double key, int b) MOXEN_LEVEL_TARGET __attribute__((always_inline)) {
            buffer[b][fill[b]++] = key;
            if (fill[b] == B) {
                scatter(p, written, B, buffer[b]);
                written += B;
                fill[b] = 0;
                ++blocks[b];
            }
        };
        ptrdiff_t i = 0;
        for (; i + 8 <= n; i += 8) {
            double key[8];
            int b[8];
            if constexpr (requires { L::tree_buckets; }) {
                L::tree_buckets(tree.at, (p + i).at, p.stride, key, b);
            } else {
                for (int k = 0; k < 8; ++k)
                    key[k] = get(p, i + k);
                tree.buckets8(key, b);
            }
            for (int k = 0; k < 8; ++k)
                put(key[k], b[k]);
        }
        for (; i < n; ++i) {
            double key = get(p, i);
            put(key, tree.bucket(key));
        }

        // Pass two.  Bucket b's blocks go to the slots from first[b] (the
        // first slot that starts inside it); slots [place[b], read[b]) hold
        // blocks not yet moved, those from read[b] on are free.
        ptrdiff_t first[buckets + 1], place[buckets], read[buckets];
        bounds[0] = 0;
        for (int b = 0; b < buckets; ++b)
            bounds[b + 1] = bounds[b] + blocks[b] * B + fill[b];
        for (int b = 0; b <= buckets; ++b)
            first[b] = (bounds[b] + B - 1) / B;
        ptrdiff_t full_slots = written / B, last_slot = n / B;  // last_slot reaches past n when n % B != 0
        for (int b = 0; b < buckets; ++b) {
            place[b] = first[b];
            ptrdiff_t end = first[b + 1] < full_slots ? first[b + 1] : full_slots;
            read[b] = end > first[b] ? end : first[b];
        }
        alignas(64) double swap[2][B], overflow[B];
        bool overflowed = false;
        for (int b = 0; b < buckets; ++b) {
            while (read[b] > place[b]) {
                double *hold = swap[0], *next = swap[1];
                gather(p, --read[b] * B, B, hold);
                if (read[b] > place[b])
                    prefetch(p, (read[b] - 1) * B, B);
                prefetch(p, place[tree.bucket(hold[0])] * B, B);
                for (;;) {
                    int t = tree.bucket(hold[0]);
                    ptrdiff_t slot = place[t]++;
                    bool taken = slot < read[t];
                    if (taken) {
                        gather(p, slot * B, B, next);
                        // Where that block goes: fetch it while this one is stored.
                        prefetch(p, place[tree.bucket(next[0])] * B, B);
                    }
                    if (slot == last_slot && n % B != 0) {
                        std::memcpy(overflow, hold, sizeof overflow);
                        overflowed = true;
                    } else {
                        scatter(p, slot * B, B, hold);
                    }
                    if (!taken)
                        break;
                    std::swap(hold, next);
                }
            }
        }

        // The gaps, bucket by bucket from the left: a bucket's keys past
        // its end lie where the next bucket's gap is.
        ptrdiff_t valid = overflowed ? last_slot * B : n;  // the view holds blocks up to here
        for (int b = 0; b < buckets; ++b) {
            ptrdiff_t start = bounds[b], end = bounds[b + 1];
            ptrdiff_t lo = blocks[b] > 0 ? first[b] * B : end, hi = lo + blocks[b] * B;
            ptrdiff_t kept = hi < end ? hi : end;
            kept = kept < valid ? kept : valid;
            kept = kept > lo ? kept : lo;
            // Holes [start, lo) and [kept, end); keys to fill them: the
            // block keys at [kept, hi), then the buffer.
            ptrdiff_t hole = start == lo ? kept : start, from = kept;
            auto fill_hole = [&](double key) MOXEN_LEVEL_TARGET __attribute__((always_inline)) {
                set(p, hole, key);
                ++hole;
                if (hole == lo)
                    hole = kept;
            };
            for (; from < hi; ++from)
                fill_hole(from >= valid ? overflow[from - valid] : get(p, from));
            for (ptrdiff_t k = 0; k < fill[b]; ++k)
                fill_hole(buffer[b][k]);
        }
        return true;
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
