// The vectorized quicksort behind sort and argsort, written once over a
// lane traits type and compiled once per vector level.
//
// Including it.  sort/portable.cpp, sort/avx2.cpp and sort/avx512.cpp each
// define MOXEN_LEVEL, include levels/level.hpp and then this file, define
// their level's traits and export the kernels with MOXEN_SORT_LEVEL_KERNELS
// (levels/level.hpp says why every level gets its own copy).  The parts:
// keys.hpp (the order of the keys), pivots.hpp (sampling), networks.hpp
// (the base case), partition.hpp (the partition, the NaN split and the
// passes over a range), staged.hpp (views that are not an aligned dense
// array); here the heap sort, the driver, the checks for inputs already in
// order and the entry templates.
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
// Nothing allocates: the recursion goes into the smaller side only.  Every
// layout of view takes the same path: through staged traits (staged.hpp)
// where the view is not an aligned dense array, whose long ranges are
// distributed into many buckets at once before the two-way partitions.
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
//   doubles' traits also part_nans; optionally tree_buckets (staged.hpp).
//   Staged traits replace the registers by `staged`, partition<Split>,
//   sort_in_stack, and add distribute, buckets and distribute_from.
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

// Staged traits (staged.hpp) sort their small ranges in the stack and
// partition through it; every other traits type uses the networks.
template <class T>
constexpr bool staged = requires { T::staged; };

template <class T>
MOXEN_LEVEL_INLINE void sort_small(typename T::Ptr p, ptrdiff_t n, int budget, Rng &rng)
{
    if constexpr (staged<T>)
        T::sort_in_stack(p, n, budget, rng);
    else
        sort_leaf<T>(p, n);
}

// Sorts a range of keys without NaNs.
template <class T>
MOXEN_LEVEL_TARGET void quicksort(typename T::Ptr p, ptrdiff_t n, int budget, Rng &rng)
{
    if constexpr (!staged<T>)
        static_assert(T::leaf == T::max_rows * T::N && T::leaf >= 2 * T::unroll * T::N &&
                      T::min_rows >= T::N && T::min_rows >= 4);
    // Below this a range always goes to the network (the partition needs
    // at least 2 * unroll * N keys), or into the stack.
    constexpr ptrdiff_t network_only =
        staged<T> ? T::leaf : T::leaf / 2 > 2 * T::unroll * T::N ? T::leaf / 2 : 2 * T::unroll * T::N;
    for (;;) {
        if (n <= network_only)
            return sort_small<T>(p, n, budget, rng);
        if (budget-- <= 0)
            return n <= T::leaf ? sort_small<T>(p, n, budget, rng) : heap_sort<T>(p, n);
        if constexpr (staged<T>) {
            ptrdiff_t bounds[T::buckets + 1];
            if (n > T::distribute_from && T::distribute(p, n, rng, bounds)) {
                // Each bucket but the largest in turn, that one in this loop.
                int largest = 0;
                for (int b = 1; b < T::buckets; ++b)
                    if (bounds[b + 1] - bounds[b] > bounds[largest + 1] - bounds[largest])
                        largest = b;
                for (int b = 0; b < T::buckets; ++b)
                    if (b != largest)
                        quicksort<T>(p + bounds[b], bounds[b + 1] - bounds[b], budget, rng);
                p = p + bounds[largest];
                n = bounds[largest + 1] - bounds[largest];
                continue;
            }
        }
        bool same, top;
        typename T::Key pivot = choose_pivot<T>(p, n, rng, same, top);
        // A network sorts what fits in it, unless the samples show a key
        // repeated: then a pass or two of the partition is cheaper.
        if (n <= T::leaf && !same && !top)
            return sort_small<T>(p, n, budget, rng);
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

}  // namespace
}  // namespace tarnik::moxen

#include "sort/staged.hpp"

namespace tarnik::moxen {
namespace {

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

// Which order a check looks for.
enum class Order {
    ascending,    // numbers ascending, NaNs after them: sort leaves it, argsort answers 0, 1, 2, ...
    descending,   // numbers descending, NaNs after them: the same for a reversed argsort
    falling,      // numbers descending, no NaN: sort reverses it
    strictly_up,  // numbers strictly ascending, no NaN: a reversed argsort answers n-1, ..., 0
    strictly_down,  // strictly descending, no NaN: argsort answers n-1, ..., 0
};

template <Order order, bool dense = true>
MOXEN_LEVEL_TARGET bool doubles_in_order(const char *data, int64_t stride, ptrdiff_t n)
{
    return each_pair_ok(n, [data, stride](ptrdiff_t j) {
        double a, b;
        std::memcpy(&a, data + (dense ? 8 : stride) * j, sizeof a);
        std::memcpy(&b, data + (dense ? 8 : stride) * (j + 1), sizeof b);
        if constexpr (order == Order::ascending)
            return unsigned(a > b) | (unsigned(a != a) & unsigned(b == b));
        else if constexpr (order == Order::descending)
            return unsigned(a < b) | (unsigned(a != a) & unsigned(b == b));
        else if constexpr (order == Order::falling)
            return unsigned(a < b) | unsigned(a != a) | unsigned(b != b);
        else if constexpr (order == Order::strictly_up)
            return unsigned(!(a < b));
        else
            return unsigned(!(a > b));
    });
}

template <Order order>
MOXEN_LEVEL_INLINE bool view_in_order(const char *data, int64_t stride, ptrdiff_t n)
{
    return stride == 8 ? doubles_in_order<order>(data, stride, n)
                       : doubles_in_order<order, false>(data, stride, n);
}

template <class T>
MOXEN_LEVEL_TARGET void reverse(typename T::Ptr p, ptrdiff_t n)
{
    for (ptrdiff_t i = 0, j = n - 1; i < j; ++i, --j) {
        typename T::Elem a = T::get(p, i), b = T::get(p, j);
        T::set(p, i, b);
        T::set(p, j, a);
    }
}

// ---- sort --------------------------------------------------------------------------------------

// Numbers ascending, then the NaNs; T's keys are the doubles, at p, which
// is also `data` and `stride` apart.
template <class T>
MOXEN_LEVEL_TARGET void sort_doubles(typename T::Ptr p, char *data, int64_t stride, int64_t n,
                                     int budget)
{
    if (n < 2 || view_in_order<Order::ascending>(data, stride, n))
        return;
    if (view_in_order<Order::falling>(data, stride, n))
        return reverse<T>(p, n);
    Rng rng{uint64_t(n)};
    if (n <= T::leaf || budget <= 0) {
        ptrdiff_t numbers = has_nans<T>(p, n) ? split_off_nans<T>(p, n) : n;
        return quicksort<T>(p, numbers, budget, rng);
    }
    if constexpr (staged<T>) {
        ptrdiff_t bounds[T::buckets + 1];
        if (n > T::distribute_from && T::distribute(p, n, rng, bounds)) {
            // The NaNs are in the last bucket, after its numbers.
            ptrdiff_t start = bounds[T::buckets - 1], size = n - start;
            if (has_nans<T>(p + start, size))
                bounds[T::buckets] = start + split_off_nans<T>(p + start, size);
            for (int b = 0; b < T::buckets; ++b)
                quicksort<T>(p + bounds[b], bounds[b + 1] - bounds[b], budget - 1, rng);
            return;
        }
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

// A view of at most Staged<Keys>::leaf doubles, sorted as a copy in the
// stack (kept out of the caller's frame).
template <class Keys>
MOXEN_LEVEL_TARGET __attribute__((noinline)) void sort_gathered(typename Staged<Keys>::Ptr p, int64_t n,
                                                                int budget)
{
    alignas(64) double stage[Staged<Keys>::leaf];
    Staged<Keys>::gather(p, 0, n, stage);
    sort_doubles<Keys>(Keys::keys(stage), reinterpret_cast<char *>(stage), 8, n, budget);
    Staged<Keys>::scatter(p, 0, n, stage);
}

// n doubles `stride` bytes apart from data (|stride| >= 8, any alignment),
// through the level's traits Keys: an aligned dense view directly, an
// aligned reversed one as its memory (ascending in memory with NaNs last,
// reversed, is ascending in the view's order with NaNs last), a short one
// gathered into the stack, any other through the stack (staged.hpp).
template <class Keys>
MOXEN_LEVEL_TARGET void sort_view(char *data, int64_t stride, int64_t n, int budget)
{
    using View = Staged<Keys>;
    bool aligned = reinterpret_cast<std::uintptr_t>(data) % alignof(double) == 0;
    if (aligned && (stride == 8 || stride == -8)) {
        double *first = reinterpret_cast<double *>(data) - (stride < 0 ? n - 1 : 0);
        sort_doubles<Keys>(Keys::keys(first), reinterpret_cast<char *>(first), 8, n, budget);
        if (stride < 0)
            reverse<Keys>(Keys::keys(first), n);
    } else if (n <= View::leaf) {
        sort_gathered<Keys>(View::at(data, stride), n, budget);
    } else {
        sort_doubles<View>(View::at(data, stride), data, stride, n, budget);
    }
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
    if (reverse ? view_in_order<Order::descending>(data, stride, n)
                : view_in_order<Order::ascending>(data, stride, n)) {
        for (int64_t i = 0; i < n; ++i)
            positions[i] = uint32_t(i);
        return;
    }
    // Strictly in the opposite order: only one answer, the positions reversed.
    if (reverse ? view_in_order<Order::strictly_up>(data, stride, n)
                : view_in_order<Order::strictly_down>(data, stride, n)) {
        for (int64_t i = 0; i < n; ++i)
            positions[i] = uint32_t(n - 1 - i);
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

// The exported kernels of a level file (sort.hpp), from its traits for
// sort's doubles and for argsort's keys and positions.
#define MOXEN_SORT_LEVEL_KERNELS(Keys, Pairs)                                                       \
    namespace tarnik::moxen {                                                                       \
    void MOXEN_LEVEL_NAME(sort_doubles)(char *data, int64_t stride, int64_t n, int budget) noexcept \
    {                                                                                               \
        sort_view<Keys>(data, stride, n, budget);                                                   \
    }                                                                                               \
    void MOXEN_LEVEL_NAME(argsort_doubles)(const char *data, int64_t stride, int64_t n, bool reverse, \
                                           int64_t *keys, uint32_t *positions, int budget) noexcept   \
    {                                                                                               \
        argsort_doubles<Pairs>(data, stride, n, reverse, keys, positions, budget);                  \
    }                                                                                               \
    }
