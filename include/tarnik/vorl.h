/*
 * tarnik/vorl.h: the wrapper classes of tarnik.vorl as native code of the
 * package sees them: instance layouts, wrapped function types and native
 * operation tables.
 *
 * Binding.  A module that uses a wrapper class natively imports tarnik.vorl
 * and calls tarnik_bind_class() (tarnik/binding.h) with the class name and the
 * instance size from this header; that checks the size and returns the table
 * published under the class's `__native_ops__`.  tarnik_vorl_bind() below
 * does both for one class, after checking the native interface version
 * (tarnik/abi.h).
 *
 * Native functions from Python.  tarnik.native.from_function(cls, function)
 * makes a Cy wrapper from Python, through the class's from_f, out of a
 * capsule named with the family's function type as a C declaration (the
 * TARNIK_*_FN texts below; tarnik_function_capsule() makes one) or as SciPy
 * spells signatures (the same text without "(*)", such as "double (double)"),
 * or out of a ctypes, cffi or numba function pointer of that type.
 *
 * Tables.  Every family has an abstract base (table: slot 0) and two
 * variants, Cy (around a native function) and Py (around a Python callable),
 * whose tables begin with slot 0 and append slots 1 and 2:
 *   slot 0  eval(self, args...)                   dispatching: honours Python
 *                                                 overrides of `eval`
 *   slot 1  from_f(f)                             static factory, new reference
 *   slot 2  eval_skip(self, args..., skip_dispatch)  skip_dispatch != 0 runs the
 *                                                 wrapper's own function only
 * Every object carries its class's table in `ops`; call through it:
 *     double y = w->ops->eval(w, 2.0);  if (PyErr_Occurred()) ...
 *
 * Contracts common to every slot:
 *  - The caller holds the GIL.  `self` and object arguments are borrowed.
 *  - from_f returns a new reference, or NULL with an exception set.
 *  - Scalar and pair results (double, DoublePair, Py_complex, ComplexPair)
 *    carry no failure value: the caller tests PyErr_Occurred() after every
 *    call.  The value that comes with an error has no meaning.
 *  - Vector families: `x` is lent (tarnik/slice_view.h rule 2); the returned
 *    view carries one acquisition that the caller releases; failure is the
 *    empty view with an exception set (test `owner`).
 *  - NdArray family: `x` must be None or a numpy.ndarray (its type is not
 *    checked here; a NULL `x` reaching the Py variant or an override raises
 *    UnboundLocalError); the result is a new reference, NULL with an
 *    exception set on failure.
 *  - Each evaluation of the wrapped function adds 1 to n_f_calls (modulo
 *    2**32) before the call, so failed attempts count; an evaluation that goes
 *    to a Python override of `eval` is not counted.
 *  - A Cy wrapper whose `f` is NULL (made without from_f, or from_f(NULL))
 *    never calls through it: the evaluation raises ValueError
 *    "<class> has no native function to call; make Cy wrappers with
 *    tarnik.native.from_function() from Python, or with the class's from_f
 *    ..." and counts nothing.
 *  - A Cy vector function that returns the empty view without setting an
 *    exception breaks its contract; the wrapper then raises SystemError
 *    "<class>.eval: native function returned no view without setting an error".
 *  - Likewise a Cy NdArray function that returns NULL without setting an
 *    exception: the wrapper raises SystemError
 *    "<class>.eval: native function returned NULL without setting an error".
 *
 * Wrapped native functions run with the GIL held and report failure only
 * through the Python error indicator (vector functions: by also returning the
 * empty view; NdArray functions: by returning NULL).
 *
 * Layout: the structs below are exactly the instance layouts, and their
 * sizes the instance sizes (__basicsize__) of the classes: on 64-bit builds
 * 24 bytes for TrackedVorl, 32 for each abstract family base and 40 for each
 * Cy and Py class.  Bind with these sizes (tarnik_vorl_bind) and access the
 * fields in place.
 *
 * Native subclasses.  Instances of the exact Cy and Py classes carry their
 * Python call entry in storage after that size, so the classes set
 * Py_TPFLAGS_HAVE_VECTORCALL with tp_vectorcall_offset equal to the basic
 * size; tarnik.vorl clears the flag on every other class whose instances
 * its allocator makes.  A static class derived in another module inherits
 * the flag (the interpreter copies it to immutable subtypes): allocate its
 * instances through the base class's tp_new, or clear the flag after
 * PyType_Ready, unless it gives its instances a call entry at that offset.
 *
 * Compiles as C11 and as C++.
 */
#ifndef TARNIK_VORL_H
#define TARNIK_VORL_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stdint.h>
#include <string.h>

#include "tarnik/abi.h"
#include "tarnik/binding.h"
#include "tarnik/slice_view.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The counting base of every wrapper.  TrackedVorl itself has no table. */
typedef struct TrackedVorlObject {
    PyObject_HEAD
    uint32_t n_f_calls;
} TrackedVorlObject;

typedef struct DoublePair {
    double first;
    double second;
} DoublePair;

typedef struct ComplexPair {
    Py_complex first;
    Py_complex second;
} ComplexPair;

/* ---- DoubleScalar family ---------------------------------------------------- */

typedef double (*DoubleScalarFn)(double x);

typedef struct DoubleScalarVorlObject {
    TrackedVorlObject base;
    const struct DoubleScalarVorlOps *ops;     /* table of the most derived native class */
} DoubleScalarVorlObject;

typedef struct CyDoubleScalarVorlObject {
    DoubleScalarVorlObject base;
    DoubleScalarFn f;                      /* not owned; NULL until from_f */
} CyDoubleScalarVorlObject;

typedef struct PyDoubleScalarVorlObject {
    DoubleScalarVorlObject base;
    PyObject *f;                 /* owned; None after allocation */
} PyDoubleScalarVorlObject;

typedef struct DoubleScalarVorlOps {
    double (*eval)(DoubleScalarVorlObject *self, double x);
} DoubleScalarVorlOps;

typedef struct CyDoubleScalarVorlOps {
    DoubleScalarVorlOps base;
    PyObject *(*from_f)(DoubleScalarFn f);
    double (*eval_skip)(DoubleScalarVorlObject *self, double x, int skip_dispatch);
} CyDoubleScalarVorlOps;

typedef struct PyDoubleScalarVorlOps {
    DoubleScalarVorlOps base;
    PyObject *(*from_f)(PyObject *f);
    double (*eval_skip)(DoubleScalarVorlObject *self, double x, int skip_dispatch);
} PyDoubleScalarVorlOps;

/* ---- DoubleBiScalar family ---------------------------------------------------- */

typedef DoublePair (*DoubleBiScalarFn)(double a, double b);

typedef struct DoubleBiScalarVorlObject {
    TrackedVorlObject base;
    const struct DoubleBiScalarVorlOps *ops;     /* table of the most derived native class */
} DoubleBiScalarVorlObject;

typedef struct CyDoubleBiScalarVorlObject {
    DoubleBiScalarVorlObject base;
    DoubleBiScalarFn f;                      /* not owned; NULL until from_f */
} CyDoubleBiScalarVorlObject;

typedef struct PyDoubleBiScalarVorlObject {
    DoubleBiScalarVorlObject base;
    PyObject *f;                 /* owned; None after allocation */
} PyDoubleBiScalarVorlObject;

typedef struct DoubleBiScalarVorlOps {
    DoublePair (*eval)(DoubleBiScalarVorlObject *self, double a, double b);
} DoubleBiScalarVorlOps;

typedef struct CyDoubleBiScalarVorlOps {
    DoubleBiScalarVorlOps base;
    PyObject *(*from_f)(DoubleBiScalarFn f);
    DoublePair (*eval_skip)(DoubleBiScalarVorlObject *self, double a, double b, int skip_dispatch);
} CyDoubleBiScalarVorlOps;

typedef struct PyDoubleBiScalarVorlOps {
    DoubleBiScalarVorlOps base;
    PyObject *(*from_f)(PyObject *f);
    DoublePair (*eval_skip)(DoubleBiScalarVorlObject *self, double a, double b, int skip_dispatch);
} PyDoubleBiScalarVorlOps;

/* ---- ComplexScalar family ---------------------------------------------------- */

typedef Py_complex (*ComplexScalarFn)(Py_complex x);

typedef struct ComplexScalarVorlObject {
    TrackedVorlObject base;
    const struct ComplexScalarVorlOps *ops;     /* table of the most derived native class */
} ComplexScalarVorlObject;

typedef struct CyComplexScalarVorlObject {
    ComplexScalarVorlObject base;
    ComplexScalarFn f;                      /* not owned; NULL until from_f */
} CyComplexScalarVorlObject;

typedef struct PyComplexScalarVorlObject {
    ComplexScalarVorlObject base;
    PyObject *f;                 /* owned; None after allocation */
} PyComplexScalarVorlObject;

typedef struct ComplexScalarVorlOps {
    Py_complex (*eval)(ComplexScalarVorlObject *self, Py_complex x);
} ComplexScalarVorlOps;

typedef struct CyComplexScalarVorlOps {
    ComplexScalarVorlOps base;
    PyObject *(*from_f)(ComplexScalarFn f);
    Py_complex (*eval_skip)(ComplexScalarVorlObject *self, Py_complex x, int skip_dispatch);
} CyComplexScalarVorlOps;

typedef struct PyComplexScalarVorlOps {
    ComplexScalarVorlOps base;
    PyObject *(*from_f)(PyObject *f);
    Py_complex (*eval_skip)(ComplexScalarVorlObject *self, Py_complex x, int skip_dispatch);
} PyComplexScalarVorlOps;

/* ---- ComplexBiScalar family ---------------------------------------------------- */

typedef ComplexPair (*ComplexBiScalarFn)(Py_complex a, Py_complex b);

typedef struct ComplexBiScalarVorlObject {
    TrackedVorlObject base;
    const struct ComplexBiScalarVorlOps *ops;     /* table of the most derived native class */
} ComplexBiScalarVorlObject;

typedef struct CyComplexBiScalarVorlObject {
    ComplexBiScalarVorlObject base;
    ComplexBiScalarFn f;                      /* not owned; NULL until from_f */
} CyComplexBiScalarVorlObject;

typedef struct PyComplexBiScalarVorlObject {
    ComplexBiScalarVorlObject base;
    PyObject *f;                 /* owned; None after allocation */
} PyComplexBiScalarVorlObject;

typedef struct ComplexBiScalarVorlOps {
    ComplexPair (*eval)(ComplexBiScalarVorlObject *self, Py_complex a, Py_complex b);
} ComplexBiScalarVorlOps;

typedef struct CyComplexBiScalarVorlOps {
    ComplexBiScalarVorlOps base;
    PyObject *(*from_f)(ComplexBiScalarFn f);
    ComplexPair (*eval_skip)(ComplexBiScalarVorlObject *self, Py_complex a, Py_complex b, int skip_dispatch);
} CyComplexBiScalarVorlOps;

typedef struct PyComplexBiScalarVorlOps {
    ComplexBiScalarVorlOps base;
    PyObject *(*from_f)(PyObject *f);
    ComplexPair (*eval_skip)(ComplexBiScalarVorlObject *self, Py_complex a, Py_complex b, int skip_dispatch);
} PyComplexBiScalarVorlOps;

/* ---- DoubleVector family ---------------------------------------------------- */

typedef SliceView (*DoubleVectorFn)(SliceView x);

typedef struct DoubleVectorVorlObject {
    TrackedVorlObject base;
    const struct DoubleVectorVorlOps *ops;     /* table of the most derived native class */
} DoubleVectorVorlObject;

typedef struct CyDoubleVectorVorlObject {
    DoubleVectorVorlObject base;
    DoubleVectorFn f;                      /* not owned; NULL until from_f */
} CyDoubleVectorVorlObject;

typedef struct PyDoubleVectorVorlObject {
    DoubleVectorVorlObject base;
    PyObject *f;                 /* owned; None after allocation */
} PyDoubleVectorVorlObject;

typedef struct DoubleVectorVorlOps {
    SliceView (*eval)(DoubleVectorVorlObject *self, SliceView x);
} DoubleVectorVorlOps;

typedef struct CyDoubleVectorVorlOps {
    DoubleVectorVorlOps base;
    PyObject *(*from_f)(DoubleVectorFn f);
    SliceView (*eval_skip)(DoubleVectorVorlObject *self, SliceView x, int skip_dispatch);
} CyDoubleVectorVorlOps;

typedef struct PyDoubleVectorVorlOps {
    DoubleVectorVorlOps base;
    PyObject *(*from_f)(PyObject *f);
    SliceView (*eval_skip)(DoubleVectorVorlObject *self, SliceView x, int skip_dispatch);
} PyDoubleVectorVorlOps;

/* ---- ComplexVector family ---------------------------------------------------- */

typedef SliceView (*ComplexVectorFn)(SliceView x);

typedef struct ComplexVectorVorlObject {
    TrackedVorlObject base;
    const struct ComplexVectorVorlOps *ops;     /* table of the most derived native class */
} ComplexVectorVorlObject;

typedef struct CyComplexVectorVorlObject {
    ComplexVectorVorlObject base;
    ComplexVectorFn f;                      /* not owned; NULL until from_f */
} CyComplexVectorVorlObject;

typedef struct PyComplexVectorVorlObject {
    ComplexVectorVorlObject base;
    PyObject *f;                 /* owned; None after allocation */
} PyComplexVectorVorlObject;

typedef struct ComplexVectorVorlOps {
    SliceView (*eval)(ComplexVectorVorlObject *self, SliceView x);
} ComplexVectorVorlOps;

typedef struct CyComplexVectorVorlOps {
    ComplexVectorVorlOps base;
    PyObject *(*from_f)(ComplexVectorFn f);
    SliceView (*eval_skip)(ComplexVectorVorlObject *self, SliceView x, int skip_dispatch);
} CyComplexVectorVorlOps;

typedef struct PyComplexVectorVorlOps {
    ComplexVectorVorlOps base;
    PyObject *(*from_f)(PyObject *f);
    SliceView (*eval_skip)(ComplexVectorVorlObject *self, SliceView x, int skip_dispatch);
} PyComplexVectorVorlOps;

/* ---- NdArray family ---------------------------------------------------- */

typedef PyObject *(*NdArrayFn)(PyObject *x);

typedef struct NdArrayVorlObject {
    TrackedVorlObject base;
    const struct NdArrayVorlOps *ops;     /* table of the most derived native class */
} NdArrayVorlObject;

typedef struct CyNdArrayVorlObject {
    NdArrayVorlObject base;
    NdArrayFn f;                      /* not owned; NULL until from_f */
} CyNdArrayVorlObject;

typedef struct PyNdArrayVorlObject {
    NdArrayVorlObject base;
    PyObject *f;                 /* owned; None after allocation */
} PyNdArrayVorlObject;

typedef struct NdArrayVorlOps {
    PyObject *(*eval)(NdArrayVorlObject *self, PyObject *x);
} NdArrayVorlOps;

typedef struct CyNdArrayVorlOps {
    NdArrayVorlOps base;
    PyObject *(*from_f)(NdArrayFn f);
    PyObject *(*eval_skip)(NdArrayVorlObject *self, PyObject *x, int skip_dispatch);
} CyNdArrayVorlOps;

typedef struct PyNdArrayVorlOps {
    NdArrayVorlOps base;
    PyObject *(*from_f)(PyObject *f);
    PyObject *(*eval_skip)(NdArrayVorlObject *self, PyObject *x, int skip_dispatch);
} PyNdArrayVorlOps;

/* Bind one class of an imported tarnik.vorl module: check the instance size
 * against `size` and return the type (new reference), with its table in
 * *table.  Needs the GIL. */
static inline PyTypeObject *tarnik_vorl_bind(PyObject *vorl, const char *class_name, size_t size,
                                             const void **table)
{
    if (tarnik_abi_check("tarnik_vorl_bind()") < 0)
        return TARNIK_NULL;
    return tarnik_bind_class(vorl, "tarnik.vorl", class_name, size, table);
}

/* The names of function capsules that tarnik.native.from_function() takes,
 * one per family: the family's function type written as a C declaration. */
#define TARNIK_DOUBLE_SCALAR_FN "double (*)(double)"
#define TARNIK_DOUBLE_BISCALAR_FN "DoublePair (*)(double, double)"
#define TARNIK_COMPLEX_SCALAR_FN "Py_complex (*)(Py_complex)"
#define TARNIK_COMPLEX_BISCALAR_FN "ComplexPair (*)(Py_complex, Py_complex)"
#define TARNIK_VECTOR_FN "SliceView (*)(SliceView)" /* both vector families */
#define TARNIK_NDARRAY_FN "PyObject *(*)(PyObject *)"

/* A capsule holding `function` under `name` (one of the texts above, which
 * must match the function's real type): a new reference, or NULL with an
 * exception set.  Pass the function converted to void (*)(void). */
static inline PyObject *tarnik_function_capsule(void (*function)(void), const char *name)
{
    void *pointer;
    memcpy(&pointer, &function, sizeof pointer);
    return PyCapsule_New(pointer, name, TARNIK_NULL);
}

#ifdef __cplusplus
}
#endif

#endif /* TARNIK_VORL_H */
