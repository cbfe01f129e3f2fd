// The vectorized quicksort behind sort and argsort, written once over a
// lane traits type and compiled once per vector level.
//
// Including it.  sort_portable.cpp, sort_avx2.cpp and sort_avx512.cpp each
// define SORT_TARGET (their level's target attribute, empty for portable)
// and include this file after <cstddef>, <cstdint>, <cstring> and
// <utility>.  Everything here lives in an anonymous namespace and carries
// SORT_TARGET, so every level gets its own copy compiled for its own
// instructions: no inline function is shared between levels, where the
// linker could pick the AVX-512 copy for a machine without AVX-512.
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
#ifndef SORT_TARGET
#error "define SORT_TARGET before including sort_core.hpp"
#endif

namespace tarnik::moxen {
namespace {

// Also used by the level files' traits.
#define SORT_INLINE SORT_TARGET inline __attribute__((always_inline))

// Which keys a partition sends right (the rest stay left).
enum class Split { greater, greater_equal, greater_or_nan, nan };

// ---- Keys ------------------------------------------------------------------------------

constexpr uint64_t magnitude_bits = 0x7fffffffffffffffu;

// Sign-magnitude to two's complement: the integer order of the result is
// the order of the numbers, -0 just below +0, positive NaNs above +inf and
// negative ones below -inf.
SORT_INLINE int64_t total_order(uint64_t bits)
{
    return int64_t(bits ^ (uint64_t(int64_t(bits) >> 63) & magnitude_bits));
}

// Keys of argsort: only their order matters, so every NaN gets one key
// above the numbers (and below pad) in both directions.
constexpr int64_t nan_order_key = INT64_MAX - 1;

template <bool reverse>
SORT_INLINE int64_t order_key(uint64_t bits)
{
    int64_t key = total_order(bits);
    bool nan = (bits & magnitude_bits) > 0x7ff0000000000000u;
    return nan ? nan_order_key : reverse ? ~key : key;
}

SORT_INLINE bool is_nan(double v) { return v != v; }

// ---- argsort's keys and positions ------------------------------------------------------------

// The scalar side of argsort's vector traits, the same at every level:
// integer keys and their 32-bit positions in two arrays of one length.
struct KeyPositionPairs {
    using Key = int64_t;
    static constexpr Key pad = INT64_MAX;
    struct Ptr {
        int64_t *k;
        uint32_t *i;
        SORT_INLINE Ptr operator+(ptrdiff_t d) const { return {k + d, i + d}; }
    };
    static SORT_INLINE Ptr pairs(int64_t *k, uint32_t *i) { return {k, i}; }
    struct Elem {
        int64_t key;
        uint32_t at;
    };
    static SORT_INLINE Elem get(Ptr p, ptrdiff_t i) { return {p.k[i], p.i[i]}; }
    static SORT_INLINE void set(Ptr p, ptrdiff_t i, Elem e)
    {
        p.k[i] = e.key;
        p.i[i] = e.at;
    }
    static SORT_INLINE Key key_of(Elem e) { return e.key; }
};

// ---- Pivot sampling ----------------------------------------------------------------------

// xorshift64*: deterministic, so a run is reproducible, yet no fixed
// arrangement of an input lines up with the samples.
struct Rng {
    uint64_t state;
    SORT_INLINE explicit Rng(uint64_t seed) : state(seed * 0x9e3779b97f4a7c15u | 1) {}
    SORT_INLINE uint64_t next()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545f4914f6cdd1du;
    }
    // In [0, range), near enough uniform (no 128-bit product: 32-bit
    // targets build this too).
    SORT_INLINE uint64_t below(uint64_t range)
    {
        return range >> 32 == 0 ? (next() >> 32) * range >> 32 : next() % range;
    }
};

template <class K>
SORT_INLINE void swap_up(K &a, K &b)
{
    K lo = b < a ? b : a, hi = b < a ? a : b;
    a = lo;
    b = hi;
}

template <class K>
SORT_INLINE K median3(K a, K b, K c)
{
    swap_up(a, b);
    return c < b ? (a < c ? c : a) : b;
}

template <class K, std::size_t... I>
SORT_INLINE void sort8(K *v, std::index_sequence<I...>)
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
SORT_INLINE auto rank_of(Key k)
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
SORT_INLINE typename T::Key choose_pivot_scalar(typename T::Ptr p, const ptrdiff_t *at, bool &same,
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
SORT_TARGET typename T::Key choose_pivot(typename T::Ptr p, ptrdiff_t n, Rng &rng, bool &same,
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

// ---- Base case: a sorting network over R registers of N lanes ----------------------------
//
// Element e of the block is lane e / R of register e % R (column-major).
// A network across the registers sorts every column, that is every run of R
// consecutive elements; log2(N) bitonic merge stages then double the sorted
// runs up to the whole block.  A merge stage compares e with e ^ (2s - 1)
// (registers r and R-1-r, lanes reversed within groups: `flip`), then
// cleans with distances s/2 ... 1: distances of R or more are lanes of one
// register (`step`), smaller ones are registers (cmpswap).  The block is
// transposed on the way out.  Missing elements are padded with T::pad.

template <int R>
struct ColumnNetwork;

template <>
struct ColumnNetwork<4> {
    static constexpr unsigned char pairs[][2] = {{0, 1}, {2, 3}, {0, 2}, {1, 3}, {1, 2}};
};

template <>
struct ColumnNetwork<8> {
    static constexpr unsigned char pairs[][2] = {
        {0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}, {0, 1}, {2, 3},
        {4, 5}, {6, 7}, {2, 4}, {3, 5}, {1, 4}, {3, 6}, {1, 2}, {3, 4}, {5, 6}};
};

// Green's network: 60 comparators in 10 layers.
template <>
struct ColumnNetwork<16> {
    static constexpr unsigned char pairs[][2] = {
        {0, 13}, {1, 12}, {2, 15}, {3, 14}, {4, 8},   {5, 6},   {7, 11},  {9, 10},
        {0, 5},  {1, 7},  {2, 9},  {3, 4},  {6, 13},  {8, 14},  {10, 15}, {11, 12},
        {0, 1},  {2, 3},  {4, 5},  {6, 8},  {7, 9},   {10, 11}, {12, 13}, {14, 15},
        {0, 2},  {1, 3},  {4, 10}, {5, 11}, {6, 7},   {8, 9},   {12, 14}, {13, 15},
        {1, 2},  {3, 12}, {4, 6},  {5, 7},  {8, 10},  {9, 11},  {13, 14}, {1, 4},
        {2, 6},  {5, 8},  {7, 10}, {9, 13}, {11, 14}, {2, 4},   {3, 6},   {9, 12},
        {11, 13}, {3, 5}, {6, 8},  {7, 9},  {10, 12}, {3, 4},   {5, 6},   {7, 8},
        {9, 10}, {11, 12}, {6, 7}, {8, 9}};
};

// Batcher's odd-even merge sort: 191 comparators (checked on all 2**32
// inputs of zeros and ones).
template <>
struct ColumnNetwork<32> {
    static constexpr unsigned char pairs[][2] = {
        {0, 1}, {2, 3}, {0, 2}, {1, 3}, {1, 2}, {4, 5}, {6, 7}, {4, 6}, {5, 7}, {5, 6},
        {0, 4}, {2, 6}, {2, 4}, {1, 5}, {3, 7}, {3, 5}, {1, 2}, {3, 4}, {5, 6}, {8, 9},
        {10, 11}, {8, 10}, {9, 11}, {9, 10}, {12, 13}, {14, 15}, {12, 14}, {13, 15}, {13, 14}, {8, 12},
        {10, 14}, {10, 12}, {9, 13}, {11, 15}, {11, 13}, {9, 10}, {11, 12}, {13, 14}, {0, 8}, {4, 12},
        {4, 8}, {2, 10}, {6, 14}, {6, 10}, {2, 4}, {6, 8}, {10, 12}, {1, 9}, {5, 13}, {5, 9},
        {3, 11}, {7, 15}, {7, 11}, {3, 5}, {7, 9}, {11, 13}, {1, 2}, {3, 4}, {5, 6}, {7, 8},
        {9, 10}, {11, 12}, {13, 14}, {16, 17}, {18, 19}, {16, 18}, {17, 19}, {17, 18}, {20, 21}, {22, 23},
        {20, 22}, {21, 23}, {21, 22}, {16, 20}, {18, 22}, {18, 20}, {17, 21}, {19, 23}, {19, 21}, {17, 18},
        {19, 20}, {21, 22}, {24, 25}, {26, 27}, {24, 26}, {25, 27}, {25, 26}, {28, 29}, {30, 31}, {28, 30},
        {29, 31}, {29, 30}, {24, 28}, {26, 30}, {26, 28}, {25, 29}, {27, 31}, {27, 29}, {25, 26}, {27, 28},
        {29, 30}, {16, 24}, {20, 28}, {20, 24}, {18, 26}, {22, 30}, {22, 26}, {18, 20}, {22, 24}, {26, 28},
        {17, 25}, {21, 29}, {21, 25}, {19, 27}, {23, 31}, {23, 27}, {19, 21}, {23, 25}, {27, 29}, {17, 18},
        {19, 20}, {21, 22}, {23, 24}, {25, 26}, {27, 28}, {29, 30}, {0, 16}, {8, 24}, {8, 16}, {4, 20},
        {12, 28}, {12, 20}, {4, 8}, {12, 16}, {20, 24}, {2, 18}, {10, 26}, {10, 18}, {6, 22}, {14, 30},
        {14, 22}, {6, 10}, {14, 18}, {22, 26}, {2, 4}, {6, 8}, {10, 12}, {14, 16}, {18, 20}, {22, 24},
        {26, 28}, {1, 17}, {9, 25}, {9, 17}, {5, 21}, {13, 29}, {13, 21}, {5, 9}, {13, 17}, {21, 25},
        {3, 19}, {11, 27}, {11, 19}, {7, 23}, {15, 31}, {15, 23}, {7, 11}, {15, 19}, {23, 27}, {3, 5},
        {7, 9}, {11, 13}, {15, 17}, {19, 21}, {23, 25}, {27, 29}, {1, 2}, {3, 4}, {5, 6}, {7, 8},
        {9, 10}, {11, 12}, {13, 14}, {15, 16}, {17, 18}, {19, 20}, {21, 22}, {23, 24}, {25, 26}, {27, 28},
        {29, 30}};
};

template <class T, int R, std::size_t... I>
SORT_INLINE void sort_columns(typename T::Reg *r, std::index_sequence<I...>)
{
    using Net = ColumnNetwork<R>;
    (T::cmpswap(r[Net::pairs[I][0]], r[Net::pairs[I][1]]), ...);
}

template <class T, int R, int X, int L, std::size_t... I>
SORT_INLINE void flip_rows(typename T::Reg *r, std::index_sequence<I...>)
{
    (T::template flip<X, L>(r[I], r[R - 1 - I]), ...);
}

template <class T, int X, std::size_t... I>
SORT_INLINE void step_lanes(typename T::Reg *r, std::index_sequence<I...>)
{
    ((r[I] = T::template step<X>(r[I])), ...);
}

template <class T, int D, std::size_t... I>
SORT_INLINE void step_rows(typename T::Reg *r, std::index_sequence<I...>)
{
    (T::cmpswap(r[I / D * 2 * D + I % D], r[I / D * 2 * D + I % D + D]), ...);
}

template <class T, int R, int X>
SORT_INLINE void clean_lanes(typename T::Reg *r)
{
    if constexpr (X >= 1) {
        step_lanes<T, X>(r, std::make_index_sequence<R>{});
        clean_lanes<T, R, X / 2>(r);
    }
}

template <class T, int R, int D>
SORT_INLINE void clean_rows(typename T::Reg *r)
{
    if constexpr (D >= 1) {
        step_rows<T, D>(r, std::make_index_sequence<R / 2>{});
        clean_rows<T, R, D / 2>(r);
    }
}

// Merge stages m = M .. log2(N): sorted runs of R * 2^(m-1) become R * 2^m.
template <class T, int R, int M>
SORT_INLINE void merge_stages(typename T::Reg *r)
{
    if constexpr ((1 << M) <= T::N) {
        flip_rows<T, R, (1 << M) - 1, 1 << (M - 1)>(r, std::make_index_sequence<R / 2>{});
        clean_lanes<T, R, (1 << M) / 4>(r);
        clean_rows<T, R, R / 2>(r);
        merge_stages<T, R, M + 1>(r);
    }
}

SORT_INLINE ptrdiff_t clamp_count(ptrdiff_t c, ptrdiff_t most)
{
    return c < 0 ? 0 : c > most ? most : c;
}

template <class T, std::size_t... I>
SORT_INLINE void load_block(typename T::Reg *r, typename T::Ptr p, ptrdiff_t n,
                            std::index_sequence<I...>)
{
    constexpr ptrdiff_t N = T::N;
    ((r[I] = T::load_part(p, ptrdiff_t(I) * N, clamp_count(n - ptrdiff_t(I) * N, N))), ...);
}

// After the transpose of N x N block b, register bN + l holds memory row
// l * (R / N) + b.
template <ptrdiff_t N, ptrdiff_t q>
constexpr ptrdiff_t block_row(std::size_t i)
{
    return ptrdiff_t(i % N) * q + ptrdiff_t(i / N);
}

template <class T, int R, std::size_t... I>
SORT_INLINE void store_block(typename T::Reg *r, typename T::Ptr p, ptrdiff_t n,
                             std::index_sequence<I...>)
{
    constexpr ptrdiff_t N = T::N, q = R / T::N;
    if constexpr (N > 1)
        for (int b = 0; b < int(q); ++b)
            T::transpose(r + b * N);
    constexpr auto row = [](std::size_t i) { return block_row<N, q>(i) * N; };
    ((T::store_part(p, row(I), r[I], clamp_count(n - row(I), N))), ...);
}

template <class T, int R>
SORT_INLINE void sort_block(typename T::Ptr p, ptrdiff_t n)
{
    typename T::Reg r[R];
    load_block<T>(r, p, n, std::make_index_sequence<R>{});
    sort_columns<T, R>(r, std::make_index_sequence<sizeof ColumnNetwork<R>::pairs / 2>{});
    merge_stages<T, R, 1>(r);
    store_block<T, R>(r, p, n, std::make_index_sequence<R>{});
}

template <class T, int R = T::min_rows>
SORT_INLINE void sort_leaf_rows(typename T::Ptr p, ptrdiff_t n)
{
    if constexpr (R < T::max_rows) {
        if (n > R * T::N)
            return sort_leaf_rows<T, 2 * R>(p, n);
    }
    sort_block<T, R>(p, n);
}

// n <= T::leaf.
template <class T>
SORT_TARGET __attribute__((noinline)) void sort_leaf(typename T::Ptr p, ptrdiff_t n)
{
    if (n > 1)
        sort_leaf_rows<T>(p, n);
}

// ---- Partition -----------------------------------------------------------------------------
//
// Splits [0, n) into the keys that stay left, returned as [0, m), and the
// rest (Split).  Reads registers alternately from the end with less free
// room and writes each register's left keys at the left write position and
// its right keys at the right one.  unroll registers from each end are held
// back at the start, which leaves room for every write; they are written
// last, into the gap that remains.  n >= 2 * unroll * N.  With
// Split::greater_or_nan, `nans` tells whether a NaN was seen.

constexpr ptrdiff_t prefetch_distance = 512;

template <class T, Split split>
SORT_INLINE bool goes_right(typename T::Key key, typename T::Key pivot)
{
    if constexpr (split == Split::greater)
        return key > pivot;
    else if constexpr (split == Split::greater_equal)
        return key >= pivot;
    else if constexpr (split == Split::greater_or_nan)
        return !(key <= pivot);
    else
        return key != key;
}

template <class T, Split split>
SORT_TARGET ptrdiff_t partition(typename T::Ptr p, ptrdiff_t n, typename T::Key pivot,
                                bool *nans = nullptr)
{
    constexpr ptrdiff_t N = T::N, U = T::unroll;
    constexpr bool watch = split == Split::greater_or_nan;
    using Part = typename T::Part;
    auto kp = T::broadcast(pivot);
    bool seen = false;
    Part held[2 * U];
    for (ptrdiff_t u = 0; u < U; ++u) {
        held[u] = T::part_load(p, u * N);
        held[U + u] = T::part_load(p, n - (U - u) * N);
    }
    ptrdiff_t read_l = U * N, read_r = n - U * N, wl = 0, wr = n;
    // Keys that do not fill a register, one at a time.
    for (ptrdiff_t rest = (read_r - read_l) % N; rest > 0; --rest, ++read_l) {
        typename T::Elem e = T::get(p, read_l);
        bool right = goes_right<T, split>(T::key_of(e), pivot);
        if constexpr (watch)
            seen |= is_nan(T::key_of(e));
        T::set(p, wl, e);
        T::set(p, wr - 1, e);
        wl += !right;
        wr -= right;
    }
    while (read_r - read_l >= U * N) {
        bool left = read_l - wl <= wr - read_r;
        ptrdiff_t at = left ? read_l : read_r - U * N;
        read_l += left ? U * N : 0;
        read_r -= left ? 0 : U * N;
        // The side to read next depends on the counts just written, so
        // every load waits for the one before: fetch both fronts early.
        if (read_r - read_l >= 2 * prefetch_distance)
            for (ptrdiff_t line = 0; line < U * N; line += 8) {
                T::prefetch(p, read_l + prefetch_distance + line);
                T::prefetch(p, read_r - prefetch_distance - U * N + line);
            }
        // All loaded before any is written: the writes may reach them.
        Part v[U];
        for (ptrdiff_t u = 0; u < U; ++u)
            v[u] = T::part_load(p, at + u * N);
        for (ptrdiff_t u = 0; u < U; ++u) {
            if constexpr (watch)
                seen |= T::part_nans(v[u]);
            T::template part_step<split>(v[u], kp, p, wl, wr);
        }
    }
    while (read_r > read_l) {
        bool left = read_l - wl <= wr - read_r;
        ptrdiff_t at = left ? read_l : read_r - N;
        read_l += left ? N : 0;
        read_r -= left ? 0 : N;
        Part v = T::part_load(p, at);
        if constexpr (watch)
            seen |= T::part_nans(v);
        T::template part_step<split>(v, kp, p, wl, wr);
    }
    for (ptrdiff_t u = 0; u < 2 * U; ++u) {
        if constexpr (watch)
            seen |= T::part_nans(held[u]);
        T::template part_step<split>(held[u], kp, p, wl, wr);
    }
    if constexpr (watch)
        *nans = seen;
    return wl;
}

// NaNs to the end; returns the number of numbers.  Rare, so small ranges
// take the plain loop.
template <class T>
SORT_TARGET __attribute__((noinline)) ptrdiff_t split_off_nans(typename T::Ptr p, ptrdiff_t n)
{
    if (n >= 2 * T::unroll * T::N)
        return partition<T, Split::nan>(p, n, typename T::Key{});
    ptrdiff_t end = n;
    for (ptrdiff_t i = 0; i < end;) {
        typename T::Elem e = T::get(p, i);
        if (!is_nan(T::key_of(e))) {
            ++i;
        } else {
            --end;
            T::set(p, i, T::get(p, end));
            T::set(p, end, e);
        }
    }
    return end;
}

// ---- Whole passes ----------------------------------------------------------------------------

template <class T>
SORT_TARGET bool has_nans(typename T::Ptr p, ptrdiff_t n)
{
    constexpr ptrdiff_t N = T::N;
    ptrdiff_t i = 0;
    bool any = false;
    for (; i + N <= n; i += N)
        any |= T::part_nans(T::part_load(p, i));
    for (; i < n; ++i)
        any |= is_nan(T::key_of(T::get(p, i)));
    return any;
}

template <class T>
SORT_TARGET bool all_equal(typename T::Ptr p, ptrdiff_t n, typename T::Key pivot)
{
    constexpr ptrdiff_t N = T::N;
    auto kp = T::broadcast(pivot);
    ptrdiff_t i = 0;
    for (; i + N <= n; i += N)
        if (!T::part_equal(T::part_load(p, i), kp))
            return false;
    for (; i < n; ++i)
        if (!(T::key_of(T::get(p, i)) == pivot))
            return false;
    return true;
}

template <class T>
SORT_INLINE void sift_down(typename T::Ptr p, ptrdiff_t root, ptrdiff_t stop)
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
SORT_TARGET __attribute__((noinline)) void heap_sort(typename T::Ptr p, ptrdiff_t n)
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
SORT_TARGET void quicksort(typename T::Ptr p, ptrdiff_t n, int budget, Rng &rng)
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
SORT_INLINE bool each_pair_ok(ptrdiff_t n, Bad bad)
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
SORT_TARGET bool doubles_in_order(const char *data, int64_t stride, ptrdiff_t n)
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
SORT_TARGET void sort_doubles(double *x, int64_t n, int budget)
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
SORT_TARGET void build_keys(const char *data, int64_t stride, int64_t n, int64_t *keys,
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
SORT_TARGET void argsort_doubles(const char *data, int64_t stride, int64_t n, bool reverse,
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
