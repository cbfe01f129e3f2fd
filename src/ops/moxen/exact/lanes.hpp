// Vector code of the exact fast paths: moduli that equal the platform's
// hypot bit for bit, and sums of pow(|x|, 2.0) and of moduli that equal the
// sequential sums of the library's results.  exact.hpp says when they may be
// used (the exactness argument, the library gate and the start-up self-test
// live in gate.cpp); this header declares the code (avx2.cpp, avx512.cpp,
// both built from pipeline.hpp) and the helpers every exact loop shares.
//
// Pure functions of their arguments: they read no module state, take no GIL
// and allocate nothing (their buffers are on the stack, at most about 16 KiB), so the
// test consumer links the same objects and checks the element values one by
// one against the library.  The kernels of a level may only run at
// that level or a higher one, and only where the library gate of gate.cpp
// holds: elsewhere they give no guarantee.
//
// Views are given as (data, byte stride, n) of doubles or of Py_complex
// values (any stride, unaligned included); sums run strictly in index order
// from 0.0.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "exact/exact.hpp"
#include "levels/levels.hpp"

namespace tarnik::moxen::exact {

inline double library_square(double magnitude) noexcept { return std::pow(magnitude, opaque(2.0)); }
inline double library_modulus(const Py_complex &z) noexcept { return std::hypot(z.real, z.imag); }

// s + term with s as the first operand, the way the norms have always added:
// x86 returns the first operand's NaN when both are NaN, so a sum keeps its
// first NaN term (quieted).  Left to itself the compiler may commute an
// addition, which changes which NaN comes out; these pin the order.  The
// VEX form is for code compiled with a vector target (no SSE/AVX mixing).
inline double add_in_order(double s, double term) noexcept
{
#if defined(__x86_64__)
    asm("addsd %1, %0" : "+x"(s) : "x"(term));
    return s;
#else
    return s + term;
#endif
}

#if defined(__x86_64__)
MOXEN_AVX2 inline double add_in_order_vex(double s, double term) noexcept
{
    double sum;
    asm("vaddsd %2, %1, %0" : "=x"(sum) : "x"(s), "x"(term));
    return sum;
}
#endif

// Elements handled per step of the block pipeline.
constexpr std::size_t block = 128;

// The kernels at each level, name_<level>:
//   portable  the library, element by element (the vector paths are never
//             on at this level; the loops keep every level complete)
//   avx2    256-bit registers; hypot's correction by the library's division
//   avx512  512-bit registers; the correction from a reciprocal estimate
//           wherever that provably rounds like the division
// 512-bit instructions slow the scalar add chain of a sequential sum on
// current cores, so avx512.cpp picks the width per kernel.
#define MOXEN_EXACT_LEVEL(level)                                                                   \
    /* Sum of pow(|x_i|, 2.0) over doubles. */                                                     \
    double squares_sum_##level(const char *data, int64_t stride, std::size_t n) noexcept;          \
    /* Sum of |hypot(re_i, im_i)| (the absolute value only clears the sign of a NaN modulus, as    \
       pow(h, 1.0) does), or of pow(hypot(re_i, im_i), 2.0) when `squared`. */                     \
    double moduli_sum_##level(const char *data, int64_t stride, std::size_t n, bool squared) noexcept; \
    /* out[i] = hypot(re_i, im_i); out holds n dense doubles. */                                   \
    void moduli_##level(const char *data, int64_t stride, std::size_t n, double *out) noexcept;    \
    /* out[i] = pow(|x_i|, 2.0), one by one (the terms squares_sum adds). */                       \
    void squares_##level(const char *data, int64_t stride, std::size_t n, double *out) noexcept;
MOXEN_EXACT_LEVEL(portable)
#if MOXEN_HAVE_X86_LEVELS
MOXEN_EXACT_LEVEL(avx2)
MOXEN_EXACT_LEVEL(avx512)
#endif
#undef MOXEN_EXACT_LEVEL

// The kernels of a level (levels above the CPU's give no guarantee).
#if MOXEN_HAVE_X86_LEVELS
#define MOXEN_EXACT_AT_LEVEL(level, kernel, ...)                                                  \
    (level == SimdLevel::avx512 ? kernel##_avx512(__VA_ARGS__)                                    \
     : level == SimdLevel::avx2 ? kernel##_avx2(__VA_ARGS__)                                      \
                                : kernel##_portable(__VA_ARGS__))
#else
#define MOXEN_EXACT_AT_LEVEL(level, kernel, ...) ((void)level, kernel##_portable(__VA_ARGS__))
#endif
inline double squares_sum(SimdLevel level, const char *data, int64_t stride, std::size_t n) noexcept
{
    return MOXEN_EXACT_AT_LEVEL(level, squares_sum, data, stride, n);
}
inline double moduli_sum(SimdLevel level, const char *data, int64_t stride, std::size_t n,
                         bool squared) noexcept
{
    return MOXEN_EXACT_AT_LEVEL(level, moduli_sum, data, stride, n, squared);
}
inline void moduli(SimdLevel level, const char *data, int64_t stride, std::size_t n, double *out) noexcept
{
    MOXEN_EXACT_AT_LEVEL(level, moduli, data, stride, n, out);
}
inline void squares(SimdLevel level, const char *data, int64_t stride, std::size_t n, double *out) noexcept
{
    MOXEN_EXACT_AT_LEVEL(level, squares, data, stride, n, out);
}
#undef MOXEN_EXACT_AT_LEVEL

}  // namespace tarnik::moxen::exact
