// Run-time selection of vector code.
//
// The wheel runs on machines with and without AVX2 and AVX-512, so wide
// loops are compiled several times with target attributes and the widest
// one the CPU supports is picked at run time.  Both gcc and clang accept
// target attributes on function templates (gcc's target_clones is refused
// by clang there), so a kernel group writes its loop once as an
// always-inline body and instantiates it per level:
//
//     template <class T> MOXEN_INLINE void body(...) { ...plain loop... }
//     template <class T> MOXEN_AVX512 void body_avx512(...) { body<T>(...); }
//     template <class T> MOXEN_AVX2 void body_avx2(...) { body<T>(...); }
//     template <class T> void run(...)
//     {
//         switch (simd_level()) {
//         case SimdLevel::avx512: return body_avx512<T>(...);
//         case SimdLevel::avx2: return body_avx2<T>(...);
//         default: return body<T>(...);
//         }
//     }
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

namespace tarnik::moxen {

enum class SimdLevel : int { portable = 0, avx2 = 1, avx512 = 2 };

namespace detail {
extern SimdLevel simd_level;
}

// The level chosen at import; portable until then.  Read freely from any
// thread: it is written once by exec, before any kernel can run.
inline SimdLevel simd_level() noexcept { return detail::simd_level; }

// What the CPU supports, ignoring TARNIK_SIMD.
SimdLevel simd_supported() noexcept;

// Exec step: choose the level from the CPU and TARNIK_SIMD.  An unknown value
// of TARNIK_SIMD issues a RuntimeWarning and is ignored.  0, or -1 with an
// exception set (the warning turned into an error).  Needs the GIL.
int simd_select() noexcept;

// The name of a level, as TARNIK_SIMD spells it.
const char *simd_name(SimdLevel level) noexcept;

}  // namespace tarnik::moxen

#define MOXEN_INLINE inline __attribute__((always_inline))

#if defined(__x86_64__)
#define MOXEN_HAVE_X86_LEVELS 1
#define MOXEN_AVX2_FEATURES "avx2,fma,bmi,bmi2,lzcnt,popcnt,f16c,movbe"
#define MOXEN_AVX512_FEATURES MOXEN_AVX2_FEATURES ",avx512f,avx512bw,avx512cd,avx512dq,avx512vl"
#define MOXEN_AVX2 __attribute__((target(MOXEN_AVX2_FEATURES)))
#define MOXEN_AVX512 __attribute__((target(MOXEN_AVX512_FEATURES)))
#else
#define MOXEN_HAVE_X86_LEVELS 0
#define MOXEN_AVX2
#define MOXEN_AVX512
#endif
