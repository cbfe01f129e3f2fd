// The sorting kernels with AVX-512: eight 64-bit keys per register.  The
// partition permutes a register's left keys to its front and its right keys
// to its back by a table indexed with the comparison mask and stores the
// whole register at both ends; compare-exchange is vpminsq/vpmaxsq, or a
// compare and masked blends when positions ride along.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "simd.hpp"
#include "sort.hpp"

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

// Supplies the eight-lane register operations that the sort templates are instantiated with, for
// bare 64-bit words and for keys with 32-bit positions. Mask registers do the work throughout:
// they limit partial loads and stores, pick which lane of a pair keeps the larger key, and index
// the permutation table of the partition. Words are mapped to integers in sort order on their way
// in and have to be mapped back on their way out; pairs are compared as they stand, and their
// positions follow the mask of the keys. SORT_TARGET has to be defined before the include that
// follows.
#define SORT_TARGET MOXEN_AVX512
#include "sort_core.hpp"

namespace tarnik::moxen {
namespace {

SORT_INLINE __mmask8 first_lanes(ptrdiff_t count)
{
    // Sets the lowest count bits: 3 gives 0b111, 8 or more gives 0xff. A negative count is raised
    // to 0, since as unsigned it would select lanes. The instruction reads only the low eight bits
    // of its index, so count must stay below 256.
    return __mmask8(_bzhi_u32(0xff, unsigned(count < 0 ? 0 : count)));
}

// Lane l gets lane l ^ X.
template <int X>
SORT_INLINE __m512i xor_lanes(__m512i v)
{
    // Swapping neighbours stays within 128-bit lanes and gets the cheaper shuffle; any other X
    // needs a full permute, whose index for lane l is l ^ X. X = 7 reverses the register.
    if constexpr (X == 1)
        return _mm512_shuffle_epi32(v, _MM_PERM_BADC);
    else
        return _mm512_permutexvar_epi64(_mm512_setr_epi64(0 ^ X, 1 ^ X, 2 ^ X, 3 ^ X, 4 ^ X, 5 ^ X, 6 ^ X, 7 ^ X),
                                        v);
}

// The lanes whose bit L is set.
template <int L>
constexpr __mmask8 high_lanes()
{
    // For L = 1, 2 and 4 the masks are 0xaa, 0xcc and 0xf0. L is meant to be a single bit; with
    // more, a lane counts as soon as it has one of them.
    unsigned m = 0;
    for (int l = 0; l < 8; ++l)
        m |= (l & L) ? 1u << l : 0u;
    return __mmask8(m);
}

SORT_INLINE void transpose8(__m512i *r)
{
    // Three rounds move ever smaller pieces: 256-bit halves between rows four apart, 128-bit pairs
    // between rows two apart, single keys between neighbours. Afterwards lane j of row i holds
    // what was lane i of row j.
    for (int i = 0; i < 4; ++i) {
        __m512i a = r[i], b = r[i + 4];
        r[i] = _mm512_shuffle_i64x2(a, b, 0x44);
        r[i + 4] = _mm512_shuffle_i64x2(a, b, 0xee);
    }
    // Indices 0 to 7 pick from a, 8 to 15 from b.
    const __m512i low = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13),
                  high = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
    // These are the upper rows of the pairs two apart: 0 and 2, 1 and 3, 4 and 6, 5 and 7.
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

template <bool ge>
SORT_INLINE __mmask8 right_lanes(__m512i v, __m512i pivot)
{
    // ge decides the side of keys equal to the pivot: right with it, left without.
    return ge ? _mm512_cmpge_epi64_mask(v, pivot) : _mm512_cmpgt_epi64_mask(v, pivot);
}

// Row m: the lanes whose bit is clear in m, then those whose bit is set,
// each in order.  One permutation puts a register's left keys in front and
// its right keys behind, so it is stored whole at both ends (two
// compresses would cost twice the shuffle port).
struct PartitionTable {
    // Lane numbers are kept as bytes, which holds the table to 256 * 8 = 2048 bytes, and are
    // widened on use, to 64 bits for keys and to 32 for positions. With this alignment no row
    // straddles a cache line.
    alignas(64) uint8_t lanes[256][8];
};

// For m = 5 (lanes 0 and 2 set) the row is 1, 3, 4, 5, 6, 7, 0, 2.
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

SORT_INLINE __m128i partition_lanes(__mmask8 right)
{
    // Reads exactly the eight bytes of the row; an eight-bit mask cannot index past the 256 rows.
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(partition_table.lanes[right]));
}

struct Avx512Keys {
    // leaf is max_rows full registers: 16 * 8 = 128 keys.
    static constexpr int N = 8, unroll = 8, min_rows = 8, max_rows = 16, leaf = 128;
    static constexpr bool encoded = true;
    struct Ptr {
        int64_t *k;
        SORT_INLINE Ptr operator+(ptrdiff_t i) const { return {k + i}; }
    };
    using Elem = int64_t;
    using Reg = __m512i;
    using Part = __m512i;

    static SORT_INLINE Elem get(Ptr p, ptrdiff_t i) { return load_word(p.k + i); }
    static SORT_INLINE void set(Ptr p, ptrdiff_t i, Elem e) { store_word(p.k + i, e); }
    static SORT_INLINE int64_t key_of(Elem e) { return e; }
    // Must give the same integers as the vector encode, because keys taken singly and keys taken
    // in registers are compared with each other.
    static SORT_INLINE Elem encode_elem(Elem e) { return encode_key(uint64_t(e)); }
    static SORT_INLINE Elem decode_elem(Elem e) { return int64_t(decode_key(e)); }

    template <bool encode_first>
    static SORT_INLINE Reg load_part(Ptr p, ptrdiff_t i, ptrdiff_t count)
    {
        __mmask8 m = first_lanes(count);
        // The padding is merged in after the encoding, so that pad_key itself is not encoded.
        // Lanes past count are not read from memory in either branch, and a load at the end of the
        // array cannot fault for them.
        if constexpr (encode_first)
            return _mm512_mask_mov_epi64(_mm512_set1_epi64(pad_key), m, encode(_mm512_maskz_loadu_epi64(m, p.k + i)));
        return _mm512_mask_loadu_epi64(_mm512_set1_epi64(pad_key), m, p.k + i);
    }
    static SORT_INLINE void store_part(Ptr p, ptrdiff_t i, Reg v, ptrdiff_t count)
    {
        // Memory past count stays as it is, which also keeps the padding out of the array.
        _mm512_mask_storeu_epi64(p.k + i, first_lanes(count), v);
    }
    static SORT_INLINE Reg flip_negatives(Reg v)
    {
        // The arithmetic shift spreads the sign over the lane, so only negative keys have their
        // magnitude bits flipped. That reverses their order, which sign-and-magnitude doubles need
        // before a signed integer compare, and a second flip undoes it.
        return _mm512_xor_si512(
            v, _mm512_and_si512(_mm512_srai_epi64(v, 63), _mm512_set1_epi64(int64_t(magnitude_bits))));
    }
    static SORT_INLINE Reg encode(Reg v)
    {
        // Negative NaNs are the lowest integers after the flip; the wrapping subtraction of their
        // count brings them round to the top of the range.
        return _mm512_sub_epi64(flip_negatives(v), _mm512_set1_epi64(int64_t(negative_nan_count)));
    }
    static SORT_INLINE Reg decode(Reg v)
    {
        // The offset has to come off before the flip, which goes by the sign of the flipped value
        // and not of the encoded one.
        return flip_negatives(_mm512_add_epi64(v, _mm512_set1_epi64(int64_t(negative_nan_count))));
    }
    static SORT_INLINE void cmpswap(Reg &a, Reg &b)
    {
        __m512i lo = _mm512_min_epi64(a, b), hi = _mm512_max_epi64(a, b);
        a = lo;
        b = hi;
    }
    template <int X>
    static SORT_INLINE Reg step(Reg a)
    {
        __m512i b = xor_lanes<X>(a);
        // The minimum goes everywhere first, then the maximum replaces it in the upper lane of
        // each pair. With X = 4, 8, 7, 6, 5, 4, 3, 2, 1 becomes 4, 3, 2, 1, 8, 7, 6, 5. X must be
        // a single bit, so that exactly one lane of a pair is in the mask.
        return _mm512_mask_max_epi64(_mm512_min_epi64(a, b), high_lanes<X>(), a, b);
    }
    template <int X, int L>
    static SORT_INLINE void flip(Reg &a, Reg &b)
    {
        // Lane l of a meets lane l ^ X of b, and when X contains bit L the smaller key ends in the
        // lane with that bit clear. With X = 7 and L = 4, a 9 in lane 1 of a and a 2 in lane 6 of
        // b change places. The last xor_lanes returns b's keys to their own lanes.
        __m512i c = xor_lanes<X>(b), lo = _mm512_min_epi64(a, c), hi = _mm512_max_epi64(a, c);
        a = _mm512_mask_blend_epi64(high_lanes<L>(), lo, hi);
        b = xor_lanes<X>(_mm512_mask_blend_epi64(high_lanes<L>(), hi, lo));
    }
    static SORT_INLINE void transpose(Reg *r) { transpose8(r); }

    static SORT_INLINE void prefetch(Ptr p, ptrdiff_t i)
    {
        __builtin_prefetch(p.k + i);
    }
    static SORT_INLINE __m512i broadcast(int64_t key) { return _mm512_set1_epi64(key); }
    static SORT_INLINE Part part_load(Ptr p, ptrdiff_t i) { return _mm512_loadu_si512(p.k + i); }
    static SORT_INLINE Part part_encode(Part v) { return encode(v); }
    static SORT_INLINE bool part_equal(Part v, __m512i key) { return _mm512_cmpneq_epi64_mask(v, key) == 0; }
    template <bool ge>
    static SORT_INLINE void part_step(Part v, __m512i pivot, Ptr p, ptrdiff_t &wl, ptrdiff_t &wr)
    {
        // Both stores below write eight slots, so the eight from wl on and the eight before wr
        // must have been loaded already. At wr - wl of 16 or more they are apart, and at exactly 8
        // they coincide with equal contents; a distance in between could cost left keys.
        __mmask8 right = right_lanes<ge>(v, pivot);
        int count = __builtin_popcount(unsigned(right));
        __m512i w = _mm512_permutexvar_epi64(_mm512_cvtepu8_epi64(partition_lanes(right)), v);
        _mm512_storeu_si512(p.k + wl, w);
        _mm512_storeu_si512(p.k + wr - 8, w);
        // With lanes 0 and 2 going right, count is 2: six slots at the front and two at the back
        // are final, and later stores overwrite the surplus.
        wl += 8 - count;
        wr -= count;
    }
};

// Keys with 32-bit positions.  In the network the positions ride in 64-bit
// lanes beside their keys; in the partition they stay 32-bit.
struct Avx512Pairs {
    // leaf is again max_rows full registers, here 8 * 8 = 64 pairs.
    static constexpr int N = 8, unroll = 4, min_rows = 8, max_rows = 8, leaf = 64;
    static constexpr bool encoded = false;
    struct Ptr {
        int64_t *k;
        uint32_t *i;
        // Both arrays advance together, so index i names a key and its own position at every
        // offset.
        SORT_INLINE Ptr operator+(ptrdiff_t d) const { return {k + d, i + d}; }
    };
    struct Elem {
        int64_t key;
        uint32_t at;
    };
    struct Reg {
        __m512i k, p;
    };
    struct Part {
        __m512i k;
        __m256i p;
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
        __mmask8 m = first_lanes(count);
        // The encode flag is ignored, as encoded is false. One mask serves both loads because each
        // has eight lanes; padded lanes get position 0, which stands for no element.
        return {_mm512_mask_loadu_epi64(_mm512_set1_epi64(pad_key), m, p.k + i),
                _mm512_cvtepu32_epi64(_mm256_maskz_loadu_epi32(m, p.i + i))};
    }
    static SORT_INLINE void store_part(Ptr p, ptrdiff_t i, Reg v, ptrdiff_t count)
    {
        __mmask8 m = first_lanes(count);
        _mm512_mask_storeu_epi64(p.k + i, m, v.k);
        // Narrowing loses nothing, since the positions were widened from 32 bits with zeros.
        _mm256_mask_storeu_epi32(p.i + i, m, _mm512_cvtepi64_epi32(v.p));
    }
    static SORT_INLINE Reg encode(Reg v) { return v; }
    static SORT_INLINE Reg decode(Reg v) { return v; }
    static SORT_INLINE Reg take(__mmask8 m, Reg a, Reg b)
    {
        // Lanes set in m come from b, the others from a, for key and position alike.
        return {_mm512_mask_blend_epi64(m, a.k, b.k), _mm512_mask_blend_epi64(m, a.p, b.p)};
    }
    static SORT_INLINE void cmpswap(Reg &a, Reg &b)
    {
        // A minimum and maximum would order the keys but not say which position goes along, so a
        // mask is needed. It is strict: equal keys stay where they are.
        __mmask8 m = _mm512_cmpgt_epi64_mask(a.k, b.k);
        Reg lo = take(m, a, b), hi = take(m, b, a);
        a = lo;
        b = hi;
    }
    // Each pair swaps on one comparison seen from both of its lanes, so
    // equal keys never lose a position.
    template <int X>
    static SORT_INLINE Reg step(Reg a)
    {
        Reg b{xor_lanes<X>(a.k), xor_lanes<X>(a.p)};
        constexpr __mmask8 high = high_lanes<X>();
        // Lower lanes ask whether their key is greater than the partner's, upper lanes whether the
        // partner's is greater than theirs. For 7 and 3 both bits are set and the lanes swap; for
        // 5 and 5 neither is, and each keeps its position.
        __mmask8 m = _mm512_mask_cmpgt_epi64_mask(__mmask8(~high), a.k, b.k) |
                     _mm512_mask_cmpgt_epi64_mask(high, b.k, a.k);
        return take(m, a, b);
    }
    template <int X, int L>
    static SORT_INLINE void flip(Reg &a, Reg &b)
    {
        Reg c{xor_lanes<X>(b.k), xor_lanes<X>(b.p)};
        constexpr __mmask8 high = high_lanes<L>();
        // Where bit L is set a is to get the larger key, so the test is turned round there. The
        // exchange then puts each key on its final side at once, with no blend afterwards.
        __mmask8 m = _mm512_mask_cmpgt_epi64_mask(__mmask8(~high), a.k, c.k) |
                     _mm512_mask_cmpgt_epi64_mask(high, c.k, a.k);
        Reg a2 = take(m, a, c), c2 = take(m, c, a);
        a = a2;
        b = {xor_lanes<X>(c2.k), xor_lanes<X>(c2.p)};
    }
    static SORT_INLINE void transpose(Reg *r)
    {
        __m512i k[8], p[8];
        for (int i = 0; i < 8; ++i) {
            k[i] = r[i].k;
            p[i] = r[i].p;
        }
        // Keys and positions go through the same transposition, so they still match lane by lane.
        transpose8(k);
        transpose8(p);
        for (int i = 0; i < 8; ++i)
            r[i] = {k[i], p[i]};
    }

    static SORT_INLINE void prefetch(Ptr p, ptrdiff_t i)
    {
        __builtin_prefetch(p.k + i);
        __builtin_prefetch(p.i + i);
    }
    static SORT_INLINE __m512i broadcast(int64_t key) { return _mm512_set1_epi64(key); }
    static SORT_INLINE Part part_load(Ptr p, ptrdiff_t i)
    {
        return {_mm512_loadu_si512(p.k + i), _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p.i + i))};
    }
    static SORT_INLINE Part part_encode(Part v) { return v; }
    static SORT_INLINE bool part_equal(Part v, __m512i key) { return _mm512_cmpneq_epi64_mask(v.k, key) == 0; }
    template <bool ge>
    static SORT_INLINE void part_step(Part v, __m512i pivot, Ptr p, ptrdiff_t &wl, ptrdiff_t &wr)
    {
        __mmask8 right = right_lanes<ge>(v.k, pivot);
        int count = __builtin_popcount(unsigned(right));
        // One table row drives both permutations, which keeps each position at the same offset as
        // its key. The stores need eight free slots at either end in both arrays.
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

// The words are bit patterns of doubles, as the encoding in Avx512Keys assumes.
void sort_words_avx512(int64_t *words, int64_t n, int budget) noexcept
{
    sort_words<Avx512Keys>(words, n, budget);
}

// Positions are 32-bit, so n may not exceed what a uint32_t can index.
void argsort_avx512(const char *data, int64_t stride, int64_t n, bool reverse, int64_t *keys,
                    uint32_t *positions, int budget) noexcept
{
    argsort_range<Avx512Pairs>(data, stride, n, reverse, keys, positions, budget);
}

}  // namespace tarnik::moxen
#endif
