// Exact fast paths of the norms and moduli (the exact/ room).
//
// norm, cnorm, cabs and cwidth give the platform library's results bit for
// bit: pow for every element of a norm, hypot for every modulus, sums in
// index order.  Three shortcuts reach those bits faster, each where an
// argument written in exact/gate.cpp proves it:
//
//   pow1   pow(m, 1.0) adds like |m| (order 1)
//   pow2   pow(m, 2.0) is RN(m*m) away from rounding boundaries (order 2)
//   hypot  a vector replica of the library's hypot (every modulus)
//
// Each is on only on the library it was verified against (glibc 2.36 on
// x86-64, checked at run time) and after its self-test at import passed;
// pow2 and hypot also need the avx2 level.  Everything else calls the
// library, as before.
//
// Diagnostic environment variables, read once when tarnik.ops.moxen is
// imported (they change no result):
//   TARNIK_EXACT_REPORT=1                  write the state of each fast path,
//                                          and why one is off, to sys.stderr
//   TARNIK_EXACT_FAULT=pow1,pow2,hypot     feed the named self-tests one wrong
//                                          result, so those paths switch off
//                                          as after a real mismatch
// An unknown name in TARNIK_EXACT_FAULT issues a RuntimeWarning and is ignored.
#pragma once

#include "tarnik/slice_view.h"

namespace tarnik::moxen {

// The optimizer turns pow(m, 1.0) into m and pow(x, 2.0) into x * x, which
// is not what pow gives for every input: the exponent of every library
// call of the norms is hidden from it.
inline double opaque(double v) noexcept
{
    asm volatile("" : "+m"(v));
    return v;
}

enum class ExactPath : int { pow1 = 0, pow2 = 1, hypot = 2 };

// Whether a fast path is on.  Written once by exact_select during exec,
// before any kernel can run; read freely afterwards.
bool exact_on(ExactPath path) noexcept;

// Exec step, after simd_select: the library gate, the self-tests, the
// diagnostics.  0, or -1 with an exception set (a warning turned into an
// error).  Needs the GIL.
int exact_select() noexcept;

// The sum, in index order from 0.0, of pow(|x_i|, p) over a view of
// doubles (norm), or of pow(hypot(re_i, im_i), p) over a view of complex
// values (cnorm), for any order p.  No GIL, no allocation.
double power_sum_real(const SliceView &x, double p) noexcept;
double power_sum_complex(const SliceView &x, double p) noexcept;

// out[i] = hypot(re_i, im_i) for the elements of a complex view; out holds
// its shape[0] doubles, densely.  No GIL, no allocation.
void moduli(const SliceView &x, double *out) noexcept;

}  // namespace tarnik::moxen
