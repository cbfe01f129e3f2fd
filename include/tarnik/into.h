/*
 * tarnik/into.h: the kernels of tarnik.ops.into, which write their results
 * into views the caller supplies.
 *
 * Each entry computes what the allocating kernel of the same name in
 * tarnik.ops.moxen returns (tarnik/moxen.h), bit for bit, but stores it in
 * the caller's view `out` instead of a new array:
 *
 *   sign, csign, fabs, cabs, sqrt, csqrt   out[i] = f(x[i])
 *   argsort                                out = the positions that sort x
 *   permute                                out[i] = xs[positions[i]]
 *
 * Binding.  tarnik.ops.into has no Python-callable functions; its entries
 * are capsules in its `__native_api__`, named with their signature texts
 * (tarnik/binding.h).  In the exec phase of your module call
 *
 *     if (import_into() < 0) return -1;
 *
 * which checks the native interface version (1.1 or later, tarnik/abi.h),
 * imports tarnik.ops.into and binds its 8 entries into into_sign, ...
 * into_permute.  Binding modes and unbound pointers are as for
 * tarnik/moxen.h.  import_into() needs the GIL.
 *
 * GIL and objects.  The entries never take the GIL, never create, free or
 * touch a Python object and never touch the error indicator: they may run
 * on any thread, with or without the GIL, including a thread that could
 * never get it (a worker joined by a caller that holds it).  All views are
 * lent: only `data`, `shape[0]` and `strides[0]` are read, owners are never
 * retained or released, so the caller keeps every view alive for the call.
 * argsort asks malloc() for its working keys when x holds more than 128
 * elements (8 bytes per element, 12 when out is not a dense, aligned
 * array); nothing else allocates.
 *
 * Element types.  A SliceView does not say what its elements are, so the
 * caller names the element type of `out` (`out_type`, the type it made or
 * took the view with, tarnik/views.h), and the entry checks that it is the
 * type of the result: TARNIK_INT for sign, TARNIK_DOUBLE_COMPLEX for csign
 * and csqrt, TARNIK_UNSIGNED_LONG for argsort, TARNIK_DOUBLE for the
 * others.  Input views are not checked, as in tarnik/moxen.h: pass views of
 * the element type the entry reads (double for sign, fabs, sqrt, argsort
 * and permute's xs, double complex for csign, cabs and csqrt, unsigned
 * 32-bit positions for permute).  Any stride is allowed, negative and
 * unaligned ones included, provided the elements of `out` do not overlap
 * one another (|stride| at least the element size when out holds two or
 * more).
 *
 * Memory shared with the inputs.  `out` must not overlap the memory of any
 * input view, with one exception: sign's siblings whose input and result
 * have the same element type (csign, fabs, sqrt, csqrt) may write over
 * their input in place, when out is that very view (same data and stride).
 * Overlap is judged by address ranges: [lowest element, highest element +
 * size) of each view.  So two interleaved views of one buffer (the real
 * and imaginary parts of a complex array, say) count as overlapping.
 *
 * Results.  Each entry returns a status, INTO_OK (0) or one of the codes
 * below; on any failure `out` is left untouched.  The checks run in this
 * order: the element type of out, its length (that of x or xs), its
 * overlap with itself and with the inputs, then argsort's working memory
 * and permute's positions.  An empty input with an empty out succeeds and
 * writes nothing (the allocating kernels refuse to make an empty result;
 * there is nothing to make here).  into_status_text() names a status.
 *
 * Compiles as C11 and as C++.
 */
#ifndef TARNIK_INTO_H
#define TARNIK_INTO_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stdint.h>

#include "tarnik/abi.h"
#include "tarnik/binding.h"
#include "tarnik/moxen.h" /* struct ArgsortOptions */
#include "tarnik/slice_view.h"
#include "tarnik/views.h" /* TarnikElementType */

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Statuses ------------------------------------------------------------ */

typedef enum IntoStatus {
    INTO_OK = 0,
    INTO_WRONG_TYPE = 1,     /* out_type is not the result's element type */
    INTO_WRONG_LENGTH = 2,   /* out's length is not that of the input */
    INTO_OVERLAP = 3,        /* out's elements overlap, or out overlaps an input */
    INTO_NO_MEMORY = 4,      /* argsort: no memory for its working keys */
    INTO_BAD_POSITIONS = 5   /* permute: fewer positions than elements, or one out of range */
} IntoStatus;

/* A short English description of a status ("ok", "the element type of out
 * is not the result's", ...); "unknown status" for any other value. */
static inline const char *into_status_text(int status)
{
    switch (status) {
    case INTO_OK: return "ok";
    case INTO_WRONG_TYPE: return "the element type of out is not the result's";
    case INTO_WRONG_LENGTH: return "the length of out is not the input's";
    case INTO_OVERLAP: return "out overlaps itself or an input";
    case INTO_NO_MEMORY: return "no memory for the working keys";
    case INTO_BAD_POSITIONS: return "fewer positions than elements, or a position out of range";
    default: return "unknown status";
    }
}

/* ---- Native function types ---------------------------------------------- */

/* sign (out: TARNIK_INT), csign, csqrt (TARNIK_DOUBLE_COMPLEX), fabs, cabs,
 * sqrt (TARNIK_DOUBLE): out[i] = f(x[i]) for every i < len(x). */
typedef int (*IntoMapFn)(SliceView x, SliceView out, TarnikElementType out_type);
/* argsort (out: TARNIK_UNSIGNED_LONG, len(x) positions): the positions
 * that sort x, as tarnik/moxen.h's argsort gives them (ascending unless
 * the options say reverse; NaNs' positions last). */
typedef int (*IntoArgsortFn)(SliceView x, SliceView out, TarnikElementType out_type,
                             struct ArgsortOptions *optional_args);
/* permute (out: TARNIK_DOUBLE, len(xs) elements): out[i] = xs[positions[i]]
 * for i < len(xs), the bits moved unchanged.  positions (unsigned 32-bit)
 * holds at least len(xs) positions, each below len(xs); they are all
 * checked before out is written. */
typedef int (*IntoPermuteFn)(SliceView xs, SliceView positions, SliceView out,
                             TarnikElementType out_type);

/* ---- Signature texts ---------------------------------------------------- */

#define INTO_SIG_MAP "int (SliceView, SliceView, TarnikElementType)"
#define INTO_SIG_ARGSORT \
    "int (SliceView, SliceView, TarnikElementType, struct ArgsortOptions *optional_args)"
#define INTO_SIG_PERMUTE "int (SliceView, SliceView, SliceView, TarnikElementType)"

/* ---- The entries, in publication order ---------------------------------- */

/* X(name, function type, signature text) */
#define INTO_ENTRIES(X)                         \
    X(sign, IntoMapFn, INTO_SIG_MAP)            \
    X(csign, IntoMapFn, INTO_SIG_MAP)           \
    X(fabs, IntoMapFn, INTO_SIG_MAP)            \
    X(cabs, IntoMapFn, INTO_SIG_MAP)            \
    X(sqrt, IntoMapFn, INTO_SIG_MAP)            \
    X(csqrt, IntoMapFn, INTO_SIG_MAP)           \
    X(argsort, IntoArgsortFn, INTO_SIG_ARGSORT) \
    X(permute, IntoPermuteFn, INTO_SIG_PERMUTE)

#define INTO_ENTRY_COUNT 8

/* The module that provides these functions defines TARNIK_INTO_PROVIDER
 * and gets the types and signature texts only. */
#ifndef TARNIK_INTO_PROVIDER

/* ---- Binding ------------------------------------------------------------ */

static inline void into_unbound_(void)
{
    Py_FatalError("tarnik/into.h: a kernel was called before import_into() bound it in this "
                  "file; call import_into() in the module's exec (TARNIK_SHARED_BINDINGS in "
                  "tarnik/abi.h shares one binding among the files of a module)");
}
static inline int into_unbound_IntoMapFn(SliceView x, SliceView out, TarnikElementType out_type)
{
    (void)x; (void)out; (void)out_type;
    into_unbound_();
    return INTO_WRONG_TYPE;
}
static inline int into_unbound_IntoArgsortFn(SliceView x, SliceView out, TarnikElementType out_type,
                                             struct ArgsortOptions *optional_args)
{
    (void)x; (void)out; (void)out_type; (void)optional_args;
    into_unbound_();
    return INTO_WRONG_TYPE;
}
static inline int into_unbound_IntoPermuteFn(SliceView xs, SliceView positions, SliceView out,
                                             TarnikElementType out_type)
{
    (void)xs; (void)positions; (void)out; (void)out_type;
    into_unbound_();
    return INTO_WRONG_TYPE;
}

#if defined(TARNIK_SHARED_BINDINGS) && defined(TARNIK_NO_IMPORT)
#define INTO_DECLARE_SLOT_(name, type, signature) TARNIK_BINDING type into_##name;
#else
#define INTO_DECLARE_SLOT_(name, type, signature) \
    TARNIK_BINDING type into_##name = into_unbound_##type;
#endif
INTO_ENTRIES(INTO_DECLARE_SLOT_)
#undef INTO_DECLARE_SLOT_

/* Check the native interface version, import tarnik.ops.into and bind
 * every entry in table order, stopping at the first failure.  Needs the
 * GIL.  Returns 0, or -1 with an exception set (as import_moxen()).  Not
 * declared in files with TARNIK_NO_IMPORT. */
#if !(defined(TARNIK_SHARED_BINDINGS) && defined(TARNIK_NO_IMPORT))
static inline int import_into(void)
{
    PyObject *module;
    int result = -1;
    if (tarnik_abi_check("import_into()") < 0)
        return -1;
    module = PyImport_ImportModule("tarnik.ops.into");
    if (module == TARNIK_NULL)
        return -1;
#define INTO_BIND_SLOT_(name, type, signature)                          \
    {                                                                   \
        void *address_ = TARNIK_NULL;                                   \
        if (tarnik_bind_entry(module, #name, signature, &address_) < 0) \
            goto done;                                                  \
        TARNIK_FUNCTION_FROM_POINTER(into_##name, address_);            \
    }
    INTO_ENTRIES(INTO_BIND_SLOT_)
#undef INTO_BIND_SLOT_
    result = 0;
done:
    TARNIK_DECREF_(module);
    return result;
}
#endif

#endif /* TARNIK_INTO_PROVIDER */

#ifdef __cplusplus
}
#endif

#endif /* TARNIK_INTO_H */
