// The base case: sorting networks over a matrix of registers.
// A part of the sort core, included by driver.hpp.
#pragma once

namespace tarnik::moxen {
namespace {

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
MOXEN_LEVEL_INLINE void sort_columns(typename T::Reg *r, std::index_sequence<I...>)
{
    using Net = ColumnNetwork<R>;
    (T::cmpswap(r[Net::pairs[I][0]], r[Net::pairs[I][1]]), ...);
}

template <class T, int R, int X, int L, std::size_t... I>
MOXEN_LEVEL_INLINE void flip_rows(typename T::Reg *r, std::index_sequence<I...>)
{
    (T::template flip<X, L>(r[I], r[R - 1 - I]), ...);
}

template <class T, int X, std::size_t... I>
MOXEN_LEVEL_INLINE void step_lanes(typename T::Reg *r, std::index_sequence<I...>)
{
    ((r[I] = T::template step<X>(r[I])), ...);
}

template <class T, int D, std::size_t... I>
MOXEN_LEVEL_INLINE void step_rows(typename T::Reg *r, std::index_sequence<I...>)
{
    (T::cmpswap(r[I / D * 2 * D + I % D], r[I / D * 2 * D + I % D + D]), ...);
}

template <class T, int R, int X>
MOXEN_LEVEL_INLINE void clean_lanes(typename T::Reg *r)
{
    if constexpr (X >= 1) {
        step_lanes<T, X>(r, std::make_index_sequence<R>{});
        clean_lanes<T, R, X / 2>(r);
    }
}

template <class T, int R, int D>
MOXEN_LEVEL_INLINE void clean_rows(typename T::Reg *r)
{
    if constexpr (D >= 1) {
        step_rows<T, D>(r, std::make_index_sequence<R / 2>{});
        clean_rows<T, R, D / 2>(r);
    }
}

// Merge stages m = M .. log2(N): sorted runs of R * 2^(m-1) become R * 2^m.
template <class T, int R, int M>
MOXEN_LEVEL_INLINE void merge_stages(typename T::Reg *r)
{
    if constexpr ((1 << M) <= T::N) {
        flip_rows<T, R, (1 << M) - 1, 1 << (M - 1)>(r, std::make_index_sequence<R / 2>{});
        clean_lanes<T, R, (1 << M) / 4>(r);
        clean_rows<T, R, R / 2>(r);
        merge_stages<T, R, M + 1>(r);
    }
}

MOXEN_LEVEL_INLINE ptrdiff_t clamp_count(ptrdiff_t c, ptrdiff_t most)
{
    return c < 0 ? 0 : c > most ? most : c;
}

template <class T, std::size_t... I>
MOXEN_LEVEL_INLINE void load_block(typename T::Reg *r, typename T::Ptr p, ptrdiff_t n,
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
MOXEN_LEVEL_INLINE void store_block(typename T::Reg *r, typename T::Ptr p, ptrdiff_t n,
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
MOXEN_LEVEL_INLINE void sort_block(typename T::Ptr p, ptrdiff_t n)
{
    typename T::Reg r[R];
    load_block<T>(r, p, n, std::make_index_sequence<R>{});
    sort_columns<T, R>(r, std::make_index_sequence<sizeof ColumnNetwork<R>::pairs / 2>{});
    merge_stages<T, R, 1>(r);
    store_block<T, R>(r, p, n, std::make_index_sequence<R>{});
}

template <class T, int R = T::min_rows>
MOXEN_LEVEL_INLINE void sort_leaf_rows(typename T::Ptr p, ptrdiff_t n)
{
    if constexpr (R < T::max_rows) {
        if (n > R * T::N)
            return sort_leaf_rows<T, 2 * R>(p, n);
    }
    sort_block<T, R>(p, n);
}

// n <= T::leaf.
template <class T>
MOXEN_LEVEL_TARGET __attribute__((noinline)) void sort_leaf(typename T::Ptr p, ptrdiff_t n)
{
    if (n > 1)
        sort_leaf_rows<T>(p, n);
}

}  // namespace
}  // namespace tarnik::moxen
