// The exact fast paths' kernels with AVX2: 256-bit lanes, and hypot's
// correction by the library's own division.  The lanes' steps are in
// exact/pipeline.hpp, their argument in exact/gate.cpp.
#define MOXEN_LEVEL avx2
#include "levels/level.hpp"

#if MOXEN_HAVE_X86_LEVELS
#include <immintrin.h>

#include "exact/pipeline.hpp"
#include "exact/ymm.hpp"

namespace tarnik::moxen::exact {
namespace {

// Plugs AVX2 comparisons, mask logic and the hypot correction into the pipeline templates, on top
// of what Ymm supplies. A mask is itself a vector with each lane all ones or all zeros, so the
// bitwise operations below serve as lane logic.
struct Lanes : Ymm {
    using mask = __m256d;  // all-ones lanes

    // The four comparisons are ordered and quiet: a lane holding a NaN yields false, even for eq,
    // so NaNs fail every test.
    static MOXEN_LEVEL_INLINE mask lt(vec a, vec b) noexcept { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    static MOXEN_LEVEL_INLINE mask le(vec a, vec b) noexcept { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
    static MOXEN_LEVEL_INLINE mask ge(vec a, vec b) noexcept { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
    static MOXEN_LEVEL_INLINE mask eq(vec a, vec b) noexcept { return _mm256_cmp_pd(a, b, _CMP_EQ_OQ); }
    static MOXEN_LEVEL_INLINE mask both(mask a, mask b) noexcept { return _mm256_and_pd(a, b); }
    static MOXEN_LEVEL_INLINE mask either(mask a, mask b) noexcept { return _mm256_or_pd(a, b); }
    // The operands are swapped because the intrinsic complements its first one; the result is a &
    // ~b.
    static MOXEN_LEVEL_INLINE mask but_not(mask a, mask b) noexcept { return _mm256_andnot_pd(b, a); }
    // Takes b where the mask is set and a where it is clear.
    static MOXEN_LEVEL_INLINE vec select(mask m, vec a, vec b) noexcept { return _mm256_blendv_pd(a, b, m); }
    // Lane 0 lands in bit 0, so lanes 0 and 2 set give 5.
    static MOXEN_LEVEL_INLINE unsigned bits(mask m) noexcept { return unsigned(_mm256_movemask_pd(m)); }

    // The library's own division.
    static MOXEN_LEVEL_INLINE vec corrected(vec root, vec t, mask) noexcept
    {
        // Every lane divides, so the mask goes unused: root 5 and t 10 give 5 - 10 / 10 = 4.
        return _mm256_sub_pd(root, _mm256_div_pd(t, _mm256_add_pd(root, root)));
    }
};

}  // namespace

MOXEN_LEVEL_TARGET double MOXEN_LEVEL_NAME(squares_sum)(const char *data, int64_t stride, std::size_t n) noexcept
{
    return squares_sum_body<Lanes>(data, stride, n);
}
MOXEN_LEVEL_TARGET double MOXEN_LEVEL_NAME(moduli_sum)(const char *data, int64_t stride, std::size_t n, bool squared) noexcept
{
    return moduli_sum_body<Lanes>(data, stride, n, squared);
}
MOXEN_LEVEL_TARGET void MOXEN_LEVEL_NAME(moduli)(const char *data, int64_t stride, std::size_t n, double *out) noexcept
{
    moduli_body<Lanes>(data, stride, n, out);
}
MOXEN_LEVEL_TARGET void MOXEN_LEVEL_NAME(squares)(const char *data, int64_t stride, std::size_t n, double *out) noexcept
{
    squares_body<Lanes>(data, stride, n, out);
}

}  // namespace tarnik::moxen::exact
#endif
