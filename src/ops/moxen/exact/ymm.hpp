// The 256-bit arithmetic of the exact lanes, the same at both vector levels
// (the avx2 lanes, and avx512's lanes for the squares); each level adds its
// masks, comparisons and hypot correction.  Included by the level files
// after levels/level.hpp and <immintrin.h>.
#pragma once

namespace tarnik::moxen::exact {
namespace {

struct Ymm {
    using vec = __m256d;
    static constexpr std::size_t width = 4;
    static constexpr unsigned all = 0xfu;

    static MOXEN_LEVEL_INLINE vec set(double v) noexcept { return _mm256_set1_pd(v); }
    static MOXEN_LEVEL_INLINE vec load(const double *p) noexcept { return _mm256_loadu_pd(p); }
    static MOXEN_LEVEL_INLINE void store(double *p, vec v) noexcept { _mm256_storeu_pd(p, v); }
    static MOXEN_LEVEL_INLINE vec abs(vec v) noexcept { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v); }
    static MOXEN_LEVEL_INLINE vec add(vec a, vec b) noexcept { return _mm256_add_pd(a, b); }
    static MOXEN_LEVEL_INLINE vec sub(vec a, vec b) noexcept { return _mm256_sub_pd(a, b); }
    static MOXEN_LEVEL_INLINE vec mul(vec a, vec b) noexcept { return _mm256_mul_pd(a, b); }
    static MOXEN_LEVEL_INLINE vec fmadd(vec a, vec b, vec c) noexcept { return _mm256_fmadd_pd(a, b, c); }
    static MOXEN_LEVEL_INLINE vec fmsub(vec a, vec b, vec c) noexcept { return _mm256_fmsub_pd(a, b, c); }
    static MOXEN_LEVEL_INLINE vec sqrt(vec v) noexcept { return _mm256_sqrt_pd(v); }
    // Inputs are finite and not negative where the results are used.
    static MOXEN_LEVEL_INLINE vec max(vec a, vec b) noexcept { return _mm256_max_pd(a, b); }
    static MOXEN_LEVEL_INLINE vec min(vec a, vec b) noexcept { return _mm256_min_pd(a, b); }

    // The parts of z[0..4) in lanes 0 2 1 3; store_split and split_bits put
    // results back in element order.
    static MOXEN_LEVEL_INLINE void split(const Py_complex *z, vec &re, vec &im) noexcept
    {
        const double *parts = &z[0].real;
        vec u0 = _mm256_loadu_pd(parts), u1 = _mm256_loadu_pd(parts + 4);
        re = _mm256_unpacklo_pd(u0, u1);
        im = _mm256_unpackhi_pd(u0, u1);
    }
    static MOXEN_LEVEL_INLINE void store_split(double *h, vec v) noexcept
    {
        _mm256_storeu_pd(h, _mm256_permute4x64_pd(v, 0xd8));
    }
    static MOXEN_LEVEL_INLINE unsigned split_bits(unsigned b) noexcept
    {
        return (b & 9u) | ((b & 2u) << 1) | ((b & 4u) >> 1);
    }
};

}  // namespace
}  // namespace tarnik::moxen::exact
