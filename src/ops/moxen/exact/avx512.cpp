// The exact fast paths' kernels with AVX-512: 512-bit lanes for the moduli,
// 256-bit lanes with mask registers for the squares, and hypot's correction
// from a reciprocal estimate wherever that provably rounds like the
// division.  The lanes' steps are in exact/pipeline.hpp, their argument in
// exact/gate.cpp.
#define MOXEN_LEVEL avx512
#include "levels/level.hpp"

#if MOXEN_HAVE_X86_LEVELS
#include <immintrin.h>

#include "exact/pipeline.hpp"
#include "exact/ymm.hpp"

namespace tarnik::moxen::exact {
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

    static MOXEN_LEVEL_INLINE vec set(double v) noexcept { return _mm512_set1_pd(v); }
    static MOXEN_LEVEL_INLINE vec load(const double *p) noexcept { return _mm512_loadu_pd(p); }
    static MOXEN_LEVEL_INLINE void store(double *p, vec v) noexcept { _mm512_storeu_pd(p, v); }
    static MOXEN_LEVEL_INLINE vec abs(vec v) noexcept { return _mm512_andnot_pd(_mm512_set1_pd(-0.0), v); }
    static MOXEN_LEVEL_INLINE vec add(vec a, vec b) noexcept { return _mm512_add_pd(a, b); }
    static MOXEN_LEVEL_INLINE vec sub(vec a, vec b) noexcept { return _mm512_sub_pd(a, b); }
    static MOXEN_LEVEL_INLINE vec mul(vec a, vec b) noexcept { return _mm512_mul_pd(a, b); }
    static MOXEN_LEVEL_INLINE vec fmadd(vec a, vec b, vec c) noexcept { return _mm512_fmadd_pd(a, b, c); }
    static MOXEN_LEVEL_INLINE vec fmsub(vec a, vec b, vec c) noexcept { return _mm512_fmsub_pd(a, b, c); }
    static MOXEN_LEVEL_INLINE vec sqrt(vec v) noexcept { return _mm512_mask_sqrt_pd(v, all8, v); }
    static MOXEN_LEVEL_INLINE vec max(vec a, vec b) noexcept { return _mm512_mask_max_pd(a, all8, a, b); }
    static MOXEN_LEVEL_INLINE vec min(vec a, vec b) noexcept { return _mm512_mask_min_pd(a, all8, a, b); }
    static MOXEN_LEVEL_INLINE mask lt(vec a, vec b) noexcept { return _mm512_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    static MOXEN_LEVEL_INLINE mask le(vec a, vec b) noexcept { return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ); }
    static MOXEN_LEVEL_INLINE mask ge(vec a, vec b) noexcept { return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ); }
    static MOXEN_LEVEL_INLINE mask eq(vec a, vec b) noexcept { return _mm512_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
    static MOXEN_LEVEL_INLINE mask both(mask a, mask b) noexcept { return mask(a & b); }
    static MOXEN_LEVEL_INLINE mask either(mask a, mask b) noexcept { return mask(a | b); }
    static MOXEN_LEVEL_INLINE mask but_not(mask a, mask b) noexcept { return mask(a & ~b); }
    static MOXEN_LEVEL_INLINE vec select(mask m, vec a, vec b) noexcept { return _mm512_mask_blend_pd(m, a, b); }
    static MOXEN_LEVEL_INLINE unsigned bits(mask m) noexcept { return unsigned(m); }

    static MOXEN_LEVEL_INLINE void split(const Py_complex *z, vec &re, vec &im) noexcept
    {
        const __m512i reals = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
        const __m512i imags = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
        const double *parts = &z[0].real;
        vec u0 = _mm512_loadu_pd(parts), u1 = _mm512_loadu_pd(parts + 8);
        re = _mm512_permutex2var_pd(u0, reals, u1);
        im = _mm512_permutex2var_pd(u0, imags, u1);
    }
    static MOXEN_LEVEL_INLINE void store_split(double *h, vec v) noexcept { _mm512_storeu_pd(h, v); }
    static MOXEN_LEVEL_INLINE unsigned split_bits(unsigned b) noexcept { return b; }

    // root - RN(t / w), w = root + root, without the divider where that is
    // provably the same double (gate.cpp, "hypot"): q0 = t * rcp14(w) is
    // within 2^-13.9 |q0| of RN(t / w) (rcp14's documented relative error is
    // below 2^-14), and RN(root - q) cannot decrease as q decreases, so if
    // root - q0 (1 + 2^-12) and root - q0 (1 - 2^-12), each rounded once
    // (fused), are the same double, root - RN(t / w) is that double too.
    // Other wanted lanes (about one in 10^5) take the division.
    static MOXEN_LEVEL_INLINE vec corrected(vec root, vec t, mask wanted) noexcept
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
struct Lanes256 : Ymm {
    using mask = __mmask8;

    static MOXEN_LEVEL_INLINE mask lt(vec a, vec b) noexcept { return _mm256_cmp_pd_mask(a, b, _CMP_LT_OQ); }
    static MOXEN_LEVEL_INLINE mask le(vec a, vec b) noexcept { return _mm256_cmp_pd_mask(a, b, _CMP_LE_OQ); }
    static MOXEN_LEVEL_INLINE mask ge(vec a, vec b) noexcept { return _mm256_cmp_pd_mask(a, b, _CMP_GE_OQ); }
    static MOXEN_LEVEL_INLINE mask eq(vec a, vec b) noexcept { return _mm256_cmp_pd_mask(a, b, _CMP_EQ_OQ); }
    static MOXEN_LEVEL_INLINE mask both(mask a, mask b) noexcept { return mask(a & b); }
    static MOXEN_LEVEL_INLINE mask either(mask a, mask b) noexcept { return mask(a | b); }
    static MOXEN_LEVEL_INLINE mask but_not(mask a, mask b) noexcept { return mask(a & ~b); }
    static MOXEN_LEVEL_INLINE vec select(mask m, vec a, vec b) noexcept { return _mm256_mask_blend_pd(m, a, b); }
    static MOXEN_LEVEL_INLINE unsigned bits(mask m) noexcept { return unsigned(m) & all; }

    // As Lanes::corrected, on four lanes.
    static MOXEN_LEVEL_INLINE vec corrected(vec root, vec t, mask wanted) noexcept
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

}  // namespace

MOXEN_LEVEL_TARGET double MOXEN_LEVEL_NAME(squares_sum)(const char *data, int64_t stride, std::size_t n) noexcept
{
    return squares_sum_body<Lanes256>(data, stride, n);
}
// The moduli are bound by the square root and the multiplies; the slowed add
// chain still keeps up with them (measured faster than 256-bit lanes).  For
// the squares, whose test would share the two 512-bit ports with the chain,
// the moduli of a stretch come first and the 256-bit square pipeline adds
// them up.
MOXEN_LEVEL_TARGET double MOXEN_LEVEL_NAME(moduli_sum)(const char *data, int64_t stride, std::size_t n, bool squared) noexcept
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
MOXEN_LEVEL_TARGET void MOXEN_LEVEL_NAME(moduli)(const char *data, int64_t stride, std::size_t n, double *out) noexcept
{
    moduli_body<Lanes>(data, stride, n, out);
}
MOXEN_LEVEL_TARGET void MOXEN_LEVEL_NAME(squares)(const char *data, int64_t stride, std::size_t n, double *out) noexcept
{
    squares_body<Lanes256>(data, stride, n, out);
}

}  // namespace tarnik::moxen::exact
#endif
