// The strided-view runtime, as the modules that use views see it: element
// types, views of Python objects, result arrays and the hand-back of views to
// Python (see tarnik/slice_view.h for the record and the ownership rules).
// It is built on the module plumbing of src/interop and linked only into the
// modules that use views (tarnik.vorl, tarnik.ops.moxen, the test consumer).
//
// Each module readies its own copies of the internal owner and array types
// (view_runtime_ready); they are not module attributes.  Owners created by any
// module share the acquisition count layout of ViewOwnerHead, so views cross
// module boundaries freely.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interop.hpp"
#include "tarnik/slice_view.h"

namespace tarnik {

// Is `address` aligned for a T?  Views may be unaligned (a field of a packed
// record array).
template <class T>
inline bool is_aligned(const void *address) noexcept
{
    return reinterpret_cast<std::uintptr_t>(address) % alignof(T) == 0;
}

// Elements of T `stride` bytes apart from `data` that fast paths may treat
// as a plain aligned C array; and the same of a view.
template <class T>
inline bool is_dense(const void *data, int64_t stride) noexcept
{
    return stride == int64_t(sizeof(T)) && is_aligned<T>(data);
}
template <class T>
inline bool is_dense(const SliceView &view) noexcept
{
    return is_dense<T>(view.data, view.strides[0]);
}

enum class ElementKind : char { real, complex, signed_integer, unsigned_integer };

// Description of a view's elements.  Two element types are equal when item
// size, kind and signedness are equal; `name` is for messages and `format` is
// the buffer format of result arrays.
struct ElementType {
    const char *name;
    std::size_t size;
    ElementKind kind;
    bool is_signed;
    const char *format;
};

bool operator==(const ElementType &a, const ElementType &b) noexcept;

extern const ElementType element_double;          // 'double', "d"
extern const ElementType element_double_complex;  // 'double complex', "Zd"
extern const ElementType element_int;             // 'int', "i"
// 'unsigned long' is tarnik's name for an unsigned 32-bit element.  Its
// result arrays declare "I", the native 32-bit unsigned code: "L" means the
// platform's unsigned long, 64 bits on LP64, and would disagree with the item
// size.  view_from_object accepts any code of that kind that is 4 bytes wide
// ("I", "<I", "=L"; "L" only where unsigned long is 32 bits).
extern const ElementType element_unsigned_long;
// 'float', IEEE binary32, "f" (the position 4 of the templated kernels).
extern const ElementType element_float;

// Views hold at most 4294967295 elements (kernel positions are unsigned
// 32-bit); the operations below refuse to make a longer one with ValueError
// "... of N elements is too long for a view (at most 4294967295)".

// A view of a Python object: the None view for None, a live view (one
// acquisition) of a writable 1-D buffer of `type`, or the empty view with an
// exception set.  Needs the GIL.
SliceView view_from_object(PyObject *object, const ElementType &type) noexcept;

// How view_from_object_with asks for a buffer: `read_only` accepts an
// exporter that cannot be written (the view must then only be read);
// `rows` accepts a C-contiguous buffer of one or two dimensions and views a
// two-dimensional one as one flat run of its rows.
struct ViewRequest {
    bool read_only = false;
    bool rows = false;
};

// The shape of the buffer a view was made of: ndim 1 (extents[0]) or 2.
struct ViewShape {
    int64_t ndim;
    int64_t extents[2];
};

// view_from_object under `request`; `shape`, when not null, receives the
// buffer's shape (for a view object taken back: one dimension, its extent).
// A view object that tarnik handed out is taken back as its own owner,
// read-only ones only with `read_only`, strided ones not with `rows`.  Needs
// the GIL.
SliceView view_from_object_with(PyObject *object, const ElementType &type, ViewRequest request,
                                ViewShape *shape) noexcept;

// A live, contiguous view of a new array of n elements (contents not
// initialised), or the empty view with an exception set (n == 0 raises
// ValueError "Invalid shape in axis 0: 0.", n above 4294967295 the ValueError
// above, before any memory is asked for).  Takes the GIL itself when the
// caller does not hold it.
SliceView new_result_array(int64_t n, const ElementType &type) noexcept;

// new_result_array for a caller that holds the GIL (the kernels, once they
// have taken it): the same result without a second, nested acquisition.
SliceView new_result_array_holding_gil(int64_t n, const ElementType &type) noexcept;

// new_result_array for the kernel named `qualname` (static text, such as
// "tarnik.ops.moxen.fabs"): a failure also gets the kernel's traceback entry.
SliceView new_result_array(int64_t n, const ElementType &type, const char *qualname) noexcept;

// Hand a lent view to Python: None for the None view, else a new view object
// that keeps the memory alive by itself (it takes its own acquisition).
// Elements of element_double and element_double_complex read as float and
// complex, those of the two integer types as int.  A `type` whose size is not
// the item size of the view's owner raises ValueError, and the empty view
// SystemError (unless an exception is already set).  The owner may come from
// any module's runtime.  Needs the GIL.
PyObject *view_to_object(SliceView view, const ElementType &type) noexcept;

// view_to_object for a caller that is done with its view: the view object
// takes over the acquisition *holder carries, and *holder is emptied, on
// success and on failure alike (one count change fewer than view_to_object
// followed by view_release).  Needs the GIL.
PyObject *view_hand_back(SliceView *holder, const ElementType &type) noexcept;

// view_release for a caller that holds the GIL (everything in tarnik.vorl,
// view objects being destroyed): the same count change under the owner's
// lock, without asking for the GIL again when the last acquisition goes.
inline void view_release_holding_gil(SliceView *holder) noexcept
{
    slice_view_release_(holder, 1);
}

// Exec-phase hooks of the runtime: ready the internal types, then (at the end
// of exec) create the runtime's constants and its module-level function.
int view_runtime_ready(PyObject *module) noexcept;
int view_runtime_finish(PyObject *module) noexcept;

namespace views {
// This module's view object type (ready after view_runtime_ready): what
// view_to_object makes.  tarnik.native publishes its own as View.
PyTypeObject *view_object_type() noexcept;
}  // namespace views

}  // namespace tarnik
