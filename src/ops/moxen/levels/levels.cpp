// The vector level of this process: what the CPU offers, capped by
// TARNIK_SIMD.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "simd.hpp"

namespace tarnik::moxen {

namespace detail {
SimdLevel simd_level = SimdLevel::portable;
}

SimdLevel simd_supported() noexcept
{
#if MOXEN_HAVE_X86_LEVELS
    // __builtin_cpu_supports also checks that the OS saves the wide registers.
    __builtin_cpu_init();
    bool v3 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
              __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
              __builtin_cpu_supports("popcnt");
    bool v4 = v3 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
              __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512dq") &&
              __builtin_cpu_supports("avx512vl");
    return v4 ? SimdLevel::avx512 : v3 ? SimdLevel::avx2 : SimdLevel::portable;
#else
    return SimdLevel::portable;
#endif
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

int simd_select() noexcept
{
    SimdLevel level = simd_supported();
    if (const char *cap = std::getenv("TARNIK_SIMD"); cap != nullptr && *cap != '\0') {
        bool known = false;
        for (SimdLevel each : {SimdLevel::portable, SimdLevel::avx2, SimdLevel::avx512}) {
            if (std::strcmp(cap, simd_name(each)) == 0) {
                known = true;
                if (each < level)
                    level = each;
            }
        }
        if (!known && PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                                       "TARNIK_SIMD=%.50s is not one of portable, avx2, avx512; "
                                       "ignored",
                                       cap) < 0)
            return -1;
    }
    detail::simd_level = level;
    return 0;
}

}  // namespace tarnik::moxen
