/*
 * tarnik/quillet.h: the closeness predicates of tarnik.ops.quillet.
 *
 * tarnik.ops.quillet publishes two entries in its `__native_api__`
 * (tarnik/binding.h explains entries and their signature texts):
 *
 *   isclose   int (double, double, struct CloseOptions *optional_args)
 *   cisclose  int (double complex, double complex, struct CloseOptions *optional_args)
 *
 * Rule, for a and b (b is the reference value):
 *  - a == b is close (so equal infinities are close, and +0 is close to -0);
 *  - otherwise both must be finite and |a - b| <= atol + rtol * |b|;
 *  - a NaN is never close, not even to itself.
 * cisclose applies the same rule to complex values: equal means equal real
 * and imaginary parts, finite means both parts finite, and |.| is the
 * modulus as hypot() computes it.
 *
 * Tolerances come from the record: rtol when `count` >= 1 (default 1e-05),
 * atol when `count` >= 2 (default 1e-08); a NULL record means both defaults.
 * The record is only read.
 *
 * Contract: pure arithmetic.  Callable from any thread with or without the
 * GIL, never touches Python objects or the error indicator, cannot fail.
 * Returns 1 when close, 0 otherwise.
 *
 * Compiles as C11 and as C++.
 */
#ifndef TARNIK_QUILLET_H
#define TARNIK_QUILLET_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stdint.h>

#include "tarnik/binding.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Optional tolerances of the closeness predicates and of the closeness
 * kernels of tarnik.ops.moxen.  A field is read only when `count` reaches
 * its position (rtol: 1, atol: 2). */
typedef struct CloseOptions {
    int32_t count;
    double rtol;
    double atol;
} CloseOptions;

#define QUILLET_DEFAULT_RTOL 1e-05
#define QUILLET_DEFAULT_ATOL 1e-08

typedef int (*QuilletIsCloseFn)(double a, double b, struct CloseOptions *optional_args);
typedef int (*QuilletCIsCloseFn)(Py_complex a, Py_complex b, struct CloseOptions *optional_args);

#define QUILLET_SIG_ISCLOSE "int (double, double, struct CloseOptions *optional_args)"
#define QUILLET_SIG_CISCLOSE \
    "int (double complex, double complex, struct CloseOptions *optional_args)"

#ifdef __cplusplus
}
#endif

#endif /* TARNIK_QUILLET_H */
