// The vector level of this process: what the CPU offers, capped by
// TARNIK_SIMD.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdlib>
#include <cstring>

#include "levels/levels.hpp"

namespace tarnik::moxen {

namespace detail {
SimdLevel simd_level = SimdLevel::portable;
}

namespace {

constexpr SimdLevel all_levels[] = {SimdLevel::portable, SimdLevel::avx2, SimdLevel::avx512};

#if MOXEN_HAVE_X86_LEVELS
inline bool kept(const char *feature, const char *missing) noexcept
{
    return missing == nullptr || std::strcmp(feature, missing) != 0;
}
#endif

}  // namespace

SimdLevel simd_supported(const char *missing) noexcept
{
#if MOXEN_HAVE_X86_LEVELS
    // __builtin_cpu_supports also checks that the OS saves the wide registers.
    __builtin_cpu_init();
#define MOXEN_CPU_HAS_(feature) (__builtin_cpu_supports(#feature) && kept(#feature, missing))
    if (MOXEN_FEATURES_AVX512(MOXEN_CPU_HAS_, &&))
        return SimdLevel::avx512;
    if (MOXEN_FEATURES_AVX2(MOXEN_CPU_HAS_, &&))
        return SimdLevel::avx2;
#undef MOXEN_CPU_HAS_
#else
    (void)missing;
#endif
    return SimdLevel::portable;
}

const char *simd_name(SimdLevel level) noexcept
{
    switch (level) {
    case SimdLevel::avx512: return "avx512";
    case SimdLevel::avx2: return "avx2";
    case SimdLevel::portable: break;
    }
    return "portable";
}

const char *simd_target(SimdLevel level) noexcept
{
#if MOXEN_HAVE_X86_LEVELS
    switch (level) {
    case SimdLevel::avx512: return MOXEN_TARGET_STRING(MOXEN_FEATURES_AVX512);
    case SimdLevel::avx2: return MOXEN_TARGET_STRING(MOXEN_FEATURES_AVX2);
    case SimdLevel::portable: break;
    }
#else
    (void)level;
#endif
    return "";
}

SimdLevel simd_capped(SimdLevel supported, const char *cap, bool *known) noexcept
{
    *known = true;
    if (cap == nullptr || *cap == '\0')
        return supported;
    for (SimdLevel each : all_levels)
        if (std::strcmp(cap, simd_name(each)) == 0)
            return each < supported ? each : supported;
    *known = false;
    return supported;
}

int simd_select() noexcept
{
    const char *cap = std::getenv("TARNIK_SIMD");
    bool known;
    SimdLevel level = simd_capped(simd_supported(), cap, &known);
    if (!known && PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                                   "TARNIK_SIMD=%.50s is not one of portable, avx2, avx512; ignored",
                                   cap) < 0)
        return -1;
    detail::simd_level = level;
    return 0;
}

}  // namespace tarnik::moxen
