// The sorting kernels with AVX2: four 64-bit keys per register.  AVX2 has no
// compress, so the partition permutes a register's left keys to its front
// and its right keys to its back by a table indexed with the comparison
// mask, and stores the whole register at both ends.  AVX2 has no 64-bit
// min/max either: compare-exchange is a compare and two blends.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "simd.hpp"
#include "sort.hpp"

#if MOXEN_HAVE_X86_LEVELS
#include <immintrin.h>

// Supplies the four-lane register operations that the sort templates are instantiated with, once
// for bare 64-bit words and once for keys that carry a 32-bit position. Small runs go through
// compare-exchange steps on whole registers, with part-filled registers padded on load and cut off
// again on store; larger ranges go through a partition step that writes one permuted register at
// both ends of the free room. The word variant maps bit patterns to integers whose signed order is
// the sort order and must map them back, while the pair variant compares its keys as they stand.
// SORT_TARGET is defined ahead of the include so that the header sees it.
#define SORT_TARGET MOXEN_AVX2
#include "sort_core.hpp"

namespace tarnik::moxen {
namespace {

// Row m: the lanes whose bit is clear in m, then those whose bit is set,
// each in order; as 32-bit lane pairs for the keys, as lanes for 32-bit
// positions.
struct PartitionTables {
    // Each row is 32 bytes here and 16 bytes below, so aligning the arrays aligns every row, which
    // the aligned loads of a row rely on.
    alignas(32) int32_t keys[16][8];
    alignas(16) int32_t positions[16][4];
};

// Side 0 collects the clear lanes, side 1 the set ones, with j running on across both. For m = 5
// (lanes 0 and 2 set) the lane order is 1, 3, 0, 2, so the key row is 2, 3, 6, 7, 0, 1, 4, 5.
constexpr PartitionTables make_partition_tables()
{
    PartitionTables t{};
    for (int m = 0; m < 16; ++m) {
        int j = 0;
        for (int side = 0; side < 2; ++side)
            for (int lane = 0; lane < 4; ++lane)
                if (((m >> lane) & 1) == side) {
                    // AVX2 can permute 64-bit lanes only by an immediate; a permutation chosen at
                    // run time needs 32-bit indices, so each key lane becomes the pair 2 * lane, 2
                    // * lane + 1.
                    t.keys[m][2 * j] = 2 * lane;
                    t.keys[m][2 * j + 1] = 2 * lane + 1;
                    t.positions[m][j] = lane;
                    ++j;
                }
    }
    return t;
}

constexpr PartitionTables partition_tables = make_partition_tables();

// All-ones in lanes 0..count-1, the form maskload and maskstore take. A count of 3 selects lanes
// 0, 1 and 2; zero or less selects none, 4 or more selects all.
SORT_INLINE __m256i lanes_below(ptrdiff_t count)
{
    return _mm256_cmpgt_epi64(_mm256_set1_epi64x(count), _mm256_setr_epi64x(0, 1, 2, 3));
}

// The same mask for 32-bit positions; count is narrowed, so it has to fit an int.
SORT_INLINE __m128i lanes_below_32(ptrdiff_t count)
{
    return _mm_cmpgt_epi32(_mm_set1_epi32(int(count)), _mm_setr_epi32(0, 1, 2, 3));
}

// Lane l gets lane l ^ X.
template <int X>
SORT_INLINE __m256i xor_lanes(__m256i v)
{
    // Applying the same X twice restores the register, which flip uses to put lanes back. X == 1
    // stays within the 128-bit halves and so gets the cheaper shuffle; the other two cross them.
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
SORT_INLINE __m256i blend_high(__m256i a, __m256i b)
{
    // The immediate counts 32-bit lanes, two bits to a key: 0xcc takes keys 1 and 3 from b, 0xf0
    // keys 2 and 3.
    static_assert(L == 1 || L == 2);
    return _mm256_blend_epi32(a, b, L == 1 ? 0xcc : 0xf0);
}

// Takes b where the mask is set and a where it is clear. The blend looks at the top bit of every
// byte, so the mask must be all ones or all zeros across a lane, as the compares deliver it.
SORT_INLINE __m256i select(__m256i mask, __m256i a, __m256i b) { return _mm256_blendv_epi8(a, b, mask); }

// Rows two apart first exchange 128-bit halves, then neighbours interleave their 64-bit lanes;
// afterwards lane j of row i holds what was lane i of row j.
SORT_INLINE void transpose4(__m256i *r)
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

// Bit i set when lane i goes right.
template <bool ge>
SORT_INLINE int right_lanes(__m256i v, __m256i pivot)
{
    // AVX2 has only "greater" for signed 64-bit lanes, so v >= pivot is computed as not (pivot >
    // v), and the & 15 drops the upper bits that the complement sets. Keys equal to the pivot go
    // right with ge and left without: for v = 5, 2, 5, 9 and pivot 5 the result is 13 with ge, 8
    // without.
    if constexpr (ge)
        return ~_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(pivot, v))) & 15;
    else
        return _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(v, pivot)));
}

SORT_INLINE __m256i partition_keys(__m256i v, int right)
{
    return _mm256_permutevar8x32_epi32(
        v, _mm256_load_si256(reinterpret_cast<const __m256i *>(partition_tables.keys[right])));
}

struct Avx2Keys {
    // leaf is max_rows full registers: 16 * 4 = 64 keys.
    static constexpr int N = 4, unroll = 4, min_rows = 4, max_rows = 16, leaf = 64;
    static constexpr bool encoded = true;
    struct Ptr {
        int64_t *k;
        SORT_INLINE Ptr operator+(ptrdiff_t i) const { return {k + i}; }
    };
    using Elem = int64_t;
    using Reg = __m256i;
    using Part = __m256i;

    static SORT_INLINE Elem get(Ptr p, ptrdiff_t i) { return load_word(p.k + i); }
    static SORT_INLINE void set(Ptr p, ptrdiff_t i, Elem e) { store_word(p.k + i, e); }
    static SORT_INLINE int64_t key_of(Elem e) { return e; }
    // The scalar mapping has to agree with the vector encode below, or keys handled singly would
    // be ordered differently from those handled in registers.
    static SORT_INLINE Elem encode_elem(Elem e) { return encode_key(uint64_t(e)); }
    static SORT_INLINE Elem decode_elem(Elem e) { return int64_t(decode_key(e)); }

    template <bool encode_first>
    static SORT_INLINE Reg load_part(Ptr p, ptrdiff_t i, ptrdiff_t count)
    {
        // The masked load does not touch memory past count, so it may run at the very end of the
        // array. pad_key goes in after the encoding, because it is already in the encoded order.
        __m256i m = lanes_below(count);
        __m256i v = _mm256_maskload_epi64(reinterpret_cast<const long long *>(p.k + i), m);
        return select(m, _mm256_set1_epi64x(pad_key), encode_first ? encode(v) : v);
    }
    static SORT_INLINE void store_part(Ptr p, ptrdiff_t i, Reg v, ptrdiff_t count)
    {
        _mm256_maskstore_epi64(reinterpret_cast<long long *>(p.k + i), lanes_below(count), v);
    }
    static SORT_INLINE Reg flip_negatives(Reg v)
    {
        // Doubles are sign and magnitude, so among negative ones the larger bit pattern is the
        // smaller number; flipping their magnitude bits turns that order round. The sign stays,
        // which makes the flip its own inverse, as decode needs. The compare with zero stands in
        // for a 64-bit arithmetic shift, which AVX2 lacks.
        __m256i sign = _mm256_cmpgt_epi64(_mm256_setzero_si256(), v);
        return _mm256_xor_si256(v, _mm256_and_si256(sign, _mm256_set1_epi64x(int64_t(magnitude_bits))));
    }
    static SORT_INLINE Reg encode(Reg v)
    {
        // The subtraction wraps on purpose: after the flip negative NaNs are the lowest integers,
        // and taking off their count carries them round to the top, beside the other NaNs.
        return _mm256_sub_epi64(flip_negatives(v), _mm256_set1_epi64x(int64_t(negative_nan_count)));
    }
    static SORT_INLINE Reg decode(Reg v)
    {
        // Undoes encode in the opposite order: the offset first, then the flip, which reads the
        // restored sign.
        return flip_negatives(_mm256_add_epi64(v, _mm256_set1_epi64x(int64_t(negative_nan_count))));
    }
    static SORT_INLINE void cmpswap(Reg &a, Reg &b)
    {
        __m256i m = _mm256_cmpgt_epi64(a, b), lo = select(m, a, b), hi = select(m, b, a);
        a = lo;
        b = hi;
    }
    template <int X>
    static SORT_INLINE Reg step(Reg a)
    {
        // Both lanes of a pair make the same comparison; the lower lane keeps the minimum, the
        // upper the maximum. With X = 1, 7, 3, 4, 9 becomes 3, 7, 4, 9. X has to be 1 or 2, which
        // blend_high asserts.
        __m256i b = xor_lanes<X>(a);
        cmpswap(a, b);
        return blend_high<X>(a, b);
    }
    template <int X, int L>
    static SORT_INLINE void flip(Reg &a, Reg &b)
    {
        // Lane l of a meets lane l ^ X of b. When X contains bit L, the smaller of the two ends in
        // the lane whose bit L is clear, whichever register that is. With X = 3 and L = 2, a = 6,
        // 1, 2, 9 and b = 5, 8, 3, 4 become a = 4, 1, 8, 9 and b = 5, 2, 3, 6.
        __m256i lo = a, hi = xor_lanes<X>(b);
        cmpswap(lo, hi);
        a = blend_high<L>(lo, hi);
        b = xor_lanes<X>(blend_high<L>(hi, lo));
    }
    static SORT_INLINE void transpose(Reg *r) { transpose4(r); }

    static SORT_INLINE void prefetch(Ptr p, ptrdiff_t i)
    {
        __builtin_prefetch(p.k + i);
    }
    static SORT_INLINE __m256i broadcast(int64_t key) { return _mm256_set1_epi64x(key); }
    static SORT_INLINE Part part_load(Ptr p, ptrdiff_t i)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p.k + i));
    }
    static SORT_INLINE Part part_encode(Part v) { return encode(v); }
    static SORT_INLINE bool part_equal(Part v, __m256i key)
    {
        // One mask bit per byte gives 32 bits, all set exactly when all four keys are equal, which
        // reads as -1 in an int.
        return _mm256_movemask_epi8(_mm256_cmpeq_epi64(v, key)) == -1;
    }
    template <bool ge>
    static SORT_INLINE void part_step(Part v, __m256i pivot, Ptr p, ptrdiff_t &wl, ptrdiff_t &wr)
    {
        // Both stores write four whole slots, so [wl, wl + 4) and [wr - 4, wr) must hold only keys
        // already loaded. With wr - wl of 8 or more the stores do not meet, and at exactly 4 they
        // write the same values to the same place; in between, the second could overwrite left
        // keys.
        int right = right_lanes<ge>(v, pivot), count = __builtin_popcount(unsigned(right));
        __m256i w = partition_keys(v, right);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p.k + wl), w);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(p.k + wr - 4), w);
        // Only the part of each store that belongs to its side counts; the next stores cover the
        // rest. For v = 5, 2, 5, 9, pivot 5 and ge, one key stays left and three go right: wl
        // grows by 1, wr drops by 3.
        wl += 4 - count;
        wr -= count;
    }
};

// Keys with 32-bit positions.  In the network the positions ride in 64-bit
// lanes beside their keys, so one mask moves both.
struct Avx2Pairs {
    static constexpr int N = 4, unroll = 4, min_rows = 4, max_rows = 8, leaf = 32;
    static constexpr bool encoded = false;
    struct Ptr {
        int64_t *k;
        uint32_t *i;
        SORT_INLINE Ptr operator+(ptrdiff_t d) const { return {k + d, i + d}; }
    };
    struct Elem {
        int64_t key;
        uint32_t at;
    };
    struct Reg {
        __m256i k, p;
    };
    // Positions stay packed in 32 bits here, since the partition moves them by their own table row
    // and needs no mask shared with the keys.
    struct Part {
        __m256i k;
        __m128i p;
    };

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
        __m256i m = lanes_below(count);
        __m256i k = _mm256_maskload_epi64(reinterpret_cast<const long long *>(p.k + i), m);
        __m128i at = _mm_maskload_epi32(reinterpret_cast<const int *>(p.i + i), lanes_below_32(count));
        // Padded lanes carry position 0, which stands for no element.
        return {select(m, _mm256_set1_epi64x(pad_key), k), _mm256_cvtepu32_epi64(at)};
    }
    static SORT_INLINE void store_part(Ptr p, ptrdiff_t i, Reg v, ptrdiff_t count)
    {
        _mm256_maskstore_epi64(reinterpret_cast<long long *>(p.k + i), lanes_below(count), v.k);
        // Gathers the low halves of the four 64-bit lanes into the lower 128 bits; the upper half
        // of the index is a mere repeat that the cast drops.
        __m128i at = _mm256_castsi256_si128(
            _mm256_permutevar8x32_epi32(v.p, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
        _mm_maskstore_epi32(reinterpret_cast<int *>(p.i + i), lanes_below_32(count), at);
    }
    static SORT_INLINE Reg encode(Reg v) { return v; }
    static SORT_INLINE Reg decode(Reg v) { return v; }
    static SORT_INLINE void cmpswap(Reg &a, Reg &b)
    {
        // The compare is strict, so on equal keys neither keys nor positions move.
        __m256i m = _mm256_cmpgt_epi64(a.k, b.k);
        Reg lo{select(m, a.k, b.k), select(m, a.p, b.p)}, hi{select(m, b.k, a.k), select(m, b.p, a.p)};
        a = lo;
        b = hi;
    }
    // The lower lane of each pair decides, its partner follows, so equal
    // keys never lose a position.
    template <int X>
    static SORT_INLINE Reg step(Reg a)
    {
        Reg b{xor_lanes<X>(a.k), xor_lanes<X>(a.p)};
        __m256i m = _mm256_cmpgt_epi64(a.k, b.k);
        // Copies the lower lane's verdict to its partner. Choosing minimum and maximum separately,
        // as for bare keys, would give two equal keys with positions 0 and 1 the position 0 twice.
        m = blend_high<X>(m, xor_lanes<X>(m));
        return {select(m, a.k, b.k), select(m, a.p, b.p)};
    }
    template <int X, int L>
    static SORT_INLINE void flip(Reg &a, Reg &b)
    {
        Reg lo = a, hi{xor_lanes<X>(b.k), xor_lanes<X>(b.p)};
        // Here a plain compare-exchange is enough: each pair is compared in one lane only, so a
        // tie cannot be decided twice.
        cmpswap(lo, hi);
        a = {blend_high<L>(lo.k, hi.k), blend_high<L>(lo.p, hi.p)};
        b = {xor_lanes<X>(blend_high<L>(hi.k, lo.k)), xor_lanes<X>(blend_high<L>(hi.p, lo.p))};
    }
    static SORT_INLINE void transpose(Reg *r)
    {
        __m256i k[4] = {r[0].k, r[1].k, r[2].k, r[3].k}, p[4] = {r[0].p, r[1].p, r[2].p, r[3].p};
        transpose4(k);
        transpose4(p);
        for (int i = 0; i < 4; ++i)
            r[i] = {k[i], p[i]};
    }

    static SORT_INLINE void prefetch(Ptr p, ptrdiff_t i)
    {
        __builtin_prefetch(p.k + i);
        __builtin_prefetch(p.i + i);
    }
    static SORT_INLINE __m256i broadcast(int64_t key) { return _mm256_set1_epi64x(key); }
    static SORT_INLINE Part part_load(Ptr p, ptrdiff_t i)
    {
        return {_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p.k + i)),
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(p.i + i))};
    }
    static SORT_INLINE Part part_encode(Part v) { return v; }
    static SORT_INLINE bool part_equal(Part v, __m256i key)
    {
        return _mm256_movemask_epi8(_mm256_cmpeq_epi64(v.k, key)) == -1;
    }
    template <bool ge>
    static SORT_INLINE void part_step(Part v, __m256i pivot, Ptr p, ptrdiff_t &wl, ptrdiff_t &wr)
    {
        int right = right_lanes<ge>(v.k, pivot), count = __builtin_popcount(unsigned(right));
        __m256i k = partition_keys(v.k, right);
        // The variable 32-bit permute within 128 bits exists for floats, hence the casts, which
        // change no bits. Using the row of the same mask keeps every position beside its key.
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

// The words are bit patterns of doubles, as the encoding in Avx2Keys assumes.
void sort_words_avx2(int64_t *words, int64_t n, int budget) noexcept
{
    sort_words<Avx2Keys>(words, n, budget);
}

// Positions are 32-bit, so n may not exceed what a uint32_t can index.
void argsort_avx2(const char *data, int64_t stride, int64_t n, bool reverse, int64_t *keys,
                  uint32_t *positions, int budget) noexcept
{
    argsort_range<Avx2Pairs>(data, stride, n, reverse, keys, positions, budget);
}

}  // namespace tarnik::moxen
#endif
