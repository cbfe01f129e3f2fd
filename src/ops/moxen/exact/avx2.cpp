// Vector kernels of the exact fast paths (declared in exact_simd.hpp).  Why
// each step gives the library's bits is argued in exact.cpp; the comments
// here say which part of that argument the code relies on.
//
// The lane code and the block pipelines are written once (exact_lanes.inc)
// over a lane policy, and compiled once per level: this file defines each
// level's policy and includes the shared code in that level's namespace
// inside a target region.  (Per-function target attributes cannot do this:
// an always-inline body without the target cannot take inlined intrinsics,
// so a body shared by two levels must be compiled twice.)
#include "exact_simd.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "simd.hpp"

#if MOXEN_HAVE_X86_LEVELS
#include <immintrin.h>
#endif

namespace tarnik::moxen::exact {
namespace {

// The optimizer turns pow(x, 2.0) into x * x, which is exactly what must not
// happen here: the exponent is hidden from it.
inline double opaque(double v) noexcept
{
    asm volatile("" : "+m"(v));
    return v;
}

inline double library_square(double magnitude) noexcept { return std::pow(magnitude, opaque(2.0)); }
inline double library_modulus(const Py_complex &z) noexcept { return std::hypot(z.real, z.imag); }

}  // namespace

#if MOXEN_HAVE_X86_LEVELS

namespace {

// Block k of a view as a pointer to `block` contiguous elements: the view's
// own memory when it is dense and the block full, else a copy in `buffer`
// padded with zeros (whose squares and moduli are 0 and never added).
template <class T>
struct Blocks {
    const char *data;
    int64_t stride;
    std::size_t n;

    std::size_t count() const noexcept { return (n + block - 1) / block; }
    std::size_t length(std::size_t k) const noexcept { return k * block + block <= n ? block : n - k * block; }
    bool dense() const noexcept
    {
        return stride == int64_t(sizeof(T)) && reinterpret_cast<std::uintptr_t>(data) % alignof(T) == 0;
    }
    const T *get(std::size_t k, T *buffer) const noexcept
    {
        std::size_t first = k * block, len = length(k);
        if (len == block && dense())
            return reinterpret_cast<const T *>(data) + first;
        for (std::size_t i = 0; i < len; ++i)
            std::memcpy(&buffer[i], data + int64_t(first + i) * stride, sizeof(T));
        for (std::size_t i = len; i < block; ++i)
            buffer[i] = T{};
        return buffer;
    }
};

// The marked lanes of v from pow, of |m[i]| (doubles) or of m[i] itself
// (moduli, passed on as hypot gave them, NaN signs included).
inline void fix_squares(const double *m, double *v, const uint64_t *slow, bool take_abs) noexcept
{
    for (std::size_t w = 0; w < block / 64; ++w)
        for (uint64_t word = slow[w]; word != 0; word &= word - 1) {
            std::size_t i = 64 * w + std::size_t(__builtin_ctzll(word));
            v[i] = library_square(take_abs ? std::fabs(m[i]) : m[i]);
        }
}

// Squares (exact.cpp, "pow2"): two windows of |a| with the constant c of
// the test fma(c, e, p) == p, which accepts |e| <= (1/2 - mu) ulp with
// mu = (c - 1) / (2c):
//     [2^-32, 2^32)    c = 1 + 2^-5,  mu = 1/66
//     [2^-192, 2^192)  c = 1 + 2^-4,  mu = 1/34
constexpr double inner_low = 0x1p-32, inner_high = 0x1p32, inner_c = 1.0 + 0x1p-5;
constexpr double outer_low = 0x1p-192, outer_high = 0x1p192, outer_c = 1.0 + 0x1p-4;

// Moduli (exact.cpp, "hypot"): the library's hypot for finite x, y with
// ax = max(|x|, |y|), ay = min(|x|, |y|):
//     ax > 2^511:    ay <= ax*2^-54 ? ax + ay : kernel(ax*2^-600, ay*2^-600) * 2^600
//     ay < 2^-459:   ax >= ay*2^54  ? ax + ay : kernel(ax*2^600, ay*2^600) * 2^-600
//     otherwise:     ay <= ax*2^-54 ? ax + ay : kernel(ax, ay)
// with the corrected square root of its non-FMA build:
//     h = sqrt(ax*ax + ay*ay)
//     if h <= 2 ay:  d = h - ay;  t1 = (2d - ax) ax;   t2 = (d - 2(ax - ay)) d
//     else:          d = h - ax;  t1 = 2d (ax - 2ay);  t2 = (4d - ay) ay + d d
//     result h - (t1 + t2) / (2h)
// Each step is one IEEE operation (moxen is compiled with -ffp-contract=off,
// so none is fused), so the same steps give the same bits.  The two forms of
// the sum test agree wherever they are used, since the scalings by 2^54 are
// exact there.  The lanes compute the common branch and the "ax + ay"
// results; the scaled branches, infinities and NaNs go to the library.
constexpr double large = 0x1p511, tiny = 0x1p-459, ratio = 0x1p54;

}  // namespace

// Region pragmas apply a target to every function defined between them.
#define MOXEN_PRAGMA_(text) _Pragma(#text)
#if defined(__clang__)
#define MOXEN_TARGET_BEGIN(features) \
    MOXEN_PRAGMA_(clang attribute push(__attribute__((target(features))), apply_to = function))
#define MOXEN_TARGET_END _Pragma("clang attribute pop")
#else
#define MOXEN_TARGET_BEGIN(features) _Pragma("GCC push_options") MOXEN_PRAGMA_(GCC target(features))
#define MOXEN_TARGET_END _Pragma("GCC pop_options")
#endif

// ---- avx2: 256-bit lanes ---------------------------------------------------------

MOXEN_TARGET_BEGIN(MOXEN_AVX2_FEATURES)
namespace avx2 {
namespace {

struct Lanes {
    using vec = __m256d;
    using mask = __m256d;  // all-ones lanes
    static constexpr std::size_t width = 4;
    static constexpr unsigned all = 0xfu;

    static MOXEN_INLINE vec set(double v) noexcept { return _mm256_set1_pd(v); }
    static MOXEN_INLINE vec load(const double *p) noexcept { return _mm256_loadu_pd(p); }
    static MOXEN_INLINE void store(double *p, vec v) noexcept { _mm256_storeu_pd(p, v); }
    static MOXEN_INLINE vec abs(vec v) noexcept { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }
    static MOXEN_INLINE vec add(vec a, vec b) noexcept { return _mm256_add_pd(a, b); }
    static MOXEN_INLINE vec sub(vec a, vec b) noexcept { return _mm256_sub_pd(a, b); }
    static MOXEN_INLINE vec mul(vec a, vec b) noexcept { return _mm256_mul_pd(a, b); }
    static MOXEN_INLINE vec fmadd(vec a, vec b, vec c) noexcept { return _mm256_fmadd_pd(a, b, c); }
    static MOXEN_INLINE vec fmsub(vec a, vec b, vec c) noexcept { return _mm256_fmsub_pd(a, b, c); }
    static MOXEN_INLINE vec sqrt(vec v) noexcept { return _mm256_sqrt_pd(v); }
    // Inputs are finite and not negative where the results are used.
    static MOXEN_INLINE vec max(vec a, vec b) noexcept { return _mm256_max_pd(a, b); }
    static MOXEN_INLINE vec min(vec a, vec b) noexcept { return _mm256_min_pd(a, b); }
    static MOXEN_INLINE mask lt(vec a, vec b) noexcept { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    static MOXEN_INLINE mask le(vec a, vec b) noexcept { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
    static MOXEN_INLINE mask ge(vec a, vec b) noexcept { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
    static MOXEN_INLINE mask eq(vec a, vec b) noexcept { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
    static MOXEN_INLINE mask both(mask a, mask b) noexcept { return _mm256_and_pd(a, b); }
    static MOXEN_INLINE mask either(mask a, mask b) noexcept { return _mm256_or_pd(a, b); }
    static MOXEN_INLINE mask but_not(mask a, mask b) noexcept { return _mm256_andnot_pd(b, a); }
    static MOXEN_INLINE vec select(mask m, vec a, vec b) noexcept { return _mm256_blendv_pd(a, b, m); }
    static MOXEN_INLINE unsigned bits(mask m) noexcept { return unsigned(_mm256_movemask_pd(m)); }

    // The parts of z[0..4) in lanes 0 2 1 3; store_split and split_bits put
    // results back in element order.
    static MOXEN_INLINE void split(const Py_complex *z, vec &re, vec &im) noexcept
    {
        const double *parts = &z[0].real;
        vec u0 = _mm256_loadu_pd(parts), u1 = _mm256_loadu_pd(parts + 4);
        re = _mm256_unpacklo_pd(u0, u1);
        im = _mm256_unpackhi_pd(u0, u1);
    }
    static MOXEN_INLINE void store_split(double *h, vec v) noexcept
    {
        _mm256_storeu_pd(h, _mm256_permute4x64_pd(v, 0xd8));
    }
    static MOXEN_INLINE unsigned split_bits(unsigned b) noexcept
    {
        return (b & 9u) | ((b & 2u) << 1) | ((b & 4u) >> 1);
    }

    // The library's own division.
    static MOXEN_INLINE vec corrected(vec root, vec t, mask) noexcept
    {
        return _mm256_sub_pd(root, _mm256_div_pd(t, _mm256_add_pd(root, root)));
    }
};

#include "exact_lanes.inc"

}  // namespace

double squares_sum(const char *data, int64_t stride, std::size_t n) noexcept
{
    return squares_sum_body<Lanes>(data, stride, n);
}
double moduli_sum(const char *data, int64_t stride, std::size_t n, bool squared) noexcept
{
    return moduli_sum_body<Lanes>(data, stride, n, squared);
}
void moduli(const char *data, int64_t stride, std::size_t n, double *out) noexcept
{
    moduli_body<Lanes>(data, stride, n, out);
}
void squares(const char *data, int64_t stride, std::size_t n, double *out) noexcept
{
    squares_body<Lanes>(data, stride, n, out);
}

}  // namespace avx2
MOXEN_TARGET_END

// ---- avx512: 512-bit lanes -------------------------------------------------------

MOXEN_TARGET_BEGIN(MOXEN_AVX512_FEATURES)
namespace avx512 {
namespace {

// gcc 12 warns about the plain _mm512_sqrt_pd, _mm512_max_pd, _mm512_min_pd
// and _mm512_rcp14_pd (their "undefined" pass-through operand); the
// all-lanes masked forms are the same instructions.
constexpr __mmask8 all8 = 0xff;

struct Lanes {
    using vec = __m512d;
    using mask = __mmask8;
    static constexpr std::size_t width = 8;
    static constexpr unsigned all = 0xffu;

    static MOXEN_INLINE vec set(double v) noexcept { return _mm512_set1_pd(v); }
    static MOXEN_INLINE vec load(const double *p) noexcept { return _mm512_loadu_pd(p); }
    static MOXEN_INLINE void store(double *p, vec v) noexcept { _mm512_storeu_pd(p, v); }
    static MOXEN_INLINE vec abs(vec v) noexcept { return _mm512_andnot_pd(_mm512_set1_pd(-0.0), v); }
    static MOXEN_INLINE vec add(vec a, vec b) noexcept { return _mm512_add_pd(a, b); }
    static MOXEN_INLINE vec sub(vec a, vec b) noexcept { return _mm512_sub_pd(a, b); }
    static MOXEN_INLINE vec mul(vec a, vec b) noexcept { return _mm512_mul_pd(a, b); }
    static MOXEN_INLINE vec fmadd(vec a, vec b, vec c) noexcept { return _mm512_fmadd_pd(a, b, c); }
    static MOXEN_INLINE vec fmsub(vec a, vec b, vec c) noexcept { return _mm512_fmsub_pd(a, b, c); }
    static MOXEN_INLINE vec sqrt(vec v) noexcept { return _mm512_mask_sqrt_pd(v, all8, v); }
    static MOXEN_INLINE vec max(vec a, vec b) noexcept { return _mm512_mask_max_pd(a, all8, a, b); }
    static MOXEN_INLINE vec min(vec a, vec b) noexcept { return _mm512_mask_min_pd(a, all8, a, b); }
    static MOXEN_INLINE mask lt(vec a, vec b) noexcept { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    static MOXEN_INLINE mask le(vec a, vec b) noexcept { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
    static MOXEN_INLINE mask ge(vec a, vec b) noexcept { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
    static MOXEN_INLINE mask eq(vec a, vec b) noexcept { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
    static MOXEN_INLINE mask both(mask a, mask b) noexcept { return mask(a & b); }
    static MOXEN_INLINE mask either(mask a, mask b) noexcept { return mask(a | b); }
    static MOXEN_INLINE mask but_not(mask a, mask b) noexcept { return mask(a & ~b); }
    static MOXEN_INLINE vec select(mask m, vec a, vec b) noexcept { return _mm512_mask_blend_pd(m, a, b); }
    static MOXEN_INLINE unsigned bits(mask m) noexcept { return unsigned(m); }

    static MOXEN_INLINE void split(const Py_complex *z, vec &re, vec &im) noexcept
    {
        const __m512i reals = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
        const __m512i imags = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
        const double *parts = &z[0].real;
        vec u0 = _mm512_loadu_pd(parts), u1 = _mm512_loadu_pd(parts + 8);
        re = _mm512_permutex2var_pd(u0, reals, u1);
        im = _mm512_permutex2var_pd(u0, imags, u1);
    }
    static MOXEN_INLINE void store_split(double *h, vec v) noexcept { _mm512_storeu_pd(h, v); }
    static MOXEN_INLINE unsigned split_bits(unsigned b) noexcept { return b; }

    // root - RN(t / w), w = root + root, without the divider where that is
    // provably the same double (exact.cpp, "hypot"): q0 = t * rcp14(w) is
    // within 2^-13.9 |q0| of RN(t / w) (rcp14's documented relative error is
    // below 2^-14), and RN(root - q) cannot decrease as q decreases, so if
    // root - q0 (1 + 2^-12) and root - q0 (1 - 2^-12), each rounded once
    // (fused), are the same double, root - RN(t / w) is that double too.
    // Other wanted lanes (about one in 10^5) take the division.
    static MOXEN_INLINE vec corrected(vec root, vec t, mask wanted) noexcept
    {
        vec w = _mm512_add_pd(root, root);
        vec q = _mm512_mul_pd(t, _mm512_mask_rcp14_pd(w, all8, w));
        vec low = _mm512_fnmadd_pd(q, _mm512_set1_pd(1.0 + 0x1p-12), root);
        vec high = _mm512_fnmadd_pd(q, _mm512_set1_pd(1.0 - 0x1p-12), root);
        mask open = mask(wanted & ~_mm512_cmp_pd_mask(low, high, _CMP_EQ_OQ));
        if (open != 0) [[unlikely]]
            return _mm512_mask_sub_pd(low, open, root, _mm512_div_pd(t, w));
        return low;
    }
};

// 256-bit registers with mask registers (AVX-512 VL): single-uop blends and
// merged comparisons, for the squares, whose add chain 512-bit instructions
// would slow.
struct Lanes256 {
    using vec = __m256d;
    using mask = __mmask8;
    static constexpr std::size_t width = 4;
    static constexpr unsigned all = 0xfu;

    static MOXEN_INLINE vec set(double v) noexcept { return _mm256_set1_pd(v); }
    static MOXEN_INLINE vec load(const double *p) noexcept { return _mm256_loadu_pd(p); }
    static MOXEN_INLINE void store(double *p, vec v) noexcept { _mm256_storeu_pd(p, v); }
    static MOXEN_INLINE vec abs(vec v) noexcept { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }
    static MOXEN_INLINE vec add(vec a, vec b) noexcept { return _mm256_add_pd(a, b); }
    static MOXEN_INLINE vec sub(vec a, vec b) noexcept { return _mm256_sub_pd(a, b); }
    static MOXEN_INLINE vec mul(vec a, vec b) noexcept { return _mm256_mul_pd(a, b); }
    static MOXEN_INLINE vec fmadd(vec a, vec b, vec c) noexcept { return _mm256_fmadd_pd(a, b, c); }
    static MOXEN_INLINE vec fmsub(vec a, vec b, vec c) noexcept { return _mm256_fmsub_pd(a, b, c); }
    static MOXEN_INLINE vec sqrt(vec v) noexcept { return _mm256_sqrt_pd(v); }
    static MOXEN_INLINE vec max(vec a, vec b) noexcept { return _mm256_max_pd(a, b); }
    static MOXEN_INLINE vec min(vec a, vec b) noexcept { return _mm256_min_pd(a, b); }
    static MOXEN_INLINE mask lt(vec a, vec b) noexcept { return _mm256_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    static MOXEN_INLINE mask le(vec a, vec b) noexcept { return _mm256_cmp_pd_mask(a, b, _CMP_LE_OQ); }
    static MOXEN_INLINE mask ge(vec a, vec b) noexcept { return _mm256_cmp_pd_mask(a, b, _CMP_GE_OQ); }
    static MOXEN_INLINE mask eq(vec a, vec b) noexcept { return _mm256_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
    static MOXEN_INLINE mask both(mask a, mask b) noexcept { return mask(a & b); }
    static MOXEN_INLINE mask either(mask a, mask b) noexcept { return mask(a | b); }
    static MOXEN_INLINE mask but_not(mask a, mask b) noexcept { return mask(a & ~b); }
    static MOXEN_INLINE vec select(mask m, vec a, vec b) noexcept { return _mm256_mask_blend_pd(m, a, b); }
    static MOXEN_INLINE unsigned bits(mask m) noexcept { return unsigned(m) & all; }

    static MOXEN_INLINE void split(const Py_complex *z, vec &re, vec &im) noexcept
    {
        const double *parts = &z[0].real;
        vec u0 = _mm256_loadu_pd(parts), u1 = _mm256_loadu_pd(parts + 4);
        re = _mm256_unpacklo_pd(u0, u1);  // lanes 0 2 1 3
        im = _mm256_unpackhi_pd(u0, u1);
    }
    static MOXEN_INLINE void store_split(double *h, vec v) noexcept
    {
        _mm256_storeu_pd(h, _mm256_permute4x64_pd(v, 0xd8));
    }
    static MOXEN_INLINE unsigned split_bits(unsigned b) noexcept
    {
        return (b & 9u) | ((b & 2u) << 1) | ((b & 4u) >> 1);
    }

    // As Lanes::corrected, on four lanes.
    static MOXEN_INLINE vec corrected(vec root, vec t, mask wanted) noexcept
    {
        vec w = _mm256_add_pd(root, root);
        vec q = _mm256_mul_pd(t, _mm256_rcp14_pd(w));
        vec low = _mm256_fnmadd_pd(q, _mm256_set1_pd(1.0 + 0x1p-12), root);
        vec high = _mm256_fnmadd_pd(q, _mm256_set1_pd(1.0 - 0x1p-12), root);
        mask open = mask(wanted & ~_mm256_cmp_pd_mask(low, high, _CMP_EQ_OQ) & all);
        if (open != 0) [[unlikely]]
            return _mm256_mask_sub_pd(low, open, root, _mm256_div_pd(t, w));
        return low;
    }
};

#include "exact_lanes.inc"

}  // namespace

double squares_sum(const char *data, int64_t stride, std::size_t n) noexcept
{
    return squares_sum_body<Lanes256>(data, stride, n);
}
// The moduli are bound by the square root and the multiplies; the slowed add
// chain still keeps up with them (measured faster than 256-bit lanes).  For
// the squares, whose test would share the two 512-bit ports with the chain,
// the moduli of a stretch come first and the 256-bit square pipeline adds
// them up.
double moduli_sum(const char *data, int64_t stride, std::size_t n, bool squared) noexcept
{
    if (!squared)
        return moduli_sum_body<Lanes>(data, stride, n, false);
    constexpr std::size_t stretch = 8 * block;
    alignas(64) double moduli[stretch];
    double s = 0.0;
    for (std::size_t first = 0; first < n; first += stretch) {
        std::size_t len = n - first < stretch ? n - first : stretch;
        moduli_body<Lanes>(data + int64_t(first) * stride, stride, len, moduli);
        s = squares_sum_body<Lanes256>(reinterpret_cast<const char *>(moduli), 8, len, s, false);
    }
    return s;
}
void moduli(const char *data, int64_t stride, std::size_t n, double *out) noexcept
{
    moduli_body<Lanes>(data, stride, n, out);
}
void squares(const char *data, int64_t stride, std::size_t n, double *out) noexcept
{
    squares_body<Lanes256>(data, stride, n, out);
}

}  // namespace avx512
MOXEN_TARGET_END

#else  // no vector levels: the library, element by element (never selected)

namespace avx2 {

double squares_sum(const char *data, int64_t stride, std::size_t n) noexcept
{
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        double x;
        std::memcpy(&x, data + int64_t(i) * stride, sizeof x);
        s = add_in_order(s, library_square(std::fabs(x)));
    }
    return s;
}

double moduli_sum(const char *data, int64_t stride, std::size_t n, bool squared) noexcept
{
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        Py_complex z;
        std::memcpy(&z, data + int64_t(i) * stride, sizeof z);
        double h = library_modulus(z);
        s = add_in_order(s, squared ? library_square(h) : std::fabs(h));
    }
    return s;
}

void moduli(const char *data, int64_t stride, std::size_t n, double *out) noexcept
{
    for (std::size_t i = 0; i < n; ++i) {
        Py_complex z;
        std::memcpy(&z, data + int64_t(i) * stride, sizeof z);
        out[i] = library_modulus(z);
    }
}

void squares(const char *data, int64_t stride, std::size_t n, double *out) noexcept
{
    for (std::size_t i = 0; i < n; ++i) {
        double x;
        std::memcpy(&x, data + int64_t(i) * stride, sizeof x);
        out[i] = library_square(std::fabs(x));
    }
}

}  // namespace avx2

namespace avx512 {
double squares_sum(const char *d, int64_t s, std::size_t n) noexcept { return avx2::squares_sum(d, s, n); }
double moduli_sum(const char *d, int64_t s, std::size_t n, bool q) noexcept { return avx2::moduli_sum(d, s, n, q); }
void moduli(const char *d, int64_t s, std::size_t n, double *o) noexcept { avx2::moduli(d, s, n, o); }
void squares(const char *d, int64_t s, std::size_t n, double *o) noexcept { avx2::squares(d, s, n, o); }
}  // namespace avx512

#endif

}  // namespace tarnik::moxen::exact
