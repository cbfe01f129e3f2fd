/*
 * tarnik/slice_view.h: the strided view record that carries every array
 * across tarnik's native interfaces, and the acquisition counting that all
 * modules share.
 *
 * Ownership (binding for every native interface of the package):
 *  1. A SliceView that a function returns carries one acquisition of its
 *     owner.  The receiver releases it exactly once with view_release(), or
 *     hands it on as its own return value.
 *  2. A SliceView passed as an argument is lent for the duration of the call.
 *     A callee that returns its argument, or keeps it, first view_retain()s it.
 *  3. Failure is the empty view (owner NULL) with a Python exception set.
 *     Callers test `owner`; they do not consult the error indicator.
 *
 * Three kinds of value exist: a live view (owner is a view owner object), the
 * None view (owner is Py_None, borrowed, extent 0) and the empty view (owner
 * NULL).  Every view in tarnik has one dimension: only index 0 of shape,
 * strides and suboffsets carries meaning, the other entries are 0.
 * Element i lies at data + i * strides[0]; strides may be negative.
 *
 * A view holds at most 4294967295 elements: tarnik counts and indexes them
 * with unsigned 32-bit integers.  The view runtime refuses to make a longer
 * view (ValueError); native callers must not build one themselves and pass
 * it to tarnik's functions.
 *
 * Element types used with views: 'double' (8 bytes), 'double complex'
 * (16 bytes, real part first), 'int' (signed 32-bit) and 'unsigned long',
 * which in tarnik is an unsigned 32-bit integer.  On LP64 platforms the struct
 * code "L" means 64 bits, so result arrays of 'unsigned long' declare the
 * 32-bit code "I", and only "I" (or "L" where it is 32 bits wide) is accepted
 * for that element type.
 *
 * The acquisition count and its lock sit at the start of every view owner,
 * whichever module created it, so a view made by one module can be retained
 * and released by any other.  This header is the one definition of that.
 * Owners are made only by the view runtime (tarnik/views.h gives outside
 * modules its operations); every owner carries a check word after the
 * count, and view_retain() and view_release() stop the process with a
 * message naming the problem when a view's owner is anything else (a NumPy
 * array used as the owner of a borrowed buffer, say).
 *
 * Length: views hold at most 4294967295 elements (the kernels count and
 * index with unsigned 32-bit integers).  The view runtime refuses to make
 * longer ones; native callers must not make or pass one.
 *
 * Compiles as C11 and as C++.
 */
#ifndef TARNIK_SLICE_VIEW_H
#define TARNIK_SLICE_VIEW_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pythread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "tarnik/abi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SLICE_VIEW_MAX_DIMS 8

typedef struct SliceView {
    PyObject *owner;                          /* view owner, Py_None, or NULL */
    char *data;                               /* address of element 0 */
    int64_t shape[SLICE_VIEW_MAX_DIMS];
    int64_t strides[SLICE_VIEW_MAX_DIMS];     /* bytes; any sign */
    int64_t suboffsets[SLICE_VIEW_MAX_DIMS];  /* -1 for a direct dimension */
} SliceView;

/* The leading members of every view owner object.  The count says how many
 * SliceView values hold an acquisition; while it is above 0 they share one
 * reference to the owner.  The lock guards the count only.  `check` is
 * SLICE_VIEW_OWNER_CHECK in every owner the view runtime makes. */
typedef struct ViewOwnerHead {
    PyObject_HEAD
    PyThread_type_lock acquisition_lock;
    int32_t acquisition_count;
    uint32_t check;
} ViewOwnerHead;

#define SLICE_VIEW_OWNER_CHECK 0x76696577u /* "view" */

/* The empty view: no view at all. */
static inline SliceView slice_view_empty(void)
{
    SliceView view;
    memset(&view, 0, sizeof view);
    return view;
}

/* The elements [start, start + count) of `view`: a part that shares the
 * whole view's owner and carries no acquisition of its own.
 *
 * Rule for parts: a part is lent for as long as an acquisition of the whole
 * view is held, and is used like any lent view (passed to kernels, on any
 * thread).  Releasing the whole view ends every part that was not
 * view_retain()ed; a retained part carries one acquisition of the shared
 * owner and is released like any other view.  Never view_release() a part
 * that was not retained.
 *
 * The caller keeps 0 <= start and start + count <= the whole view's extent
 * (count >= 0); nothing is checked.  The part of the None view or the
 * empty view is that view.  Needs no GIL. */
static inline SliceView slice_view_part(SliceView view, int64_t start, int64_t count)
{
    SliceView part = view;
    if (view.owner == TARNIK_NULL || view.owner == Py_None)
        return view;
    part.data = view.data + start * view.strides[0];
    part.shape[0] = count;
    return part;
}

/* Is `object` a view owner made by the view runtime of some tarnik module?
 * Reads only the type's size and, when the object is large enough, the
 * check word; needs no GIL. */
static inline int slice_view_is_owner(PyObject *object)
{
    return TARNIK_TYPE_(object)->tp_basicsize >= TARNIK_STATIC_CAST(Py_ssize_t, sizeof(ViewOwnerHead)) &&
           TARNIK_CAST(ViewOwnerHead *, object)->check == SLICE_VIEW_OWNER_CHECK;
}

static inline void slice_view_broken_count_(const char *what, int32_t count)
{
    char message[96];
    snprintf(message, sizeof message, "%s: acquisition count is %d", what, TARNIK_STATIC_CAST(int, count));
    Py_FatalError(message);
}

/* Stop with a message naming what was found where a view owner belongs. */
static inline void slice_view_check_owner_(const char *what, PyObject *object)
{
    char message[320];
    if (slice_view_is_owner(object))
        return;
    snprintf(message, sizeof message,
             "%s: the SliceView's owner is a '%.100s' object, not a tarnik view owner; views "
             "must come from the view runtime (view_from_object, new_result_array), never be "
             "assembled by hand around another object",
             what, TARNIK_TYPE_(object)->tp_name);
    Py_FatalError(message);
}

/* Add one acquisition to the view's owner.  Does nothing for the None view
 * and the empty view.  May be called without the GIL: the count is changed
 * under the owner's lock, and the GIL is taken only when the count leaves 0
 * (which never happens when the caller already holds the view).  A count
 * found below 0, or one that has no room for another acquisition, is a
 * broken invariant and stops the process. */
static inline void view_retain(SliceView view)
{
    ViewOwnerHead *owner;
    int32_t old;
    if (view.owner == TARNIK_NULL || view.owner == Py_None)
        return;
    slice_view_check_owner_("view_retain", view.owner);
    owner = TARNIK_CAST(ViewOwnerHead *, view.owner);
    PyThread_acquire_lock(owner->acquisition_lock, WAIT_LOCK);
    old = owner->acquisition_count;
    if (old >= 0 && old < INT32_MAX)
        owner->acquisition_count = old + 1;
    PyThread_release_lock(owner->acquisition_lock);
    if (old < 0 || old == INT32_MAX)
        slice_view_broken_count_("view_retain", old);
    if (old == 0) {
        PyGILState_STATE gil = PyGILState_Ensure();
        TARNIK_INCREF_(view.owner);
        PyGILState_Release(gil);
    }
}

/* view_release, and (holding_gil non-zero) the same for a caller that
 * holds the GIL, which is then not asked for again. */
static inline void slice_view_release_(SliceView *holder, int holding_gil)
{
    PyObject *object = holder->owner;
    ViewOwnerHead *owner;
    int32_t old;
    if (object == TARNIK_NULL || object == Py_None) {
        holder->owner = TARNIK_NULL;
        return;
    }
    slice_view_check_owner_("view_release", object);
    owner = TARNIK_CAST(ViewOwnerHead *, object);
    PyThread_acquire_lock(owner->acquisition_lock, WAIT_LOCK);
    old = owner->acquisition_count;
    if (old > 0)
        owner->acquisition_count = old - 1;
    PyThread_release_lock(owner->acquisition_lock);
    if (old <= 0)
        slice_view_broken_count_("view_release", old);
    holder->data = TARNIK_NULL;
    holder->owner = TARNIK_NULL;
    if (old == 1) {
        if (holding_gil) {
            TARNIK_DECREF_(object);
        } else {
            PyGILState_STATE gil = PyGILState_Ensure();
            TARNIK_DECREF_(object);
            PyGILState_Release(gil);
        }
    }
}

/* Drop the acquisition held by *holder and empty it (owner NULL, data NULL).
 * Releasing the None view or the empty view only empties the holder, so
 * releasing a holder twice is harmless.  May be called without the GIL; it is
 * taken only to drop the owner's last reference.  A count found at 0 or below
 * is a broken invariant and stops the process. */
static inline void view_release(SliceView *holder)
{
    slice_view_release_(holder, 0);
}

#ifdef __cplusplus
}
#endif

#endif /* TARNIK_SLICE_VIEW_H */
