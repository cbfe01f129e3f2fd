/*
 * tarnik/views.h: the strided-view runtime for native modules outside
 * tarnik: views of Python buffers, new result arrays, and the hand-back of
 * views to Python as view objects.
 *
 * Binding.  In the exec phase of your module call
 *
 *     if (import_tarnik_views() < 0) return -1;
 *
 * which checks the native interface version (tarnik/abi.h), imports
 * tarnik.native and binds its five entries, each checked against its
 * signature text, into the pointers below.  Pointers that were never bound
 * stop the process with a message when called.  For modules of several files
 * see TARNIK_SHARED_BINDINGS in tarnik/abi.h.
 *
 * Ownership follows tarnik/slice_view.h: view_from_object() and
 * new_result_array() return a view carrying one acquisition, which you
 * release with view_release() or hand on as your own result; view_to_object()
 * borrows (is lent) its view and leaves your acquisition untouched.  Views
 * made here may be passed to any tarnik kernel or wrapper, and views that
 * tarnik returns may be handed to view_to_object().  Never assemble a
 * SliceView around an object yourself: only owners made by the runtime carry
 * the acquisition count and lock that every module uses.
 *
 * Element types (TarnikElementType):
 *   TARNIK_DOUBLE          'double', 8 bytes, buffer format "d"
 *   TARNIK_DOUBLE_COMPLEX  'double complex', 16 bytes (real part first), "Zd"
 *   TARNIK_INT             'int', signed 32-bit, "i"
 *   TARNIK_UNSIGNED_LONG   'unsigned long': unsigned 32-bit, "I" (the index
 *                          views of argsort and permute)
 *   TARNIK_FLOAT           'float', IEEE binary32, "f" (interface 1.1)
 *
 * Parts of a view.  A view of some of the elements of a live view (a row
 * of a flat view of rows, a slice) needs no new buffer request: make it with
 * slice_view_part() (tarnik/slice_view.h).  It shares the whole view's owner
 * and carries no acquisition of its own, so it is lent for as long as the
 * whole view's acquisition is held: pass it to kernels, on any thread.  To
 * keep it longer, or to return it, view_retain() it; it then carries one
 * acquisition like any other view.
 *
 * Compiles as C11 and as C++.
 */
#ifndef TARNIK_VIEWS_H
#define TARNIK_VIEWS_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stdint.h>

#include "tarnik/abi.h"
#include "tarnik/binding.h"
#include "tarnik/slice_view.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum TarnikElementType {
    TARNIK_DOUBLE = 0,
    TARNIK_DOUBLE_COMPLEX = 1,
    TARNIK_INT = 2,
    TARNIK_UNSIGNED_LONG = 3,
    TARNIK_FLOAT = 4
} TarnikElementType;

/* Flags of view_from_object_flags() (interface 1.1). */
#define TARNIK_VIEW_READONLY 1 /* accept a read-only buffer: the view is only to be read */
#define TARNIK_VIEW_ROWS 2     /* accept a C-contiguous buffer of 1 or 2 dimensions */

/* The shape of the buffer a view was made of: ndim 1 (extents[0] the
 * length, extents[1] 0) or 2 (rows, then the length of a row). */
typedef struct TarnikViewShape {
    int64_t ndim;
    int64_t extents[2];
} TarnikViewShape;

/* view_from_object(object, type): None gives the None view; an object that
 * exports a writable one-dimensional buffer of `type` (any stride) gives a
 * live view with one acquisition; anything else gives the empty view with
 * the exporter's error or a ValueError ("Buffer has wrong number of
 * dimensions ...", "Buffer dtype mismatch ...", "Item size of buffer ...").
 * Views of more than 4294967295 elements are refused with ValueError.  A
 * view object that tarnik handed out is taken back as its own owner.
 * Needs the GIL; `object` is borrowed. */
typedef SliceView (*TarnikViewFromObjectFn)(PyObject *object, TarnikElementType type);

/* view_from_object_flags(object, type, flags, shape): view_from_object with
 * options (interface 1.1), flags a combination of
 *  - TARNIK_VIEW_READONLY: the buffer is asked for without write access, so
 *    read-only exporters (numpy.broadcast_to(), bytes, a read-only view
 *    object) are accepted.  Only read such a view: give it to kernels that
 *    read their argument (every kernel but sort).  View objects made of it
 *    are read-only, and view_from_object() refuses them.
 *  - TARNIK_VIEW_ROWS: the buffer is asked for C-contiguous (a strided one
 *    fails with the exporter's error) and may have two dimensions; the view
 *    is then one flat run of all rows*length elements, row r starting at
 *    element r*length.  Views of single rows are slice_view_part()s of it.
 * `shape`, when not NULL, receives the buffer's shape; 0 for flags gives
 * view_from_object() with the shape.  One buffer request per call whatever
 * the number of rows.  Needs the GIL; `object` is borrowed. */
typedef SliceView (*TarnikViewFromObjectFlagsFn)(PyObject *object, TarnikElementType type, int flags,
                                                 TarnikViewShape *shape);

/* new_result_array(n, type): a live, contiguous view of a new array of n
 * elements whose contents are not initialised (write every element before
 * anyone reads it), or the empty view with ValueError "Invalid shape in axis
 * 0: 0." for n == 0 (and for n < 0), ValueError for n above 4294967295, or
 * MemoryError.  Takes the GIL itself when the caller does not hold it. */
typedef SliceView (*TarnikNewResultArrayFn)(int64_t n, TarnikElementType type);

/* view_to_object(view, type): a new reference to a view object that
 * exports the view's memory through the buffer protocol and keeps it alive
 * by itself (None for the None view), or NULL with an exception set.  `view`
 * is lent; elements of TARNIK_DOUBLE read as float and of
 * TARNIK_DOUBLE_COMPLEX as complex.  Needs the GIL. */
typedef PyObject *(*TarnikViewToObjectFn)(SliceView view, TarnikElementType type);

/* view_hand_back(&view, type): view_to_object for a caller that is done
 * with its view: the view object takes over the acquisition `view` carries,
 * and `view` is emptied, on success and on failure alike.  It saves the
 * count change of view_to_object followed by view_release, so it is the way
 * to return a kernel's result to Python.  Needs the GIL. */
typedef PyObject *(*TarnikViewHandBackFn)(SliceView *holder, TarnikElementType type);

#define TARNIK_SIG_VIEW_FROM_OBJECT "SliceView (PyObject *, TarnikElementType)"
#define TARNIK_SIG_NEW_RESULT_ARRAY "SliceView (int64_t, TarnikElementType)"
#define TARNIK_SIG_VIEW_TO_OBJECT "PyObject * (SliceView, TarnikElementType)"
#define TARNIK_SIG_VIEW_HAND_BACK "PyObject * (SliceView *, TarnikElementType)"
#define TARNIK_SIG_VIEW_FROM_OBJECT_FLAGS "SliceView (PyObject *, TarnikElementType, int, TarnikViewShape *)"

/* The module that provides these functions defines TARNIK_VIEWS_PROVIDER
 * and gets the types and signature texts only. */
#ifndef TARNIK_VIEWS_PROVIDER

/* ---- Unbound pointers ------------------------------------------------- */

static inline void tarnik_views_unbound_(void)
{
    Py_FatalError("tarnik/views.h: a view runtime function was called before import_tarnik_views() "
                  "bound it in this file (see TARNIK_SHARED_BINDINGS in tarnik/abi.h)");
}
static inline SliceView tarnik_unbound_view_from_object_(PyObject *object, TarnikElementType type)
{
    (void)object;
    (void)type;
    tarnik_views_unbound_();
    return slice_view_empty();
}
static inline SliceView tarnik_unbound_new_result_array_(int64_t n, TarnikElementType type)
{
    (void)n;
    (void)type;
    tarnik_views_unbound_();
    return slice_view_empty();
}
static inline PyObject *tarnik_unbound_view_to_object_(SliceView view, TarnikElementType type)
{
    (void)view;
    (void)type;
    tarnik_views_unbound_();
    return TARNIK_NULL;
}
static inline PyObject *tarnik_unbound_view_hand_back_(SliceView *holder, TarnikElementType type)
{
    (void)holder;
    (void)type;
    tarnik_views_unbound_();
    return TARNIK_NULL;
}
static inline SliceView tarnik_unbound_view_from_object_flags_(PyObject *object, TarnikElementType type,
                                                               int flags, TarnikViewShape *shape)
{
    (void)object;
    (void)type;
    (void)flags;
    (void)shape;
    tarnik_views_unbound_();
    return slice_view_empty();
}

/* ---- The bound functions ---------------------------------------------- */

#if defined(TARNIK_SHARED_BINDINGS) && defined(TARNIK_NO_IMPORT)
TARNIK_BINDING TarnikViewFromObjectFn view_from_object;
TARNIK_BINDING TarnikNewResultArrayFn new_result_array;
TARNIK_BINDING TarnikViewToObjectFn view_to_object;
TARNIK_BINDING TarnikViewHandBackFn view_hand_back;
TARNIK_BINDING TarnikViewFromObjectFlagsFn view_from_object_flags;
#else
TARNIK_BINDING TarnikViewFromObjectFn view_from_object = tarnik_unbound_view_from_object_;
TARNIK_BINDING TarnikNewResultArrayFn new_result_array = tarnik_unbound_new_result_array_;
TARNIK_BINDING TarnikViewToObjectFn view_to_object = tarnik_unbound_view_to_object_;
TARNIK_BINDING TarnikViewHandBackFn view_hand_back = tarnik_unbound_view_hand_back_;
TARNIK_BINDING TarnikViewFromObjectFlagsFn view_from_object_flags = tarnik_unbound_view_from_object_flags_;
#endif

/* Check the native interface version, import tarnik.native and bind the
 * five functions.  0, or -1 with an exception set (ImportError for a
 * version mismatch or a missing entry, TypeError for a wrong signature).
 * Needs the GIL. */
#if !(defined(TARNIK_SHARED_BINDINGS) && defined(TARNIK_NO_IMPORT))
static inline int import_tarnik_views(void)
{
    PyObject *module;
    void *from_object = TARNIK_NULL, *result_array = TARNIK_NULL, *to_object = TARNIK_NULL,
         *hand_back = TARNIK_NULL, *from_object_flags = TARNIK_NULL;
    int result = -1;
    if (tarnik_abi_check("import_tarnik_views()") < 0)
        return -1;
    module = PyImport_ImportModule("tarnik.native");
    if (module == TARNIK_NULL)
        return -1;
    if (tarnik_bind_entry(module, "view_from_object", TARNIK_SIG_VIEW_FROM_OBJECT, &from_object) == 0 &&
        tarnik_bind_entry(module, "new_result_array", TARNIK_SIG_NEW_RESULT_ARRAY, &result_array) == 0 &&
        tarnik_bind_entry(module, "view_to_object", TARNIK_SIG_VIEW_TO_OBJECT, &to_object) == 0 &&
        tarnik_bind_entry(module, "view_hand_back", TARNIK_SIG_VIEW_HAND_BACK, &hand_back) == 0 &&
        tarnik_bind_entry(module, "view_from_object_flags", TARNIK_SIG_VIEW_FROM_OBJECT_FLAGS,
                          &from_object_flags) == 0) {
        TARNIK_FUNCTION_FROM_POINTER(view_from_object, from_object);
        TARNIK_FUNCTION_FROM_POINTER(new_result_array, result_array);
        TARNIK_FUNCTION_FROM_POINTER(view_to_object, to_object);
        TARNIK_FUNCTION_FROM_POINTER(view_hand_back, hand_back);
        TARNIK_FUNCTION_FROM_POINTER(view_from_object_flags, from_object_flags);
        result = 0;
    }
    TARNIK_DECREF_(module);
    return result;
}
#endif

#endif /* TARNIK_VIEWS_PROVIDER */

#ifdef __cplusplus
}
#endif

#endif /* TARNIK_VIEWS_H */
