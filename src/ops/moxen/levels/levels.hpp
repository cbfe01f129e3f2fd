// Vector levels: the one table of what each level is compiled for, the
// level this process runs at, and the one way code is compiled per level.
//
// The wheel runs on machines with and without AVX2 and AVX-512, so wide
// code is compiled once per level and the widest one the CPU supports is
// picked at import.  Every function compiled for a level carries that
// level's target attribute, MOXEN_TARGET(level) (MOXEN_AVX2, MOXEN_AVX512),
// whose feature string comes from the feature table below; the start-up
// check tests the same rows, so no instruction is compiled for that the
// check did not find.  Level functions are named name_<level>.
//
// A plain loop is written once, as an always-inline body, with a wrapper
// per level and a switch on simd_level():
//
//     template <class T> MOXEN_INLINE void body(...) { ...plain loop... }
//     template <class T> MOXEN_AVX2 void body_avx2(...) { body<T>(...); }
//     template <class T> void run(...)
//     {
//         if (simd_level() >= SimdLevel::avx2)
//             return body_avx2<T>(...);
//         return body<T>(...);
//     }
//
// Code that calls intrinsics cannot be inlined into a function without its
// target, so code shared by levels that do (sort/, exact/) is a header of
// templates over a level's traits, included by one file per level after
// levels/level.hpp, which gives every function there the level's attribute.
//
// Levels (x86-64 only; elsewhere everything is portable):
//   avx2    AVX2 with FMA, BMI1/2, LZCNT, POPCNT, F16C, MOVBE (x86-64-v3)
//   avx512  the avx2 level plus AVX-512 F, BW, CD, DQ and VL (x86-64-v4)
// The FMA instructions are only used where code asks for them explicitly:
// moxen is compiled with -ffp-contract=off, so no a*b+c is ever fused.
//
// TARNIK_SIMD=portable|avx2|avx512 caps the level (for tests and
// benchmarks); it is read once, when tarnik.ops.moxen is imported.
#pragma once

#include <cstdint>

// ---- The feature table ---------------------------------------------------------------
//
// A level's row names every instruction set its code may use, the lower
// level's included: F(feature) for each, AND between two.  The names are
// those of the target attribute; levels.cpp says where CPUID reports each.
#define MOXEN_FEATURES_AVX2(F, AND) \
    F(avx2) AND F(fma) AND F(bmi) AND F(bmi2) AND F(lzcnt) AND F(popcnt) AND F(f16c) AND F(movbe)
#define MOXEN_FEATURES_AVX512(F, AND)                                                    \
    MOXEN_FEATURES_AVX2(F, AND) AND F(avx512f) AND F(avx512bw) AND F(avx512cd) AND       \
        F(avx512dq) AND F(avx512vl)

#define MOXEN_FEATURE_NAME_(feature) #feature
// The target string of a row: "avx2,fma,...".
#define MOXEN_TARGET_STRING(row) row(MOXEN_FEATURE_NAME_, ",")

#define MOXEN_INLINE inline __attribute__((always_inline))

#if defined(__x86_64__)
#define MOXEN_HAVE_X86_LEVELS 1
#define MOXEN_TARGET_portable
#define MOXEN_TARGET_avx2 __attribute__((target(MOXEN_TARGET_STRING(MOXEN_FEATURES_AVX2))))
#define MOXEN_TARGET_avx512 __attribute__((target(MOXEN_TARGET_STRING(MOXEN_FEATURES_AVX512))))
#else
#define MOXEN_HAVE_X86_LEVELS 0
#define MOXEN_TARGET_portable
#define MOXEN_TARGET_avx2
#define MOXEN_TARGET_avx512
#endif
#define MOXEN_TARGET_(level) MOXEN_TARGET_##level
#define MOXEN_TARGET(level) MOXEN_TARGET_(level)
#define MOXEN_AVX2 MOXEN_TARGET(avx2)
#define MOXEN_AVX512 MOXEN_TARGET(avx512)

namespace tarnik::moxen {

enum class SimdLevel : int { portable = 0, avx2 = 1, avx512 = 2 };

namespace detail {
extern SimdLevel simd_level;
}

// The level chosen at import; portable until then.  Read freely from any
// thread: it is written once by exec, before any kernel can run.
inline SimdLevel simd_level() noexcept { return detail::simd_level; }

// What the CPU supports, ignoring TARNIK_SIMD: the highest level all of
// whose features the CPU (and the OS, for the wide registers) offers.
// `missing` names a feature to treat as absent (null for none), so a test
// can show that every feature of a level's row is checked.
SimdLevel simd_supported(const char *missing = nullptr) noexcept;

// `supported` capped by the value of TARNIK_SIMD `cap` (null or empty for
// none); *known tells whether a given cap names a level.
SimdLevel simd_capped(SimdLevel supported, const char *cap, bool *known) noexcept;

// Exec step: choose the level from the CPU and TARNIK_SIMD.  An unknown value
// of TARNIK_SIMD issues a RuntimeWarning and is ignored.  0, or -1 with an
// exception set (the warning turned into an error).  Needs the GIL.
int simd_select() noexcept;

// The name of a level, as TARNIK_SIMD spells it.
const char *simd_name(SimdLevel level) noexcept;

// The target string a level's code is compiled with ("" for portable, and
// for every level off x86-64).
const char *simd_target(SimdLevel level) noexcept;

}  // namespace tarnik::moxen
