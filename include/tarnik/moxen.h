/*
 * tarnik/moxen.h: the native vector kernels of tarnik.ops.moxen as other
 * native modules see them.
 *
 * Binding.  tarnik.ops.moxen has no Python-callable functions; its kernels
 * are entries of its `__native_api__` dictionary, each a capsule named with
 * the entry's signature text (tarnik/binding.h).  In the exec phase of your
 * module call
 *
 *     if (import_moxen() < 0) return -1;
 *
 * which checks the native interface version (tarnik/abi.h), imports
 * tarnik.ops.moxen and binds all 45 entries, each checked against its
 * signature text, into the pointers below (moxen_norm, moxen_sum_5, ...).
 * By default the pointers belong to the file that includes this header:
 * call import_moxen() in each file that calls kernels, or share one binding
 * among the files of a module with TARNIK_SHARED_BINDINGS and
 * TARNIK_NO_IMPORT (tarnik/abi.h).  Unbound pointers stop the process with
 * a message when called.  A failed import leaves an exception set; pointers
 * bound before the failure keep their values but must not be used.
 *
 * Views.  Every array is a one-dimensional SliceView passed by value
 * (tarnik/slice_view.h).  View arguments are lent: kernels never retain or
 * release them and only read `data`, `shape[0]` and `strides[0]` (any
 * stride, negative included).  A returned SliceView carries one
 * acquisition that the caller releases with view_release(); failure is the
 * empty view (owner NULL) with a Python exception set.  Views hold at most
 * 4294967295 elements, since positions and counts are unsigned 32-bit: do
 * not pass a longer view (the view runtime never makes one; a view built by
 * hand must keep to it too).  Element types are not checked: pass views of
 * the element type the entry names.
 *
 * GIL.  No kernel needs the caller to hold the GIL, and all may run on any
 * thread concurrently.  Element loops never take it.  A kernel takes it
 * (through PyGILState_Ensure(), so whether or not the caller holds it) only
 * to allocate or free a Python object or to raise or report an error:
 *  - never: equal_0..equal_5, cequal, allclose, callclose, anyclose,
 *    canyclose, sum_0..sum_6, prod_0..prod_6, cprod, mean, sort, and norm
 *    and cnorm of every finite order;
 *  - only for an empty view (to report "Empty sequence."): min, max,
 *    argmin, argmax, argminmax, width;
 *  - only for an empty view, to report the failure to make its moduli
 *    (ValueError "Invalid shape in axis 0: 0."): cwidth, and norm and cnorm
 *    of order +-inf, which make no temporary array;
 *  - once per call, to allocate the result (and, on failure, to raise):
 *    sign, csign, fabs, cabs, sqrt, csqrt, argsort, permute.
 * A kernel of the last kind must not be called on a thread that cannot get
 * the GIL (say, a worker that its caller joins while holding the GIL); the
 * others may, with views that are not empty.  tarnik/into.h has entries
 * for the last kind that write into a view the caller supplies and never
 * take the GIL.  Input memory must stay valid and unchanged during a
 * call; sort must be the only user of its view.
 *
 * Errors.
 *  - View-returning kernels: empty view + exception (with a traceback entry
 *    "tarnik.ops.moxen.<entry>").
 *  - min, max, argmin, argmax, argminmax, width, cwidth, norm, cnorm report
 *    their failures as unraisable (printed, then passed to
 *    sys.unraisablehook with the context "tarnik.ops.moxen.<entry>") and
 *    return 0 (0.0, or the pair (0, 0)); no exception is left pending.
 *  - Everything else cannot fail and never touches the error indicator.
 *
 * Element types of the templated entries equal_K, sum_K and prod_K, by the
 * position K: 0 int32, 1 uint32, 2 "long" (int32), 3 "unsigned long"
 * (uint32), 4 float, 5 double, 6 double complex (sum and prod only).
 * Positions 0 to 3 are one kernel working on 32-bit words (integer sums and
 * products wrap modulo 2**32).  Complex values are Py_complex: two doubles,
 * real part first, the layout of 'double complex' view elements.
 *
 * Float sums, products, mean and norms accumulate strictly in index order
 * (reproducible bit for bit).  Norms of every order, 1 and 2 included, equal
 * the sum of the platform's pow(|x|, p) (|x| being hypot() for cnorm) and
 * pow(sum, 1/p), bit for bit, and every modulus (cabs, cwidth, cnorm) equals
 * hypot(); a sum holding NaNs keeps its first NaN term.  Orders 1 and 2 and
 * the moduli reach those results by exact shortcuts where the platform
 * library is one they were verified against; elsewhere they call pow() and
 * hypot().
 *
 * Vector code.  On x86-64 the kernels run AVX-512 or AVX2 code when the CPU
 * has it, chosen once when tarnik.ops.moxen is imported; results do not
 * depend on the choice.  Two environment variables, read at that import,
 * are for tests and benchmarks (an invalid value issues a RuntimeWarning
 * and is ignored):
 *  - TARNIK_SIMD=portable|avx2|avx512 caps the level;
 *  - TARNIK_SORT_DEPTH=L (0 to 1000) lets sort and argsort split a range at
 *    most L times before they heap sort it (0: heap sort above the smallest
 *    ranges), to exercise that fallback.
 *
 * Compiles as C11 and as C++.
 */
#ifndef TARNIK_MOXEN_H
#define TARNIK_MOXEN_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stdint.h>
#include <string.h>

#include "tarnik/abi.h"
#include "tarnik/binding.h"
#include "tarnik/quillet.h" /* struct CloseOptions */
#include "tarnik/slice_view.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Records ------------------------------------------------------------ */

/* Option records are passed by address; NULL means no option.  `count` is
 * the number of fields given, counted from the first; a field is read only
 * when `count` reaches its position.  Kernels never write them. */

typedef struct NormOptions {
    int32_t count;
    double order; /* count >= 1; default 2.0 */
} NormOptions;

typedef struct ArgsortOptions {
    int32_t count;
    int32_t reverse; /* count >= 1; non-zero sorts descending; default 0 */
} ArgsortOptions;

/* CloseOptions (tarnik/quillet.h): rtol (count >= 1, default 1e-05), atol
 * (count >= 2, default 1e-08). */

/* Result of argminmax: position of the minimum, then of the maximum. */
typedef struct IndexPair {
    uint32_t first;
    uint32_t second;
} IndexPair;

/* ---- Native function types ---------------------------------------------- */

/* equal_0..equal_5, cequal: 1 when both views have the same length and all
 * elements are equal (IEEE for floats: NaN unequal, +0 == -0), else 0. */
typedef int (*MoxenEqualFn)(SliceView xs, SliceView ys);
/* allclose, callclose (1 when every pair is close; empty: 1), anyclose,
 * canyclose (1 when some pair is close; empty: 0); views of different
 * lengths give 0.  Pairs are judged by tarnik.ops.quillet's predicates. */
typedef int (*MoxenCloseFn)(SliceView xs, SliceView ys, struct CloseOptions *optional_args);
/* sign (-> int32), csign (-> 1/conj(x)), fabs, cabs (-> double), sqrt,
 * csqrt: a new contiguous array of the same length.  Empty input fails
 * with ValueError "Invalid shape in axis 0: 0.". */
typedef SliceView (*MoxenMapFn)(SliceView x);
/* width, cwidth, mean, min, max, sum_5.  min/max: the first of equal
 * extremes wins, a NaN at position 0 is the result, later NaNs are skipped;
 * width of an empty view is 0.0 after argminmax's report. */
typedef double (*MoxenReduceFn)(SliceView x);
/* norm, cnorm: norm of order p (default 2.0) of the values or moduli. */
typedef double (*MoxenNormFn)(SliceView x, struct NormOptions *optional_args);
/* permute: result[i] = xs[positions[i]] for i < len(xs).  positions is a
 * view of uint32; fewer than len(xs) positions, or a position >= len(xs),
 * fails with IndexError. */
typedef SliceView (*MoxenPermuteFn)(SliceView xs, SliceView positions);
/* cprod, sum_6, prod_6: */
typedef Py_complex (*MoxenComplexReduceFn)(SliceView x);
/* argmin, argmax: first position of the extreme value. */
typedef uint32_t (*MoxenIndexFn)(SliceView x);
typedef IndexPair (*MoxenIndexPairFn)(SliceView x);
/* sort: ascending, in place, in the view's order (any stride, unaligned
 * included), NaNs last; touches only the view's elements and allocates
 * nothing.  Elements are only moved, never rewritten: the bit patterns are
 * those of the input (-0 and +0, NaN payloads).  Equal elements, -0 and +0
 * among them, and the NaNs end in unspecified order.  O(n log n) in the
 * worst case.  A view whose elements overlap (|stride| < 8) is left as it
 * is. */
typedef void (*MoxenSortFn)(SliceView x);
/* argsort: positions (uint32 view) that sort x, ascending unless reverse;
 * the positions of NaNs come last in both directions; equal elements in
 * unspecified order.  O(n log n) in the worst case; besides its result it
 * allocates 8 bytes per element while it runs.  Fails with RuntimeError
 * "vector too long" (more than 2**60 - 1 elements) / MemoryError "bad
 * allocation" when that working memory cannot be had, and for an empty
 * view. */
typedef SliceView (*MoxenArgsortFn)(SliceView x, struct ArgsortOptions *optional_args);
/* sum_0/prod_0 and sum_2/prod_2 (int32), sum_1/prod_1 and sum_3/prod_3
 * (uint32), sum_4/prod_4 (float): */
typedef int32_t (*MoxenIntReduceFn)(SliceView x);
typedef uint32_t (*MoxenUIntReduceFn)(SliceView x);
typedef float (*MoxenFloatReduceFn)(SliceView x);

/* ---- Signature texts ---------------------------------------------------- */

#define MOXEN_SIG_EQUAL "int (SliceView, SliceView)"
#define MOXEN_SIG_CLOSE "int (SliceView, SliceView, struct CloseOptions *optional_args)"
#define MOXEN_SIG_MAP "SliceView (SliceView)"
#define MOXEN_SIG_REDUCE "double (SliceView)"
#define MOXEN_SIG_NORM "double (SliceView, struct NormOptions *optional_args)"
#define MOXEN_SIG_PERMUTE "SliceView (SliceView, SliceView)"
#define MOXEN_SIG_COMPLEX_REDUCE "double complex (SliceView)"
#define MOXEN_SIG_INDEX "unsigned long (SliceView)"
#define MOXEN_SIG_INDEX_PAIR "IndexPair (SliceView)"
#define MOXEN_SIG_SORT "void (SliceView)"
#define MOXEN_SIG_ARGSORT "SliceView (SliceView, struct ArgsortOptions *optional_args)"
#define MOXEN_SIG_INT_REDUCE "int (SliceView)"
#define MOXEN_SIG_UINT_REDUCE "unsigned int (SliceView)"
#define MOXEN_SIG_LONG_REDUCE "long (SliceView)"
#define MOXEN_SIG_ULONG_REDUCE "unsigned long (SliceView)"
#define MOXEN_SIG_FLOAT_REDUCE "float (SliceView)"

/* ---- The entries, in publication order ---------------------------------- */

/* X(name, function type, signature text) */
#define MOXEN_ENTRIES(X)                                   \
    X(cequal, MoxenEqualFn, MOXEN_SIG_EQUAL)               \
    X(allclose, MoxenCloseFn, MOXEN_SIG_CLOSE)             \
    X(callclose, MoxenCloseFn, MOXEN_SIG_CLOSE)            \
    X(anyclose, MoxenCloseFn, MOXEN_SIG_CLOSE)             \
    X(canyclose, MoxenCloseFn, MOXEN_SIG_CLOSE)            \
    X(sign, MoxenMapFn, MOXEN_SIG_MAP)                     \
    X(csign, MoxenMapFn, MOXEN_SIG_MAP)                    \
    X(fabs, MoxenMapFn, MOXEN_SIG_MAP)                     \
    X(cabs, MoxenMapFn, MOXEN_SIG_MAP)                     \
    X(width, MoxenReduceFn, MOXEN_SIG_REDUCE)              \
    X(cwidth, MoxenReduceFn, MOXEN_SIG_REDUCE)             \
    X(sqrt, MoxenMapFn, MOXEN_SIG_MAP)                     \
    X(csqrt, MoxenMapFn, MOXEN_SIG_MAP)                    \
    X(norm, MoxenNormFn, MOXEN_SIG_NORM)                   \
    X(cnorm, MoxenNormFn, MOXEN_SIG_NORM)                  \
    X(permute, MoxenPermuteFn, MOXEN_SIG_PERMUTE)          \
    X(cprod, MoxenComplexReduceFn, MOXEN_SIG_COMPLEX_REDUCE) \
    X(mean, MoxenReduceFn, MOXEN_SIG_REDUCE)               \
    X(min, MoxenReduceFn, MOXEN_SIG_REDUCE)                \
    X(max, MoxenReduceFn, MOXEN_SIG_REDUCE)                \
    X(argmin, MoxenIndexFn, MOXEN_SIG_INDEX)               \
    X(argmax, MoxenIndexFn, MOXEN_SIG_INDEX)               \
    X(argminmax, MoxenIndexPairFn, MOXEN_SIG_INDEX_PAIR)   \
    X(sort, MoxenSortFn, MOXEN_SIG_SORT)                   \
    X(argsort, MoxenArgsortFn, MOXEN_SIG_ARGSORT)          \
    X(equal_0, MoxenEqualFn, MOXEN_SIG_EQUAL)              \
    X(equal_1, MoxenEqualFn, MOXEN_SIG_EQUAL)              \
    X(equal_2, MoxenEqualFn, MOXEN_SIG_EQUAL)              \
    X(equal_3, MoxenEqualFn, MOXEN_SIG_EQUAL)              \
    X(equal_4, MoxenEqualFn, MOXEN_SIG_EQUAL)              \
    X(equal_5, MoxenEqualFn, MOXEN_SIG_EQUAL)              \
    X(sum_0, MoxenIntReduceFn, MOXEN_SIG_INT_REDUCE)       \
    X(sum_1, MoxenUIntReduceFn, MOXEN_SIG_UINT_REDUCE)     \
    X(sum_2, MoxenIntReduceFn, MOXEN_SIG_LONG_REDUCE)      \
    X(sum_3, MoxenUIntReduceFn, MOXEN_SIG_ULONG_REDUCE)    \
    X(sum_4, MoxenFloatReduceFn, MOXEN_SIG_FLOAT_REDUCE)   \
    X(sum_5, MoxenReduceFn, MOXEN_SIG_REDUCE)              \
    X(sum_6, MoxenComplexReduceFn, MOXEN_SIG_COMPLEX_REDUCE) \
    X(prod_0, MoxenIntReduceFn, MOXEN_SIG_INT_REDUCE)      \
    X(prod_1, MoxenUIntReduceFn, MOXEN_SIG_UINT_REDUCE)    \
    X(prod_2, MoxenIntReduceFn, MOXEN_SIG_LONG_REDUCE)     \
    X(prod_3, MoxenUIntReduceFn, MOXEN_SIG_ULONG_REDUCE)   \
    X(prod_4, MoxenFloatReduceFn, MOXEN_SIG_FLOAT_REDUCE)  \
    X(prod_5, MoxenReduceFn, MOXEN_SIG_REDUCE)             \
    X(prod_6, MoxenComplexReduceFn, MOXEN_SIG_COMPLEX_REDUCE)

#define MOXEN_ENTRY_COUNT 45

/* ---- Binding ------------------------------------------------------------ */

/* The bound entries: moxen_cequal, moxen_allclose, ... moxen_prod_6.  Each
 * file that includes this header has its own copy unless the module shares
 * one (TARNIK_SHARED_BINDINGS, tarnik/abi.h).  Until import_moxen() binds
 * them they point at stubs that stop the process with a message, so a file
 * that forgot to bind fails loudly instead of calling through NULL. */

static inline void moxen_unbound_(void)
{
    Py_FatalError("tarnik/moxen.h: a kernel was called before import_moxen() bound it in this "
                  "file; call import_moxen() in the module's exec (TARNIK_SHARED_BINDINGS in "
                  "tarnik/abi.h shares one binding among the files of a module)");
}
static inline Py_complex moxen_zero_complex_(void)
{
    Py_complex zero = {0.0, 0.0};
    return zero;
}
static inline IndexPair moxen_zero_pair_(void)
{
    IndexPair zero = {0, 0};
    return zero;
}
static inline int moxen_unbound_MoxenEqualFn(SliceView xs, SliceView ys)
{
    (void)xs; (void)ys;
    moxen_unbound_();
    return 0;
}

static inline int moxen_unbound_MoxenCloseFn(SliceView xs, SliceView ys, struct CloseOptions *optional_args)
{
    (void)xs; (void)ys; (void)optional_args;
    moxen_unbound_();
    return 0;
}

static inline SliceView moxen_unbound_MoxenMapFn(SliceView x)
{
    (void)x;
    moxen_unbound_();
    return slice_view_empty();
}

static inline double moxen_unbound_MoxenReduceFn(SliceView x)
{
    (void)x;
    moxen_unbound_();
    return 0.0;
}

static inline double moxen_unbound_MoxenNormFn(SliceView x, struct NormOptions *optional_args)
{
    (void)x; (void)optional_args;
    moxen_unbound_();
    return 0.0;
}

static inline SliceView moxen_unbound_MoxenPermuteFn(SliceView xs, SliceView positions)
{
    (void)xs; (void)positions;
    moxen_unbound_();
    return slice_view_empty();
}

static inline Py_complex moxen_unbound_MoxenComplexReduceFn(SliceView x)
{
    (void)x;
    moxen_unbound_();
    return moxen_zero_complex_();
}

static inline uint32_t moxen_unbound_MoxenIndexFn(SliceView x)
{
    (void)x;
    moxen_unbound_();
    return 0;
}

static inline IndexPair moxen_unbound_MoxenIndexPairFn(SliceView x)
{
    (void)x;
    moxen_unbound_();
    return moxen_zero_pair_();
}

static inline void moxen_unbound_MoxenSortFn(SliceView x)
{
    (void)x;
    moxen_unbound_();
}

static inline SliceView moxen_unbound_MoxenArgsortFn(SliceView x, struct ArgsortOptions *optional_args)
{
    (void)x; (void)optional_args;
    moxen_unbound_();
    return slice_view_empty();
}

static inline int32_t moxen_unbound_MoxenIntReduceFn(SliceView x)
{
    (void)x;
    moxen_unbound_();
    return 0;
}

static inline uint32_t moxen_unbound_MoxenUIntReduceFn(SliceView x)
{
    (void)x;
    moxen_unbound_();
    return 0;
}

static inline float moxen_unbound_MoxenFloatReduceFn(SliceView x)
{
    (void)x;
    moxen_unbound_();
    return 0.0f;
}

#if defined(TARNIK_SHARED_BINDINGS) && defined(TARNIK_NO_IMPORT)
#define MOXEN_DECLARE_SLOT_(name, type, signature) TARNIK_BINDING type moxen_##name;
#else
#define MOXEN_DECLARE_SLOT_(name, type, signature) \
    TARNIK_BINDING type moxen_##name = moxen_unbound_##type;
#endif
MOXEN_ENTRIES(MOXEN_DECLARE_SLOT_)
#undef MOXEN_DECLARE_SLOT_

/* Check the native interface version (tarnik/abi.h), import tarnik.ops.moxen
 * and bind every entry in table order, stopping at the first failure.  Needs
 * the GIL.  Returns 0, or -1 with an exception set (ImportError for a
 * version mismatch, the import's error, AttributeError without
 * __native_api__, ImportError for a missing entry, TypeError for a wrong
 * signature).  Not declared in files with TARNIK_NO_IMPORT. */
#if !(defined(TARNIK_SHARED_BINDINGS) && defined(TARNIK_NO_IMPORT))
static inline int import_moxen(void)
{
    PyObject *module;
    int result = -1;
    if (tarnik_abi_check("import_moxen()") < 0)
        return -1;
    module = PyImport_ImportModule("tarnik.ops.moxen");
    if (module == TARNIK_NULL)
        return -1;
#define MOXEN_BIND_SLOT_(name, type, signature)                                     \
    {                                                                               \
        void *address_ = TARNIK_NULL;                                               \
        if (tarnik_bind_entry(module, #name, signature, &address_) < 0)             \
            goto done;                                                              \
        TARNIK_FUNCTION_FROM_POINTER(moxen_##name, address_);                       \
    }
    MOXEN_ENTRIES(MOXEN_BIND_SLOT_)
#undef MOXEN_BIND_SLOT_
    result = 0;
done:
    TARNIK_DECREF_(module);
    return result;
}
#endif

#ifdef __cplusplus
}
#endif

#endif /* TARNIK_MOXEN_H */
