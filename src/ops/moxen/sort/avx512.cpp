// The sorting kernels with AVX-512: eight 64-bit keys per register.  The
// partition permutes a register's left keys to its front and its right keys
// to its back by a table indexed with the comparison mask and stores the
// whole register at both ends.
//
// sort's compare-exchange is vrangepd, whose minimum and maximum return
// their operands unchanged and order -0 below +0 (vminpd/vmaxpd return the
// second operand for equal zeros and would duplicate one).  It runs on two
// ports where vpminsq and every shuffle share one.  argsort's keys are
// integers: a compare and masked blends move each key with its position.
#define MOXEN_LEVEL avx512
#include "levels/level.hpp"
#include "sort/sort.hpp"

#if MOXEN_HAVE_X86_LEVELS
// gcc 12's AVX-512 intrinsics pass an uninitialised vector as the unused
// merge source and then warn about it when they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "sort/driver.hpp"

namespace tarnik::moxen {
namespace {

MOXEN_LEVEL_INLINE __mmask8 first_lanes(ptrdiff_t count)
{
    return __mmask8(_bzhi_u32(0xff, unsigned(count < 0 ? 0 : count)));
}

// The lanes whose bit L is set.
template <int L>
constexpr __mmask8 high_lanes()
{
    unsigned m = 0;
    for (int l = 0; l < 8; ++l)
        m |= (l & L) ? 1u << l : 0u;
    return __mmask8(m);
}

// Lane l gets lane l ^ X.
template <int X>
MOXEN_LEVEL_INLINE __m512i xor_lanes(__m512i v)
{
    if constexpr (X == 1)
        return _mm512_shuffle_epi32(v, _MM_PERM_BADC);
    else
        return _mm512_permutexvar_epi64(
            _mm512_setr_epi64(0 ^ X, 1 ^ X, 2 ^ X, 3 ^ X, 4 ^ X, 5 ^ X, 6 ^ X, 7 ^ X), v);
}

template <int X>
MOXEN_LEVEL_INLINE __m512d xor_lanes(__m512d v)
{
    return _mm512_castsi512_pd(xor_lanes<X>(_mm512_castpd_si512(v)));
}

MOXEN_LEVEL_INLINE void transpose8(__m512i *r)
{
    for (int i = 0; i < 4; ++i) {
        __m512i a = r[i], b = r[i + 4];
        r[i] = _mm512_shuffle_i64x2(a, b, 0x44);
        r[i + 4] = _mm512_shuffle_i64x2(a, b, 0xee);
    }
    const __m512i low = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13),
                  high = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
    for (int i : {0, 1, 4, 5}) {
        __m512i a = r[i], b = r[i + 2];
        r[i] = _mm512_permutex2var_epi64(a, low, b);
        r[i + 2] = _mm512_permutex2var_epi64(a, high, b);
    }
    for (int i = 0; i < 8; i += 2) {
        __m512i a = r[i], b = r[i + 1];
        r[i] = _mm512_unpacklo_epi64(a, b);
        r[i + 1] = _mm512_unpackhi_epi64(a, b);
    }
}

// Row m: the lanes whose bit is clear in m, then those whose bit is set,
// each in order.  One permutation puts a register's left keys in front and
// its right keys behind, so it is stored whole at both ends (two
// compresses would cost twice the shuffle port).
struct PartitionTable {
    alignas(64) uint8_t lanes[256][8];
};

constexpr PartitionTable make_partition_table()
{
    PartitionTable t{};
    for (int m = 0; m < 256; ++m) {
        int j = 0;
        for (int side = 0; side < 2; ++side)
            for (int lane = 0; lane < 8; ++lane)
                if (((m >> lane) & 1) == side)
                    t.lanes[m][j++] = uint8_t(lane);
    }
    return t;
}

constexpr PartitionTable partition_table = make_partition_table();

MOXEN_LEVEL_INLINE __m128i partition_lanes(__mmask8 right)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(partition_table.lanes[right]));
}

// vrangepd selections: minimum and maximum, sign from the comparison.
constexpr int range_min = 4, range_max = 5;

MOXEN_LEVEL_INLINE __m512d min_pd(__m512d a, __m512d b) { return _mm512_range_pd(a, b, range_min); }
MOXEN_LEVEL_INLINE __m512d max_pd(__m512d a, __m512d b) { return _mm512_range_pd(a, b, range_max); }

// The doubles of sort, without NaNs past the first partition.
struct Avx512Keys {
    static constexpr int N = 8, unroll = 8, min_rows = 8, max_rows = 32, leaf = 256;
    using Key = double;
    static constexpr Key pad = __builtin_inf();
    struct Ptr {
        double *k;
        MOXEN_LEVEL_INLINE Ptr operator+(ptrdiff_t i) const { return {k + i}; }
    };
    static MOXEN_LEVEL_INLINE Ptr keys(double *x) { return {x}; }
    using Elem = double;
    using Reg = __m512d;
    using Part = __m512d;

    static MOXEN_LEVEL_INLINE Elem get(Ptr p, ptrdiff_t i) { return p.k[i]; }
    static MOXEN_LEVEL_INLINE void set(Ptr p, ptrdiff_t i, Elem e) { p.k[i] = e; }
    static MOXEN_LEVEL_INLINE Key key_of(Elem e) { return e; }

    static MOXEN_LEVEL_INLINE Reg load_part(Ptr p, ptrdiff_t i, ptrdiff_t count)
    {
        return _mm512_mask_loadu_pd(_mm512_set1_pd(pad), first_lanes(count), p.k + i);
    }
    static MOXEN_LEVEL_INLINE void store_part(Ptr p, ptrdiff_t i, Reg v, ptrdiff_t count)
    {
        _mm512_mask_storeu_pd(p.k + i, first_lanes(count), v);
    }
    static MOXEN_LEVEL_INLINE void cmpswap(Reg &a, Reg &b)
    {
        __m512d lo = min_pd(a, b), hi = max_pd(a, b);
        a = lo;
        b = hi;
    }
    template <int X, int L = X>
    static MOXEN_LEVEL_INLINE Reg step(Reg a)
    {
        __m512d b = xor_lanes<X>(a);
        return _mm512_mask_range_pd(min_pd(a, b), high_lanes<L>(), a, b, range_max);
    }
    template <int X, int L>
    static MOXEN_LEVEL_INLINE void flip(Reg &a, Reg &b)
    {
        __m512d c = xor_lanes<X>(b), lo = min_pd(a, c), hi = max_pd(a, c);
        a = _mm512_mask_blend_pd(high_lanes<L>(), lo, hi);
        b = xor_lanes<X>(_mm512_mask_blend_pd(high_lanes<L>(), hi, lo));
    }
    static MOXEN_LEVEL_INLINE void transpose(Reg *r)
    {
        __m512i w[8];
        for (int i = 0; i < 8; ++i)
            w[i] = _mm512_castpd_si512(r[i]);
        transpose8(w);
        for (int i = 0; i < 8; ++i)
            r[i] = _mm512_castsi512_pd(w[i]);
    }

    static MOXEN_LEVEL_INLINE void prefetch(Ptr p, ptrdiff_t i) { __builtin_prefetch(p.k + i); }

    // The distribution of strided views (staged.hpp): eight keys from
    // `from`, `stride` bytes apart, to key[0..8), and their buckets in a
    // search tree of 31 splitters, at[1..32), one level after another.
    static MOXEN_LEVEL_INLINE void tree_buckets(const double *at, const char *from, int64_t stride, double *key,
                                                int *bucket)
    {
        __m512i offsets = _mm512_mullo_epi64(_mm512_set1_epi64(stride), _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7));
        __m512d k = _mm512_i64gather_pd(offsets, from, 1);
        _mm512_storeu_pd(key, k);
        __m512i j = _mm512_set1_epi64(1), one = j;
        for (int half = 0; half < 2; ++half) {
            // Nodes 0..15 (levels 0 to 3), then 16..31 (level 4): the low
            // four bits of j pick the node.
            __m512d lo = _mm512_loadu_pd(at + 16 * half), hi = _mm512_loadu_pd(at + 16 * half + 8);
            for (int level = 0; level < (half == 0 ? 4 : 1); ++level) {
                __mmask8 right = _mm512_cmp_pd_mask(k, _mm512_permutex2var_pd(lo, j, hi), _CMP_NLE_UQ);
                j = _mm512_add_epi64(j, j);
                j = _mm512_mask_add_epi64(j, right, j, one);
            }
        }
        j = _mm512_sub_epi64(j, _mm512_set1_epi64(32));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(bucket), _mm512_cvtepi64_epi32(j));
    }
    static MOXEN_LEVEL_INLINE __m512d broadcast(Key key) { return _mm512_set1_pd(key); }
    static MOXEN_LEVEL_INLINE Part part_load(Ptr p, ptrdiff_t i) { return _mm512_loadu_pd(p.k + i); }
    static MOXEN_LEVEL_INLINE bool part_equal(Part v, __m512d key)
    {
        return _mm512_cmp_pd_mask(v, key, _CMP_NEQ_UQ) == 0;
    }
    static MOXEN_LEVEL_INLINE bool part_nans(Part v) { return _mm512_cmp_pd_mask(v, v, _CMP_UNORD_Q) != 0; }
    static MOXEN_LEVEL_INLINE __m512d keys_of(Part v) { return v; }
    static MOXEN_LEVEL_INLINE Key median_of(__m512d a, __m512d b, __m512d c, bool &same, bool &top)
    {
        __m512d med = max_pd(min_pd(a, b), min_pd(max_pd(a, b), c));
        __m512d first = _mm512_permutexvar_pd(_mm512_setzero_si512(), a);
        same = (_mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ) & _mm512_cmp_pd_mask(a, c, _CMP_EQ_OQ) &
                _mm512_cmp_pd_mask(a, first, _CMP_EQ_OQ)) == 0xff;
        med = step<1>(med);
        med = step<3, 2>(med);
        med = step<1>(med);
        med = step<7, 4>(med);
        med = step<2>(med);
        med = step<1>(med);
        alignas(64) double lanes[8];
        _mm512_store_pd(lanes, med);
        top = lanes[4] == lanes[7];
        return lanes[4];
    }
    template <Split split>
    static MOXEN_LEVEL_INLINE __mmask8 right_lanes(__m512d v, __m512d pivot)
    {
        if constexpr (split == Split::greater)
            return _mm512_cmp_pd_mask(v, pivot, _CMP_GT_OQ);
        else if constexpr (split == Split::greater_equal)
            return _mm512_cmp_pd_mask(v, pivot, _CMP_GE_OQ);
        else if constexpr (split == Split::greater_or_nan)
            return _mm512_cmp_pd_mask(v, pivot, _CMP_NLE_UQ);
        else
            return _mm512_cmp_pd_mask(v, v, _CMP_UNORD_Q);
    }
    template <Split split>
    static MOXEN_LEVEL_INLINE void part_step(Part v, __m512d pivot, Ptr p, ptrdiff_t &wl, ptrdiff_t &wr)
    {
        __mmask8 right = right_lanes<split>(v, pivot);
        int count = __builtin_popcount(unsigned(right));
        __m512d w = _mm512_permutexvar_pd(_mm512_cvtepu8_epi64(partition_lanes(right)), v);
        _mm512_storeu_pd(p.k + wl, w);
        _mm512_storeu_pd(p.k + wr - 8, w);
        wl += 8 - count;
        wr -= count;
    }
};

// argsort's integer keys with 32-bit positions.  In the network the
// positions ride in 64-bit lanes beside their keys; in the partition they
// stay 32-bit.
struct Avx512Pairs : KeyPositionPairs {
    static constexpr int N = 8, unroll = 4, min_rows = 8, max_rows = 16, leaf = 128;
    struct Reg {
        __m512i k, p;
    };
    struct Part {
        __m512i k;
        __m256i p;
    };

    static MOXEN_LEVEL_INLINE Reg load_part(Ptr p, ptrdiff_t i, ptrdiff_t count)
    {
        __mmask8 m = first_lanes(count);
        return {_mm512_mask_loadu_epi64(_mm512_set1_epi64(pad), m, p.k + i),
                _mm512_cvtepu32_epi64(_mm256_maskz_loadu_epi32(m, p.i + i))};
    }
    static MOXEN_LEVEL_INLINE void store_part(Ptr p, ptrdiff_t i, Reg v, ptrdiff_t count)
    {
        __mmask8 m = first_lanes(count);
        _mm512_mask_storeu_epi64(p.k + i, m, v.k);
        _mm256_mask_storeu_epi32(p.i + i, m, _mm512_cvtepi64_epi32(v.p));
    }
    static MOXEN_LEVEL_INLINE Reg take(__mmask8 m, Reg a, Reg b)
    {
        return {_mm512_mask_blend_epi64(m, a.k, b.k), _mm512_mask_blend_epi64(m, a.p, b.p)};
    }
    static MOXEN_LEVEL_INLINE void cmpswap(Reg &a, Reg &b)
    {
        __mmask8 m = _mm512_cmpgt_epi64_mask(a.k, b.k);
        Reg lo = take(m, a, b), hi = take(m, b, a);
        a = lo;
        b = hi;
    }
    // Each pair swaps on one comparison seen from both of its lanes, so
    // equal keys never lose a position.
    template <int X, int L = X>
    static MOXEN_LEVEL_INLINE Reg step(Reg a)
    {
        Reg b{xor_lanes<X>(a.k), xor_lanes<X>(a.p)};
        constexpr __mmask8 high = high_lanes<L>();
        __mmask8 m = _mm512_mask_cmpgt_epi64_mask(__mmask8(~high), a.k, b.k) |
                     _mm512_mask_cmpgt_epi64_mask(high, b.k, a.k);
        return take(m, a, b);
    }
    template <int X, int L>
    static MOXEN_LEVEL_INLINE void flip(Reg &a, Reg &b)
    {
        Reg c{xor_lanes<X>(b.k), xor_lanes<X>(b.p)};
        constexpr __mmask8 high = high_lanes<L>();
        __mmask8 m = _mm512_mask_cmpgt_epi64_mask(__mmask8(~high), a.k, c.k) |
                     _mm512_mask_cmpgt_epi64_mask(high, c.k, a.k);
        Reg a2 = take(m, a, c), c2 = take(m, c, a);
        a = a2;
        b = {xor_lanes<X>(c2.k), xor_lanes<X>(c2.p)};
    }
    static MOXEN_LEVEL_INLINE void transpose(Reg *r)
    {
        __m512i k[8], p[8];
        for (int i = 0; i < 8; ++i) {
            k[i] = r[i].k;
            p[i] = r[i].p;
        }
        transpose8(k);
        transpose8(p);
        for (int i = 0; i < 8; ++i)
            r[i] = {k[i], p[i]};
    }

    static MOXEN_LEVEL_INLINE __m512i broadcast(Key key) { return _mm512_set1_epi64(key); }
    static MOXEN_LEVEL_INLINE Part part_load(Ptr p, ptrdiff_t i)
    {
        return {_mm512_loadu_si512(p.k + i),
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p.i + i))};
    }
    static MOXEN_LEVEL_INLINE bool part_equal(Part v, __m512i key)
    {
        return _mm512_cmpneq_epi64_mask(v.k, key) == 0;
    }
    static MOXEN_LEVEL_INLINE __m512i keys_of(Part v) { return v.k; }
    static MOXEN_LEVEL_INLINE Key median_of(__m512i a, __m512i b, __m512i c, bool &same, bool &top)
    {
        __m512i med =
            _mm512_max_epi64(_mm512_min_epi64(a, b), _mm512_min_epi64(_mm512_max_epi64(a, b), c));
        __m512i first = _mm512_permutexvar_epi64(_mm512_setzero_si512(), a);
        same = (_mm512_cmpeq_epi64_mask(a, b) & _mm512_cmpeq_epi64_mask(a, c) &
                _mm512_cmpeq_epi64_mask(a, first)) == 0xff;
        alignas(64) int64_t lanes[8];
        _mm512_store_si512(lanes, med);
        sort8(lanes, std::make_index_sequence<19>{});
        top = lanes[4] == lanes[7];
        return lanes[4];
    }
    template <Split split>
    static MOXEN_LEVEL_INLINE void part_step(Part v, __m512i pivot, Ptr p, ptrdiff_t &wl, ptrdiff_t &wr)
    {
        static_assert(split == Split::greater || split == Split::greater_equal);
        __mmask8 right = split == Split::greater ? _mm512_cmpgt_epi64_mask(v.k, pivot)
                                                 : _mm512_cmpge_epi64_mask(v.k, pivot);
        int count = __builtin_popcount(unsigned(right));
        __m128i lanes = partition_lanes(right);
        __m512i k = _mm512_permutexvar_epi64(_mm512_cvtepu8_epi64(lanes), v.k);
        __m256i at = _mm256_permutexvar_epi32(_mm256_cvtepu8_epi32(lanes), v.p);
        _mm512_storeu_si512(p.k + wl, k);
        _mm512_storeu_si512(p.k + wr - 8, k);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p.i + wl), at);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p.i + wr - 8), at);
        wl += 8 - count;
        wr -= count;
    }
};

}  // namespace
}  // namespace tarnik::moxen

MOXEN_SORT_LEVEL_KERNELS(Avx512Keys, Avx512Pairs)
#endif
