// The vectorized quicksort behind sort and argsort, written once over a
// lane traits type and compiled once per vector level.
//
// Including it.  sort/portable.cpp, sort/avx2.cpp and sort/avx512.cpp each
// define MOXEN_LEVEL, include levels/level.hpp and then this file, define
// their level's traits and instantiate sort_doubles and argsort_doubles
// with them (levels/level.hpp says why every level gets its own copy).
// The parts: keys.hpp (the order of the keys), pivots.hpp (sampling),
// networks.hpp (the base case), partition.hpp (the partition, the NaN
// split and the passes over a range); here the heap sort, the driver and
// the two entry templates.
//
// The algorithm, on keys (doubles for sort, 64-bit integers for argsort)
// with an optional 32-bit payload:
//  - ranges of at most T::leaf keys are sorted by a sorting network over a
//    matrix of registers (sort_block), unless their samples show a key
//    repeated;
//  - larger ranges are split in place around a pivot by a vectorized
//    partition that reads from both ends and writes each register's keys to
//    both ends (permutation tables, in the traits);
//  - the pivot is the median of lane-wise medians of three groups sampled
//    at pseudo-random places, so no fixed input pattern defeats it;
//  - a pivot that is repeated at the top of the sample sends its copies
//    right and skips them, so few distinct keys cost a few passes;
//  - every range has a budget of partition levels; a range that exhausts
//    it is heap sorted, which bounds the worst case at O(n log n).
// Nothing allocates: the recursion goes into the smaller side only.
//
// sort compares the doubles themselves: its NaNs are split off to the end
// first (sort_doubles), and every compare-exchange either swaps a pair or
// keeps it, bits and all (see the level files), so no value is rewritten.
// argsort's keys are integers (order_key) with the NaNs above every number.
//
// Traits T (see the level files) provide:
//   N (lanes), unroll, leaf, min_rows, max_rows; Key and pad (not below any
//   key, and not equal to one whose position matters); Ptr (keys and
//   payload, + offset; made by keys() or pairs()); Elem (a key with its
//   payload) with get, set and key_of; the network register Reg with
//   load_part (padding), store_part, cmpswap, step, flip, transpose; the
//   partition register Part with broadcast, part_load, part_step<Split>,
//   part_equal, prefetch, and keys_of and median_of when N >= 4; the
//   doubles' traits also part_nans.
#pragma once

#ifndef MOXEN_LEVEL_TARGET
#error "include levels/level.hpp first"
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "sort/keys.hpp"
#include "sort/pivots.hpp"
#include "sort/networks.hpp"
#include "sort/partition.hpp"

namespace tarnik::moxen {
namespace {

// ---- Heap sort -------------------------------------------------------------------------------

template <class T>
MOXEN_LEVEL_INLINE void sift_down(typename T::Ptr p, ptrdiff_t root, ptrdiff_t stop)
{
    typename T::Elem e = T::get(p, root);
    for (;;) {
        ptrdiff_t child = 2 * root + 1;
        if (child >= stop)
            break;
        if (child + 1 < stop && T::key_of(T::get(p, child)) < T::key_of(T::get(p, child + 1)))
            ++child;
        typename T::Elem c = T::get(p, child);
        if (!(T::key_of(e) < T::key_of(c)))
            break;
        T::set(p, root, c);
        root = child;
    }
    T::set(p, root, e);
}

// The fallback: in place, O(n log n) whatever the input.
template <class T>
MOXEN_LEVEL_TARGET __attribute__((noinline)) void heap_sort(typename T::Ptr p, ptrdiff_t n)
{
    for (ptrdiff_t root = n / 2 - 1; root >= 0; --root)
        sift_down<T>(p, root, n);
    for (ptrdiff_t stop = n - 1; stop > 0; --stop) {
        typename T::Elem top = T::get(p, 0);
        T::set(p, 0, T::get(p, stop));
        T::set(p, stop, top);
        sift_down<T>(p, 0, stop);
    }
}

// ---- Driver --------------------------------------------------------------------------------

// Sorts a range of keys without NaNs.
template <class T>
MOXEN_LEVEL_TARGET void quicksort(typename T::Ptr p, ptrdiff_t n, int budget, Rng &rng)
{
    static_assert(T::leaf == T::max_rows * T::N && T::leaf >= 2 * T::unroll * T::N &&
                  T::min_rows >= T::N && T::min_rows >= 4);
    // Below this a range always goes to the network (the partition needs
    // at least 2 * unroll * N keys).
    constexpr ptrdiff_t network_only =
        T::leaf / 2 > 2 * T::unroll * T::N ? T::leaf / 2 : 2 * T::unroll * T::N;
    for (;;) {
        if (n <= network_only)
            return sort_leaf<T>(p, n);
        if (budget-- <= 0)
            return n <= T::leaf ? sort_leaf<T>(p, n) : heap_sort<T>(p, n);
        bool same, top;
        typename T::Key pivot = choose_pivot<T>(p, n, rng, same, top);
        // A network sorts what fits in it, unless the samples show a key
        // repeated: then a pass or two of the partition is cheaper.
        if (n <= T::leaf && !same && !top)
            return sort_leaf<T>(p, n);
        if (same && all_equal<T>(p, n, pivot))
            return;
        ptrdiff_t m;
        if (top) {
            // The pivot is the largest of the medians, most likely the
            // range's largest key, repeated: its copies go right, and
            // are done when nothing else did.
            m = partition<T, Split::greater_equal>(p, n, pivot);
            if (m == 0) {
                // It is the smallest key too: its copies stay left, done.
                ptrdiff_t done = partition<T, Split::greater>(p, n, pivot);
                p = p + done;
                n -= done;
                continue;
            }
            if (all_equal<T>(p + m, n - m, pivot)) {
                n = m;
                continue;
            }
        } else {
            // Both sides get keys: the pivot stays left, a larger median
            // goes right.
            m = partition<T, Split::greater>(p, n, pivot);
        }
        if (m < n - m) {
            quicksort<T>(p, m, budget, rng);
            p = p + m;
            n -= m;
        } else {
            quicksort<T>(p + m, n - m, budget, rng);
            n = m;
        }
    }
}

// ---- Inputs already in order ----------------------------------------------------------------
//
// Checked first, in blocks that the compiler vectorizes; a shuffled input
// fails within the first few elements, an ordered one costs a read.

template <class Bad>
MOXEN_LEVEL_INLINE bool each_pair_ok(ptrdiff_t n, Bad bad)
{
    ptrdiff_t j = 0, first = n - 1 < 8 ? n - 1 : 8;
    for (; j < first; ++j)
        if (bad(j))
            return false;
    while (j < n - 1) {
        ptrdiff_t end = n - 1 - j < 256 ? n - 1 : j + 256;
        unsigned any = 0;
        for (; j < end; ++j)
            any |= bad(j);
        if (any)
            return false;
    }
    return true;
}

// Numbers ascending (descending), NaNs after them: an order sort may
// leave as it is, and argsort answer with 0, 1, 2, ...
template <bool descending = false, bool dense = true>
MOXEN_LEVEL_TARGET bool doubles_in_order(const char *data, int64_t stride, ptrdiff_t n)
{
    return each_pair_ok(n, [data, stride](ptrdiff_t j) {
        double a, b;
        std::memcpy(&a, data + (dense ? 8 : stride) * j, sizeof a);
        std::memcpy(&b, data + (dense ? 8 : stride) * (j + 1), sizeof b);
        return unsigned(descending ? a < b : a > b) | (unsigned(a != a) & unsigned(b == b));
    });
}

// ---- sort --------------------------------------------------------------------------------------

// Numbers ascending, then the NaNs; T's keys are the doubles.
template <class T>
MOXEN_LEVEL_TARGET void sort_doubles(double *x, int64_t n, int budget)
{
    typename T::Ptr p = T::keys(x);
    if (n < 2 || doubles_in_order(reinterpret_cast<const char *>(x), 8, n))
        return;
    Rng rng{uint64_t(n)};
    if (n <= T::leaf || budget <= 0) {
        ptrdiff_t numbers = has_nans<T>(p, n) ? split_off_nans<T>(p, n) : n;
        return quicksort<T>(p, numbers, budget, rng);
    }
    bool same, top, nans;
    double pivot = choose_pivot<T, true>(p, n, rng, same, top);
    if (is_nan(pivot)) {
        // Mostly NaNs: set them aside first.
        ptrdiff_t numbers = split_off_nans<T>(p, n);
        return quicksort<T>(p, numbers, budget, rng);
    }
    if (same && all_equal<T>(p, n, pivot))
        return;
    // The NaNs go right with the larger numbers, and are split off there.
    ptrdiff_t m = partition<T, Split::greater_or_nan>(p, n, pivot, &nans);
    ptrdiff_t right = nans ? split_off_nans<T>(p + m, n - m) : n - m;
    quicksort<T>(p, m, budget - 1, rng);
    quicksort<T>(p + m, right, budget - 1, rng);
}

// ---- argsort -------------------------------------------------------------------------------------

// keys[i] = the order key of element i of the view, positions[i] = i.
template <bool reverse, bool dense>
MOXEN_LEVEL_TARGET void build_keys(const char *data, int64_t stride, int64_t n, int64_t *keys,
                            uint32_t *positions)
{
    for (int64_t i = 0; i < n; ++i) {
        uint64_t bits;
        std::memcpy(&bits, data + (dense ? 8 : stride) * i, sizeof bits);
        keys[i] = order_key<reverse>(bits);
        positions[i] = uint32_t(i);
    }
}

template <class Pairs>
MOXEN_LEVEL_TARGET void argsort_doubles(const char *data, int64_t stride, int64_t n, bool reverse,
                                 int64_t *keys, uint32_t *positions, int budget)
{
    bool in_order = stride == 8 ? (reverse ? doubles_in_order<true>(data, stride, n)
                                           : doubles_in_order<false>(data, stride, n))
                                : (reverse ? doubles_in_order<true, false>(data, stride, n)
                                           : doubles_in_order<false, false>(data, stride, n));
    if (in_order) {
        for (int64_t i = 0; i < n; ++i)
            positions[i] = uint32_t(i);
        return;
    }
    if (stride == 8)
        reverse ? build_keys<true, true>(data, stride, n, keys, positions)
                : build_keys<false, true>(data, stride, n, keys, positions);
    else
        reverse ? build_keys<true, false>(data, stride, n, keys, positions)
                : build_keys<false, false>(data, stride, n, keys, positions);
    Rng rng{uint64_t(n)};
    quicksort<Pairs>(Pairs::pairs(keys, positions), n, budget, rng);
}


}  // namespace
}  // namespace tarnik::moxen
