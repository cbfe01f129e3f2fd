// The vector level of this process: what the CPU offers, capped by
// TARNIK_SIMD.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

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

// Where CPUID reports each feature of the table: leaf, register, bit.  The
// check reads CPUID itself because compilers differ in the names their
// __builtin_cpu_supports knows (clang 14 has no lzcnt, f16c or movbe); a
// feature added to the table without a row here does not compile.
struct CpuidBit {
    unsigned leaf, reg, bit;  // reg: 1 ebx, 2 ecx
};
enum : unsigned { ebx = 1, ecx = 2 };
#define MOXEN_CPUID_avx2 CpuidBit{7, ebx, 5}
#define MOXEN_CPUID_fma CpuidBit{1, ecx, 12}
#define MOXEN_CPUID_bmi CpuidBit{7, ebx, 3}
#define MOXEN_CPUID_bmi2 CpuidBit{7, ebx, 8}
#define MOXEN_CPUID_lzcnt CpuidBit{0x80000001u, ecx, 5}
#define MOXEN_CPUID_popcnt CpuidBit{1, ecx, 23}
#define MOXEN_CPUID_f16c CpuidBit{1, ecx, 29}
#define MOXEN_CPUID_movbe CpuidBit{1, ecx, 22}
#define MOXEN_CPUID_avx512f CpuidBit{7, ebx, 16}
#define MOXEN_CPUID_avx512dq CpuidBit{7, ebx, 17}
#define MOXEN_CPUID_avx512cd CpuidBit{7, ebx, 28}
#define MOXEN_CPUID_avx512bw CpuidBit{7, ebx, 30}
#define MOXEN_CPUID_avx512vl CpuidBit{7, ebx, 31}

bool cpu_has(CpuidBit where) noexcept
{
    unsigned regs[4] = {0, 0, 0, 0};  // eax, ebx, ecx, edx
    if (!__get_cpuid_count(where.leaf, 0, &regs[0], &regs[1], &regs[2], &regs[3]))
        return false;
    return (regs[where.reg] >> where.bit) & 1u;
}

// Whether the operating system saves the registers a level uses (XCR0):
// SSE and AVX state for both levels, the opmask and upper ZMM state too
// for AVX-512.
bool os_saves(unsigned long long mask) noexcept
{
    if (!cpu_has(CpuidBit{1, ecx, 27}))  // OSXSAVE: XGETBV is there
        return false;
    unsigned lo, hi;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return ((static_cast<unsigned long long>(hi) << 32 | lo) & mask) == mask;
}
#endif

}  // namespace

SimdLevel simd_supported(const char *missing) noexcept
{
#if MOXEN_HAVE_X86_LEVELS
#define MOXEN_CPU_HAS_(feature) (cpu_has(MOXEN_CPUID_##feature) && kept(#feature, missing))
    if (os_saves(0xE6) && MOXEN_FEATURES_AVX512(MOXEN_CPU_HAS_, &&))
        return SimdLevel::avx512;
    if (os_saves(0x06) && MOXEN_FEATURES_AVX2(MOXEN_CPU_HAS_, &&))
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
