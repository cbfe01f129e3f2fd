// The sorting kernels with AVX2: four 64-bit keys per register.  AVX2 has no
// compress, so the partition permutes a register's left keys to its front
// and its right keys to its back by a table indexed with the comparison
// mask, and stores the whole register at both ends.  sort's doubles are
// compare-exchanged with vminpd/vmaxpd, argsort's integer keys with a
// compare and masked swaps that move each key with its position (AVX2 has
// no 64-bit integer minimum).
#define MOXEN_LEVEL avx2
#include "levels/level.hpp"
#include "sort/sort.hpp"

#if MOXEN_HAVE_X86_LEVELS
#include <immintrin.h>

#include "sort/driver.hpp"

namespace tarnik::moxen {
namespace {

// Row m: the lanes whose bit is clear in m, then those whose bit is set,
// each in order; as 32-bit lane pairs for the keys, as lanes for 32-bit
// positions.
struct PartitionTables {
    alignas(32) int32_t keys[16][8];
    alignas(16) int32_t positions[16][4];
};

constexpr PartitionTables make_partition_tables()
{
    PartitionTables t{};
    for (int m = 0; m < 16; ++m) {
        int j = 0;
        for (int side = 0; side < 2; ++side)
            for (int lane = 0; lane < 4; ++lane)
                if (((m >> lane) & 1) == side) {
                    t.keys[m][2 * j] = 2 * lane;
                    t.keys[m][2 * j + 1] = 2 * lane + 1;
                    t.positions[m][j] = lane;
                    ++j;
                }
    }
    return t;
}

constexpr PartitionTables partition_tables = make_partition_tables();

MOXEN_LEVEL_INLINE __m256i lanes_below(ptrdiff_t count)
{
    return _mm256_cmpgt_epi64(_mm256_set1_epi64x(count), _mm256_setr_epi64x(0, 1, 2, 3));
}

MOXEN_LEVEL_INLINE __m128i lanes_below_32(ptrdiff_t count)
{
    return _mm_cmpgt_epi32(_mm_set1_epi32(int(count)), _mm_setr_epi32(0, 1, 2, 3));
}

// Lane l gets lane l ^ X.
template <int X>
MOXEN_LEVEL_INLINE __m256i xor_lanes(__m256i v)
{
    static_assert(X == 1 || X == 2 || X == 3);
    if constexpr (X == 1)
        return _mm256_shuffle_epi32(v, 0x4e);
    else if constexpr (X == 2)
        return _mm256_permute4x64_epi64(v, 0x4e);
    else
        return _mm256_permute4x64_epi64(v, 0x1b);
}

// Lanes whose bit L is clear from a, the others from b.
template <int L>
MOXEN_LEVEL_INLINE __m256i blend_high(__m256i a, __m256i b)
{
    static_assert(L == 1 || L == 2);
    return _mm256_blend_epi32(a, b, L == 1 ? 0xcc : 0xf0);
}

// Lanes of b where mask is set, of a elsewhere.  Three simple operations
// run on more ports than vpblendvb, which is three micro-ops on recent
// Intel cores.
MOXEN_LEVEL_INLINE __m256i select(__m256i mask, __m256i a, __m256i b)
{
    return _mm256_xor_si256(a, _mm256_and_si256(mask, _mm256_xor_si256(a, b)));
}

MOXEN_LEVEL_INLINE void transpose4(__m256i *r)
{
    for (int i = 0; i < 2; ++i) {
        __m256i a = r[i], b = r[i + 2];
        r[i] = _mm256_permute2x128_si256(a, b, 0x20);
        r[i + 2] = _mm256_permute2x128_si256(a, b, 0x31);
    }
    for (int i = 0; i < 4; i += 2) {
        __m256i a = r[i], b = r[i + 1];
        r[i] = _mm256_unpacklo_epi64(a, b);
        r[i + 1] = _mm256_unpackhi_epi64(a, b);
    }
}

MOXEN_LEVEL_INLINE __m256i partition_keys(__m256i v, int right)
{
    return _mm256_permutevar8x32_epi32(
        v, _mm256_load_si256(reinterpret_cast<const __m256i *>(partition_tables.keys[right])));
}

template <int X>
MOXEN_LEVEL_INLINE __m256d xor_lanes(__m256d v)
{
    return _mm256_castsi256_pd(xor_lanes<X>(_mm256_castpd_si256(v)));
}

template <int L>
MOXEN_LEVEL_INLINE __m256d blend_high(__m256d a, __m256d b)
{
    static_assert(L == 1 || L == 2);
    return _mm256_blend_pd(a, b, L == 1 ? 0xa : 0xc);
}

// The doubles of sort, without NaNs past the first partition.
// vminpd(a, b) is a < b ? a : b and vmaxpd(b, a) is a < b ? b : a: one
// comparison decides both, so the pair is swapped or kept whole, bits and
// all (-0 and +0, which compare equal, are never made one).  They run on two
// ports where vpcmpgtq and the shuffles share one.
struct Avx2Keys {
    static constexpr int N = 4, unroll = 8, min_rows = 4, max_rows = 32, leaf = 128;
    using Key = double;
    static constexpr Key pad = __builtin_inf();
    struct Ptr {
        double *k;
        MOXEN_LEVEL_INLINE Ptr operator+(ptrdiff_t i) const { return {k + i}; }
    };
    static MOXEN_LEVEL_INLINE Ptr keys(double *x) { return {x}; }
    using Elem = double;
    using Reg = __m256d;
    using Part = __m256d;

    static MOXEN_LEVEL_INLINE Elem get(Ptr p, ptrdiff_t i) { return p.k[i]; }
    static MOXEN_LEVEL_INLINE void set(Ptr p, ptrdiff_t i, Elem e) { p.k[i] = e; }
    static MOXEN_LEVEL_INLINE Key key_of(Elem e) { return e; }

    static MOXEN_LEVEL_INLINE Reg load_part(Ptr p, ptrdiff_t i, ptrdiff_t count)
    {
        __m256i m = lanes_below(count);
        __m256d v = _mm256_maskload_pd(p.k + i, m);
        return _mm256_blendv_pd(_mm256_set1_pd(pad), v, _mm256_castsi256_pd(m));
    }
    static MOXEN_LEVEL_INLINE void store_part(Ptr p, ptrdiff_t i, Reg v, ptrdiff_t count)
    {
        _mm256_maskstore_pd(p.k + i, lanes_below(count), v);
    }
    static MOXEN_LEVEL_INLINE void cmpswap(Reg &a, Reg &b)
    {
        __m256d lo = _mm256_min_pd(a, b), hi = _mm256_max_pd(b, a);
        a = lo;
        b = hi;
    }
    // b is a's partner lanes: vminpd(a, b) and vmaxpd(a, b) both take the
    // partner on a tie, so a pair of equal keys is swapped in both lanes,
    // never copied into both.
    template <int X, int L = X>
    static MOXEN_LEVEL_INLINE Reg step(Reg a)
    {
        __m256d b = xor_lanes<X>(a);
        return blend_high<L>(_mm256_min_pd(a, b), _mm256_max_pd(a, b));
    }
    template <int X, int L>
    static MOXEN_LEVEL_INLINE void flip(Reg &a, Reg &b)
    {
        __m256d lo = a, hi = xor_lanes<X>(b);
        cmpswap(lo, hi);
        a = blend_high<L>(lo, hi);
        b = xor_lanes<X>(blend_high<L>(hi, lo));
    }
    static MOXEN_LEVEL_INLINE void transpose(Reg *r)
    {
        __m256i w[4];
        for (int i = 0; i < 4; ++i)
            w[i] = _mm256_castpd_si256(r[i]);
        transpose4(w);
        for (int i = 0; i < 4; ++i)
            r[i] = _mm256_castsi256_pd(w[i]);
    }

    static MOXEN_LEVEL_INLINE void prefetch(Ptr p, ptrdiff_t i) { __builtin_prefetch(p.k + i); }

    // The distribution of strided views (staged.hpp): eight keys from
    // `from`, `stride` bytes apart, to key[0..8), and their buckets among
    // 31 splitters, at[1..32): a key's bucket is the number of splitters it
    // is not at most (AVX2 cannot look the splitters up lane by lane).
    static MOXEN_LEVEL_INLINE void tree_buckets(const double *at, const char *from, int64_t stride, double *key,
                                                int *bucket)
    {
        for (int k = 0; k < 8; ++k)
            std::memcpy(key + k, from + k * stride, sizeof(double));
        __m256d a = _mm256_loadu_pd(key), b = _mm256_loadu_pd(key + 4);
        __m256i ca = _mm256_setzero_si256(), cb = ca;
        for (int node = 1; node < 32; ++node) {
            __m256d s = _mm256_broadcast_sd(at + node);
            ca = _mm256_sub_epi64(ca, _mm256_castpd_si256(_mm256_cmp_pd(a, s, _CMP_NLE_UQ)));
            cb = _mm256_sub_epi64(cb, _mm256_castpd_si256(_mm256_cmp_pd(b, s, _CMP_NLE_UQ)));
        }
        __m256i both = _mm256_permutevar8x32_epi32(_mm256_blend_epi32(ca, _mm256_slli_epi64(cb, 32), 0xaa),
                                                   _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(bucket), both);
    }
    static MOXEN_LEVEL_INLINE __m256d broadcast(Key key) { return _mm256_set1_pd(key); }
    static MOXEN_LEVEL_INLINE Part part_load(Ptr p, ptrdiff_t i) { return _mm256_loadu_pd(p.k + i); }
    static MOXEN_LEVEL_INLINE bool part_equal(Part v, __m256d key)
    {
        return _mm256_movemask_pd(_mm256_cmp_pd(v, key, _CMP_NEQ_UQ)) == 0;
    }
    static MOXEN_LEVEL_INLINE bool part_nans(Part v)
    {
        return _mm256_movemask_pd(_mm256_cmp_pd(v, v, _CMP_UNORD_Q)) != 0;
    }
    static MOXEN_LEVEL_INLINE __m256d keys_of(Part v) { return v; }
    static MOXEN_LEVEL_INLINE Key median_of(__m256d a, __m256d b, __m256d c, bool &same, bool &top)
    {
        // med3 = max(min(a, b), min(max(a, b), c)), lane by lane.
        __m256d lo = a, med = b;
        cmpswap(lo, med);
        cmpswap(med, c);
        cmpswap(lo, med);
        __m256d first = _mm256_permute4x64_pd(a, 0);
        same = _mm256_movemask_pd(_mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(a, b, _CMP_EQ_OQ),
                                                              _mm256_cmp_pd(a, c, _CMP_EQ_OQ)),
                                                _mm256_cmp_pd(a, first, _CMP_EQ_OQ))) == 15;
        med = step<1>(med);
        med = step<3, 2>(med);
        med = step<1>(med);
        alignas(32) double lanes[4];
        _mm256_store_pd(lanes, med);
        top = lanes[2] == lanes[3];
        return lanes[2];
    }
    template <Split split>
    static MOXEN_LEVEL_INLINE int right_lanes(__m256d v, __m256d pivot)
    {
        if constexpr (split == Split::greater)
            return _mm256_movemask_pd(_mm256_cmp_pd(v, pivot, _CMP_GT_OQ));
        else if constexpr (split == Split::greater_equal)
            return _mm256_movemask_pd(_mm256_cmp_pd(v, pivot, _CMP_GE_OQ));
        else if constexpr (split == Split::greater_or_nan)
            return _mm256_movemask_pd(_mm256_cmp_pd(v, pivot, _CMP_NLE_UQ));
        else
            return _mm256_movemask_pd(_mm256_cmp_pd(v, v, _CMP_UNORD_Q));
    }
    template <Split split>
    static MOXEN_LEVEL_INLINE void part_step(Part v, __m256d pivot, Ptr p, ptrdiff_t &wl, ptrdiff_t &wr)
    {
        int right = right_lanes<split>(v, pivot), count = __builtin_popcount(unsigned(right));
        __m256d w = _mm256_castsi256_pd(partition_keys(_mm256_castpd_si256(v), right));
        _mm256_storeu_pd(p.k + wl, w);
        _mm256_storeu_pd(p.k + wr - 4, w);
        wl += 4 - count;
        wr -= count;
    }
};

// argsort's integer keys with 32-bit positions.  In the network the
// positions ride in 64-bit lanes beside their keys, so one mask moves both.
struct Avx2Pairs : KeyPositionPairs {
    static constexpr int N = 4, unroll = 4, min_rows = 4, max_rows = 16, leaf = 64;
    struct Reg {
        __m256i k, p;
    };
    struct Part {
        __m256i k;
        __m128i p;
    };

    static MOXEN_LEVEL_INLINE Reg load_part(Ptr p, ptrdiff_t i, ptrdiff_t count)
    {
        __m256i m = lanes_below(count);
        __m256i k = _mm256_maskload_epi64(reinterpret_cast<const long long *>(p.k + i), m);
        __m128i at =
            _mm_maskload_epi32(reinterpret_cast<const int *>(p.i + i), lanes_below_32(count));
        return {select(m, _mm256_set1_epi64x(pad), k), _mm256_cvtepu32_epi64(at)};
    }
    static MOXEN_LEVEL_INLINE void store_part(Ptr p, ptrdiff_t i, Reg v, ptrdiff_t count)
    {
        _mm256_maskstore_epi64(reinterpret_cast<long long *>(p.k + i), lanes_below(count), v.k);
        __m128i at = _mm256_castsi256_si128(
            _mm256_permutevar8x32_epi32(v.p, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
        _mm_maskstore_epi32(reinterpret_cast<int *>(p.i + i), lanes_below_32(count), at);
    }
    static MOXEN_LEVEL_INLINE void cmpswap(Reg &a, Reg &b)
    {
        __m256i m = _mm256_cmpgt_epi64(a.k, b.k);
        __m256i k = _mm256_and_si256(m, _mm256_xor_si256(a.k, b.k));
        __m256i p = _mm256_and_si256(m, _mm256_xor_si256(a.p, b.p));
        a = {_mm256_xor_si256(a.k, k), _mm256_xor_si256(a.p, p)};
        b = {_mm256_xor_si256(b.k, k), _mm256_xor_si256(b.p, p)};
    }
    // The lower lane of each pair decides, its partner follows, so equal
    // keys never lose a position.
    template <int X, int L = X>
    static MOXEN_LEVEL_INLINE Reg step(Reg a)
    {
        Reg b{xor_lanes<X>(a.k), xor_lanes<X>(a.p)};
        __m256i m = _mm256_cmpgt_epi64(a.k, b.k);
        m = blend_high<L>(m, xor_lanes<X>(m));
        return {select(m, a.k, b.k), select(m, a.p, b.p)};
    }
    template <int X, int L>
    static MOXEN_LEVEL_INLINE void flip(Reg &a, Reg &b)
    {
        Reg lo = a, hi{xor_lanes<X>(b.k), xor_lanes<X>(b.p)};
        cmpswap(lo, hi);
        a = {blend_high<L>(lo.k, hi.k), blend_high<L>(lo.p, hi.p)};
        b = {xor_lanes<X>(blend_high<L>(hi.k, lo.k)), xor_lanes<X>(blend_high<L>(hi.p, lo.p))};
    }
    static MOXEN_LEVEL_INLINE void transpose(Reg *r)
    {
        __m256i k[4] = {r[0].k, r[1].k, r[2].k, r[3].k}, p[4] = {r[0].p, r[1].p, r[2].p, r[3].p};
        transpose4(k);
        transpose4(p);
        for (int i = 0; i < 4; ++i)
            r[i] = {k[i], p[i]};
    }

    static MOXEN_LEVEL_INLINE __m256i broadcast(Key key) { return _mm256_set1_epi64x(key); }
    static MOXEN_LEVEL_INLINE __m256i keys_of(Part v) { return v.k; }
    static MOXEN_LEVEL_INLINE Key median_of(__m256i a, __m256i b, __m256i c, bool &same, bool &top)
    {
        // med3 = max(min(a, b), min(max(a, b), c)), lane by lane.
        __m256i lo = a, med = b;
        swap_keys(lo, med);
        swap_keys(med, c);
        swap_keys(lo, med);
        __m256i first = _mm256_permute4x64_epi64(a, 0);
        same = _mm256_movemask_epi8(_mm256_and_si256(
                   _mm256_and_si256(_mm256_cmpeq_epi64(a, b), _mm256_cmpeq_epi64(a, c)),
                   _mm256_cmpeq_epi64(a, first))) == -1;
        alignas(32) int64_t lanes[4];
        _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), med);
        swap_up(lanes[0], lanes[1]);
        swap_up(lanes[2], lanes[3]);
        swap_up(lanes[0], lanes[2]);
        swap_up(lanes[1], lanes[3]);
        swap_up(lanes[1], lanes[2]);
        top = lanes[2] == lanes[3];
        return lanes[2];
    }
    static MOXEN_LEVEL_INLINE void swap_keys(__m256i &a, __m256i &b)
    {
        __m256i swap = _mm256_and_si256(_mm256_cmpgt_epi64(a, b), _mm256_xor_si256(a, b));
        a = _mm256_xor_si256(a, swap);
        b = _mm256_xor_si256(b, swap);
    }
    static MOXEN_LEVEL_INLINE Part part_load(Ptr p, ptrdiff_t i)
    {
        return {_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p.k + i)),
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(p.i + i))};
    }
    static MOXEN_LEVEL_INLINE bool part_equal(Part v, __m256i key)
    {
        return _mm256_movemask_epi8(_mm256_cmpeq_epi64(v.k, key)) == -1;
    }
    template <Split split>
    static MOXEN_LEVEL_INLINE void part_step(Part v, __m256i pivot, Ptr p, ptrdiff_t &wl, ptrdiff_t &wr)
    {
        static_assert(split == Split::greater || split == Split::greater_equal);
        int right = split == Split::greater
                        ? _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(v.k, pivot)))
                        : ~_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(pivot, v.k))) & 15;
        int count = __builtin_popcount(unsigned(right));
        __m256i k = partition_keys(v.k, right);
        __m128i at = _mm_castps_si128(_mm_permutevar_ps(
            _mm_castsi128_ps(v.p),
            _mm_load_si128(reinterpret_cast<const __m128i *>(partition_tables.positions[right]))));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p.k + wl), k);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p.k + wr - 4), k);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p.i + wl), at);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p.i + wr - 4), at);
        wl += 4 - count;
        wr -= count;
    }
};

}  // namespace
}  // namespace tarnik::moxen

MOXEN_SORT_LEVEL_KERNELS(Avx2Keys, Avx2Pairs)
#endif
