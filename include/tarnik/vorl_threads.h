/*
 * tarnik/vorl_threads.h: evaluating tarnik.vorl wrappers from threads that do
 * not hold the GIL, as a native integrator or root finder running on a pool
 * of workers does.  The tables of tarnik/vorl.h need the GIL for every call;
 * this road does not, and it counts n_f_calls exactly however it is mixed
 * with table calls and Python calls on other threads.
 *
 * Binding.  In the exec phase of your module call
 *
 *     if (import_tarnik_vorl_threads() < 0) return -1;
 *
 * which checks the native interface version (tarnik/abi.h; the road is new
 * in 1.1), imports tarnik.native and binds the entries below from its
 * __native_api__, each checked against its signature text.  Pointers that
 * were never bound stop the process with a message when called.  For modules
 * of several files see TARNIK_SHARED_BINDINGS in tarnik/abi.h.
 *
 * Use.
 *
 *     vorl_share(wrapper);            // once, with the GIL, before the workers start
 *     ... on any thread, GIL or not:
 *     double y;
 *     PyObject *error = NULL;
 *     if (vorl_eval_double_scalar(w, x, &y, &error) < 0) { stop; keep error }
 *     ... or many points per call:
 *     if (vorl_eval_double_scalar_n(w, n, xs, ys, &error) != n) { stop; keep error }
 *     ... after joining, with the GIL:
 *     if (error != NULL) { tarnik_restore_error(error); return NULL; }
 *
 * How each wrapper is evaluated:
 *  - An instance of exactly CyDoubleScalarVorl, CyDoubleBiScalarVorl,
 *    CyComplexScalarVorl or CyComplexBiScalarVorl that holds a function is
 *    evaluated without the GIL: its counter is incremented atomically and its
 *    native function called on the calling thread.  That function must
 *    therefore not need the GIL, or take it itself: pure C code qualifies,
 *    and so does a ctypes callback of a Python function (ctypes takes the
 *    GIL around it); a function that touches Python objects or the error
 *    indicator without taking the GIL does not.  Such a function cannot
 *    report a failure on this road: the status is always 0.
 *  - Every other wrapper (a Py instance, an instance of any subclass, a Cy
 *    wrapper without a function, the abstract bases, and every wrapper of the
 *    vector and NdArray families) is evaluated through slot 0 of its table,
 *    overrides of `eval` honoured, with the GIL taken through
 *    PyGILState_Ensure() for that one evaluation.  Those evaluations run one
 *    at a time, whatever the number of threads.
 *
 * Sharing.  vorl_share() prepares a wrapper for this road: from then on its
 * counter is incremented atomically by every road (a few nanoseconds more per
 * slot-0 call).  Wrappers never shared keep the plain increment.  An exact Cy
 * scalar wrapper that was not shared is shared by its first evaluation here,
 * which then takes the GIL once; share it beforehand so that the workers
 * never wait for the GIL, in particular when the thread that starts them
 * holds the GIL while it joins them.  Sharing other wrappers does nothing,
 * and sharing is never undone.  Native code that writes n_f_calls in place
 * must not do so while threads evaluate a shared wrapper.
 *
 * Cost.  Every thread that evaluates one shared wrapper point by point
 * writes the same counter for every point, so for a cheap function the
 * threads wait on each other's writes; the batch entries (below) count a
 * whole batch with one write and scale like the bare function.  Taking the
 * GIL on a thread that has no Python thread state makes one and unmakes it
 * again, several microseconds each time: a worker that evaluates wrappers
 * needing the GIL should hold a thread state for its whole life
 * (PyGILState_Ensure() and PyEval_SaveThread() when it starts,
 * PyEval_RestoreThread() and PyGILState_Release() when it ends; its last
 * step takes the GIL, so whoever joins it must not hold the GIL), or use the
 * batch entries, which take the GIL once per batch.
 *
 * Contracts common to the evaluation entries:
 *  - The caller may or may not hold the GIL.  If it holds it, no exception
 *    may be pending.  The interpreter must not be finalizing.
 *  - `self` is borrowed and must stay alive for the call: the caller keeps
 *    its reference to the wrapper until its workers are done.
 *  - The arguments are those of slot 0 of the family (tarnik/vorl.h):
 *    vector views are lent; an NdArray `x` is borrowed (None or an ndarray).
 *  - They return 0 with the result in *result, or -1 on failure with the
 *    value that came with it (without meaning) in *result.  A vector result
 *    is a view carrying one acquisition (release it with view_release(), with
 *    or without the GIL); an NdArray result is a new reference (release it
 *    with the GIL).
 *  - On failure the exception is taken out of the interpreter's indicator
 *    and handed over in *error, a new reference to the exception object (its
 *    traceback attached), which the caller restores with the GIL through
 *    tarnik_restore_error(), or releases with Py_DECREF.  With a NULL
 *    `error`, the exception is reported as unraisable instead.  The calling
 *    thread's indicator is left as it was either way, and *error is not
 *    touched on success.
 *  - Counting is that of slot 0: +1 before each call of the wrapped function
 *    or callable, failed attempts included; nothing for an override.
 *
 * Compiles as C11 and as C++.
 */
#ifndef TARNIK_VORL_THREADS_H
#define TARNIK_VORL_THREADS_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stdint.h>

#include "tarnik/abi.h"
#include "tarnik/binding.h"
#include "tarnik/slice_view.h"
#include "tarnik/vorl.h"

#ifdef __cplusplus
extern "C" {
#endif

/* vorl_share(wrapper): prepare a wrapper of any family for the road.  0, or
 * -1 with TypeError when `wrapper` is not an instance of one of the seven
 * family classes of tarnik.vorl (or of a subclass).  Needs the GIL;
 * `wrapper` is borrowed. */
typedef int (*TarnikVorlShareFn)(PyObject *wrapper);

typedef int (*TarnikVorlEvalDoubleScalarFn)(DoubleScalarVorlObject *self, double x, double *result,
                                            PyObject **error);
typedef int (*TarnikVorlEvalDoubleBiScalarFn)(DoubleBiScalarVorlObject *self, double a, double b,
                                              DoublePair *result, PyObject **error);
typedef int (*TarnikVorlEvalComplexScalarFn)(ComplexScalarVorlObject *self, Py_complex x,
                                             Py_complex *result, PyObject **error);
typedef int (*TarnikVorlEvalComplexBiScalarFn)(ComplexBiScalarVorlObject *self, Py_complex a,
                                               Py_complex b, ComplexPair *result, PyObject **error);
typedef int (*TarnikVorlEvalDoubleVectorFn)(DoubleVectorVorlObject *self, SliceView x, SliceView *result,
                                            PyObject **error);
typedef int (*TarnikVorlEvalComplexVectorFn)(ComplexVectorVorlObject *self, SliceView x,
                                             SliceView *result, PyObject **error);
typedef int (*TarnikVorlEvalNdArrayFn)(NdArrayVorlObject *self, PyObject *x, PyObject **result,
                                       PyObject **error);

/* Batches of the scalar families: n evaluations in one call, result[i] of
 * x[i] (or of a[i], b[i]), for n >= 0 (n <= 0 evaluates nothing, counts
 * nothing and returns 0).  They return n when all succeeded; on a failure,
 * the position k < n of the evaluation that failed, with result[0..k-1]
 * valid, result[k] without meaning, the rest untouched and the exception
 * handed over as for one evaluation.  An exact Cy wrapper counts the batch
 * with one atomic addition of n; every other wrapper takes the GIL once for
 * the batch and counts as slot 0 does.  So a batch is the way to evaluate a
 * cheap function on many threads at once: one evaluation per call makes
 * every thread write the same counter for every point. */
typedef int64_t (*TarnikVorlEvalDoubleScalarNFn)(DoubleScalarVorlObject *self, int64_t n, const double *x,
                                                 double *result, PyObject **error);
typedef int64_t (*TarnikVorlEvalDoubleBiScalarNFn)(DoubleBiScalarVorlObject *self, int64_t n,
                                                   const double *a, const double *b, DoublePair *result,
                                                   PyObject **error);
typedef int64_t (*TarnikVorlEvalComplexScalarNFn)(ComplexScalarVorlObject *self, int64_t n,
                                                  const Py_complex *x, Py_complex *result,
                                                  PyObject **error);
typedef int64_t (*TarnikVorlEvalComplexBiScalarNFn)(ComplexBiScalarVorlObject *self, int64_t n,
                                                    const Py_complex *a, const Py_complex *b,
                                                    ComplexPair *result, PyObject **error);

#define TARNIK_SIG_VORL_SHARE "int (PyObject *)"
#define TARNIK_SIG_VORL_EVAL_DOUBLE_SCALAR "int (DoubleScalarVorlObject *, double, double *, PyObject **)"
#define TARNIK_SIG_VORL_EVAL_DOUBLE_BISCALAR \
    "int (DoubleBiScalarVorlObject *, double, double, DoublePair *, PyObject **)"
#define TARNIK_SIG_VORL_EVAL_COMPLEX_SCALAR \
    "int (ComplexScalarVorlObject *, Py_complex, Py_complex *, PyObject **)"
#define TARNIK_SIG_VORL_EVAL_COMPLEX_BISCALAR \
    "int (ComplexBiScalarVorlObject *, Py_complex, Py_complex, ComplexPair *, PyObject **)"
#define TARNIK_SIG_VORL_EVAL_DOUBLE_VECTOR \
    "int (DoubleVectorVorlObject *, SliceView, SliceView *, PyObject **)"
#define TARNIK_SIG_VORL_EVAL_COMPLEX_VECTOR \
    "int (ComplexVectorVorlObject *, SliceView, SliceView *, PyObject **)"
#define TARNIK_SIG_VORL_EVAL_NDARRAY "int (NdArrayVorlObject *, PyObject *, PyObject **, PyObject **)"
#define TARNIK_SIG_VORL_EVAL_DOUBLE_SCALAR_N \
    "int64_t (DoubleScalarVorlObject *, int64_t, const double *, double *, PyObject **)"
#define TARNIK_SIG_VORL_EVAL_DOUBLE_BISCALAR_N \
    "int64_t (DoubleBiScalarVorlObject *, int64_t, const double *, const double *, DoublePair *, PyObject **)"
#define TARNIK_SIG_VORL_EVAL_COMPLEX_SCALAR_N \
    "int64_t (ComplexScalarVorlObject *, int64_t, const Py_complex *, Py_complex *, PyObject **)"
#define TARNIK_SIG_VORL_EVAL_COMPLEX_BISCALAR_N                                                    \
    "int64_t (ComplexBiScalarVorlObject *, int64_t, const Py_complex *, const Py_complex *, ComplexPair *, " \
    "PyObject **)"

/* The entries in tarnik.native's __native_api__: X(name, type, signature). */
#define TARNIK_VORL_THREADS_ENTRIES(X)                                                          \
    X(vorl_share, TarnikVorlShareFn, TARNIK_SIG_VORL_SHARE)                                     \
    X(vorl_eval_double_scalar, TarnikVorlEvalDoubleScalarFn, TARNIK_SIG_VORL_EVAL_DOUBLE_SCALAR) \
    X(vorl_eval_double_biscalar, TarnikVorlEvalDoubleBiScalarFn, TARNIK_SIG_VORL_EVAL_DOUBLE_BISCALAR) \
    X(vorl_eval_complex_scalar, TarnikVorlEvalComplexScalarFn, TARNIK_SIG_VORL_EVAL_COMPLEX_SCALAR) \
    X(vorl_eval_complex_biscalar, TarnikVorlEvalComplexBiScalarFn,                              \
      TARNIK_SIG_VORL_EVAL_COMPLEX_BISCALAR)                                                    \
    X(vorl_eval_double_vector, TarnikVorlEvalDoubleVectorFn, TARNIK_SIG_VORL_EVAL_DOUBLE_VECTOR) \
    X(vorl_eval_complex_vector, TarnikVorlEvalComplexVectorFn, TARNIK_SIG_VORL_EVAL_COMPLEX_VECTOR) \
    X(vorl_eval_ndarray, TarnikVorlEvalNdArrayFn, TARNIK_SIG_VORL_EVAL_NDARRAY)                 \
    X(vorl_eval_double_scalar_n, TarnikVorlEvalDoubleScalarNFn, TARNIK_SIG_VORL_EVAL_DOUBLE_SCALAR_N) \
    X(vorl_eval_double_biscalar_n, TarnikVorlEvalDoubleBiScalarNFn,                            \
      TARNIK_SIG_VORL_EVAL_DOUBLE_BISCALAR_N)                                                   \
    X(vorl_eval_complex_scalar_n, TarnikVorlEvalComplexScalarNFn, TARNIK_SIG_VORL_EVAL_COMPLEX_SCALAR_N) \
    X(vorl_eval_complex_biscalar_n, TarnikVorlEvalComplexBiScalarNFn,                          \
      TARNIK_SIG_VORL_EVAL_COMPLEX_BISCALAR_N)

/* Make `error` (an exception object an entry handed over; the reference is
 * stolen) the current exception of the calling thread, which must hold the
 * GIL.  Return NULL from a Python-callable function afterwards. */
static inline void tarnik_restore_error(PyObject *error)
{
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(error);
#else
    PyObject *type = TARNIK_CAST(PyObject *, TARNIK_TYPE_(error));
    TARNIK_INCREF_(type);
    PyErr_Restore(type, error, PyException_GetTraceback(error));
#endif
}

/* The module that provides the entries defines TARNIK_VORL_THREADS_PROVIDER
 * and gets the types and signature texts only. */
#ifndef TARNIK_VORL_THREADS_PROVIDER

/* ---- Unbound pointers ------------------------------------------------- */

static inline int tarnik_vorl_threads_unbound_(void)
{
    Py_FatalError("tarnik/vorl_threads.h: an entry was called before import_tarnik_vorl_threads() "
                  "bound it in this file (see TARNIK_SHARED_BINDINGS in tarnik/abi.h)");
    return -1;
}
static inline int tarnik_unbound_vorl_share_(PyObject *wrapper)
{
    (void)wrapper;
    return tarnik_vorl_threads_unbound_();
}
static inline int tarnik_unbound_vorl_eval_double_scalar_(DoubleScalarVorlObject *self, double x,
                                                          double *result, PyObject **error)
{
    (void)self, (void)x, (void)result, (void)error;
    return tarnik_vorl_threads_unbound_();
}
static inline int tarnik_unbound_vorl_eval_double_biscalar_(DoubleBiScalarVorlObject *self, double a,
                                                            double b, DoublePair *result,
                                                            PyObject **error)
{
    (void)self, (void)a, (void)b, (void)result, (void)error;
    return tarnik_vorl_threads_unbound_();
}
static inline int tarnik_unbound_vorl_eval_complex_scalar_(ComplexScalarVorlObject *self, Py_complex x,
                                                           Py_complex *result, PyObject **error)
{
    (void)self, (void)x, (void)result, (void)error;
    return tarnik_vorl_threads_unbound_();
}
static inline int tarnik_unbound_vorl_eval_complex_biscalar_(ComplexBiScalarVorlObject *self,
                                                             Py_complex a, Py_complex b,
                                                             ComplexPair *result, PyObject **error)
{
    (void)self, (void)a, (void)b, (void)result, (void)error;
    return tarnik_vorl_threads_unbound_();
}
static inline int tarnik_unbound_vorl_eval_double_vector_(DoubleVectorVorlObject *self, SliceView x,
                                                          SliceView *result, PyObject **error)
{
    (void)self, (void)x, (void)result, (void)error;
    return tarnik_vorl_threads_unbound_();
}
static inline int tarnik_unbound_vorl_eval_complex_vector_(ComplexVectorVorlObject *self, SliceView x,
                                                           SliceView *result, PyObject **error)
{
    (void)self, (void)x, (void)result, (void)error;
    return tarnik_vorl_threads_unbound_();
}
static inline int tarnik_unbound_vorl_eval_ndarray_(NdArrayVorlObject *self, PyObject *x,
                                                    PyObject **result, PyObject **error)
{
    (void)self, (void)x, (void)result, (void)error;
    return tarnik_vorl_threads_unbound_();
}
static inline int64_t tarnik_unbound_vorl_eval_double_scalar_n_(DoubleScalarVorlObject *self, int64_t n,
                                                                const double *x, double *result,
                                                                PyObject **error)
{
    (void)self, (void)n, (void)x, (void)result, (void)error;
    return tarnik_vorl_threads_unbound_();
}
static inline int64_t tarnik_unbound_vorl_eval_double_biscalar_n_(DoubleBiScalarVorlObject *self,
                                                                  int64_t n, const double *a,
                                                                  const double *b, DoublePair *result,
                                                                  PyObject **error)
{
    (void)self, (void)n, (void)a, (void)b, (void)result, (void)error;
    return tarnik_vorl_threads_unbound_();
}
static inline int64_t tarnik_unbound_vorl_eval_complex_scalar_n_(ComplexScalarVorlObject *self, int64_t n,
                                                                 const Py_complex *x, Py_complex *result,
                                                                 PyObject **error)
{
    (void)self, (void)n, (void)x, (void)result, (void)error;
    return tarnik_vorl_threads_unbound_();
}
static inline int64_t tarnik_unbound_vorl_eval_complex_biscalar_n_(ComplexBiScalarVorlObject *self,
                                                                   int64_t n, const Py_complex *a,
                                                                   const Py_complex *b,
                                                                   ComplexPair *result, PyObject **error)
{
    (void)self, (void)n, (void)a, (void)b, (void)result, (void)error;
    return tarnik_vorl_threads_unbound_();
}

/* ---- The bound functions ---------------------------------------------- */

#if defined(TARNIK_SHARED_BINDINGS) && defined(TARNIK_NO_IMPORT)
#define TARNIK_VORL_THREADS_DECLARE_(name, type, signature) TARNIK_BINDING type name;
#else
#define TARNIK_VORL_THREADS_DECLARE_(name, type, signature) \
    TARNIK_BINDING type name = tarnik_unbound_##name##_;
#endif
TARNIK_VORL_THREADS_ENTRIES(TARNIK_VORL_THREADS_DECLARE_)
#undef TARNIK_VORL_THREADS_DECLARE_

/* Check the native interface version, import tarnik.native and bind the
 * entries.  0, or -1 with an exception set (ImportError for a version
 * mismatch or a missing entry, TypeError for a wrong signature).  Needs the
 * GIL. */
#if !(defined(TARNIK_SHARED_BINDINGS) && defined(TARNIK_NO_IMPORT))
static inline int import_tarnik_vorl_threads(void)
{
    PyObject *module;
    /* One slot per entry, counted from the list. */
#define TARNIK_VORL_THREADS_ONE_(name, type, signature) +1
    void *pointers[0 TARNIK_VORL_THREADS_ENTRIES(TARNIK_VORL_THREADS_ONE_)] = {TARNIK_NULL};
#undef TARNIK_VORL_THREADS_ONE_
    int position = 0, result = 0;
    if (tarnik_abi_check("import_tarnik_vorl_threads()") < 0)
        return -1;
    module = PyImport_ImportModule("tarnik.native");
    if (module == TARNIK_NULL)
        return -1;
    /* All entries are checked before any pointer changes. */
#define TARNIK_VORL_THREADS_BIND_(name, type, signature)                               \
    if (result == 0 && tarnik_bind_entry(module, #name, signature, &pointers[position]) < 0) \
        result = -1;                                                                   \
    ++position;
    TARNIK_VORL_THREADS_ENTRIES(TARNIK_VORL_THREADS_BIND_)
#undef TARNIK_VORL_THREADS_BIND_
    TARNIK_DECREF_(module);
    if (result < 0)
        return -1;
    position = 0;
#define TARNIK_VORL_THREADS_SET_(name, type, signature)        \
    TARNIK_FUNCTION_FROM_POINTER(name, pointers[position]); \
    ++position;
    TARNIK_VORL_THREADS_ENTRIES(TARNIK_VORL_THREADS_SET_)
#undef TARNIK_VORL_THREADS_SET_
    return 0;
}
#endif

#endif /* TARNIK_VORL_THREADS_PROVIDER */

#ifdef __cplusplus
}
#endif

#endif /* TARNIK_VORL_THREADS_H */
