// Private header of the strided-view runtime (src/views), shared by its three
// files: views.cpp (the operations), view_object.cpp (owners and view objects)
// and result_array.cpp.  Modules include views.hpp, never this header.
//
// One object type, View, plays both roles of the runtime: it is the owner
// behind live SliceViews (its ViewOwnerHead carries the shared count and
// lock) and it is the view object handed to Python.  A View either holds the
// buffer of an exporter (an owner made by view_from_object) or presents a
// view of another owner (made by view_to_object, slicing or T), in which
// case it holds one acquisition of that owner.  Either way `view` describes
// the one-dimensional memory it presents.
//
// Each module compiles its own copy of these types; a View of another
// module's copy is a "foreign" owner, reached only through the shared head,
// the buffer protocol and its `base` attribute.
#pragma once

#include <algorithm>
#include <cstddef>

#include "views.hpp"

namespace tarnik::views {

// Element conversions of view objects; one row per element type.
struct Conversions {
    PyObject *(*get)(const char *item) noexcept;
    int (*set)(char *item, PyObject *value) noexcept;
};

struct View {
    ViewOwnerHead head;
    PyObject *base;              // strong: the first exporter (None after a GC clear)
    Py_buffer acquired;          // buffer taken from an exporter or a foreign owner; obj null if none
    PyObject *presented;         // owner of the view presented, of which this object holds one
                                 // acquisition; null if none
    Py_buffer view;              // what this object presents: 1-D, points at the arrays below
    Py_ssize_t shape[1];
    Py_ssize_t strides[1];
    Py_ssize_t suboffsets[1];
    int flags;                   // request flags: PyBUF_STRIDES | PyBUF_FORMAT [| PyBUF_WRITABLE]
    const ElementType *type;
    const Conversions *conversions;
    Py_ssize_t exports;          // live buffer exports of this object
    PyObject *weakrefs;
    // Garbage collection (see view_object.cpp): `presented` is of this
    // module's type and this object holds a strong reference to it as well;
    // and how many of this object's own acquisitions such objects hold.
    bool holds_presented;
    Py_ssize_t collectable_acquisitions;
};

// The runtime's two static types, filled by their prepare functions when
// view_runtime_ready finds them not ready yet.
extern PyTypeObject view_meta_type;
extern PyTypeObject view_type;
extern PyTypeObject array_type;
void prepare_view_meta_type() noexcept;  // view_object.cpp
void prepare_view_type() noexcept;   // view_object.cpp
void prepare_array_type() noexcept;  // result_array.cpp

inline bool is_view(PyObject *object) noexcept { return Py_IS_TYPE(object, &view_type); }

// Is the view one run of elements, as a C-contiguous export needs it?
inline bool contiguous(const View *self) noexcept
{
    return self->shape[0] <= 1 || self->strides[0] == self->view.itemsize;
}

// A View of another module's copy of the runtime: same source, same name.
bool is_foreign_view(PyObject *object) noexcept;

// The View type of this module's copy of the runtime or of another's.
bool is_view_type_of_any_copy(PyTypeObject *type) noexcept;

// `object` as a View when it is one of this module's runtime or of another
// module's copy (the same source, so the same layout), else null.
const View *view_layout(PyObject *object) noexcept;

// Conversions for `type`, or null when its elements have no Python form.
const Conversions *conversions_for(const ElementType &type) noexcept;

// Does `format` describe exactly one element of `type`?  0 if so, else -1
// with the ValueError of a byte-order or dtype mismatch set.
int check_format(const char *format, const ElementType &type) noexcept;

// The size of the one element `format` describes, in the byte order and
// sizes its mark selects; 0 when it is not exactly one element.
std::size_t format_item_size(const char *format) noexcept;

// Do two format texts describe the same single element ("d" and "<d", say)?
bool same_element_format(const char *a, const char *b) noexcept;

// The checks every buffer description passes before views are made of it:
// one dimension, the format (when `format`), the item size, direct access.
// 0, or -1 with the ValueError set.
int check_buffer(const Py_buffer &buffer, const ElementType &type, bool format) noexcept;

// ---- pickling -------------------------------------------------------------------
// View objects and result arrays share memory that a pickle cannot carry:
// both classes refuse pickling with refuse_pickling()'s TypeError, whose
// traceback entry names the method ("tarnik.interop.View.__reduce__").
// RefusePickling<"tarnik.interop.View"> gives the two method rows.

template <std::size_t N>
struct StaticName {
    char text[N]{};
    constexpr StaticName() noexcept = default;
    constexpr StaticName(const char (&name)[N]) noexcept { std::copy_n(name, N, text); }
};

// "<owner>.<method>", made at compile time.
template <std::size_t N, std::size_t M>
constexpr StaticName<N + M> method_name(const StaticName<N> &owner, const char (&method)[M]) noexcept
{
    StaticName<N + M> name;
    std::copy_n(owner.text, N - 1, name.text);
    name.text[N - 1] = '.';
    std::copy_n(method, M, name.text + N);
    return name;
}

template <StaticName Class>
struct RefusePickling {
    static constexpr auto reduce_name = method_name(Class, "__reduce__");
    static constexpr auto setstate_name = method_name(Class, "__setstate__");
    static PyObject *reduce(PyObject *, PyObject *) noexcept { return refuse_pickling(reduce_name.text); }
    static PyObject *setstate(PyObject *, PyObject *) noexcept { return refuse_pickling(setstate_name.text); }

    // `doc` is __reduce__'s docstring; __setstate__'s is the same for both classes.
    static constexpr PyMethodDef reduce_row(const char *doc) noexcept
    {
        return {"__reduce__", &reduce, METH_NOARGS, doc};
    }
    static constexpr PyMethodDef setstate_row{
        "__setstate__", &setstate, METH_O,
        "__setstate__($self, state, /)\n--\n\nRefuse unpickling: always raises TypeError."};
};

// Kernels count and index with unsigned 32-bit integers: no view holds more
// elements than this.
constexpr uint32_t max_view_elements = UINT32_MAX;

// 0 when `elements` fit a view, else -1 with ValueError "<what> of <n>
// elements is too long for a view (at most 4294967295)".
int too_long(const char *what, int64_t elements) noexcept;

// ValueError "Item size of buffer ... does not match size of ..." ; returns -1.
int item_size_mismatch(Py_ssize_t itemsize, const ElementType &type) noexcept;

// A new owner over `exporter` holding its buffer (strided, with format;
// writable unless `request` says read-only; with `request.rows` a
// C-contiguous buffer of two dimensions is taken as one flat run of its
// rows), with all checks of a new view done; the format check is skipped
// when `check` is false (copies whose format the source already passed).
// `shape`, when given, receives the buffer's own shape.  Acquisition count
// 0.  New reference, or null with an exception set.
View *owner_over(PyObject *exporter, const ElementType &type, bool check, ViewRequest request,
                 ViewShape *shape) noexcept;

// A new view object presenting `view` (a live view).  It takes its own
// acquisition, or with `consume` takes over the caller's and empties `view`
// (only on success).  New reference, or null with an exception set.
View *present(SliceView &view, const ElementType &type, bool consume) noexcept;

// Everything `owner` (of this module's type) presents, as a lent view: no
// acquisition is taken.
SliceView describe(View *owner) noexcept;

// One more acquisition of `owner`, of this module's type, as a SliceView of
// everything it presents.  Needs the GIL.
SliceView acquire(View *owner) noexcept;

// The first acquisition of a new owner, with no count yet, taking over the
// reference the caller holds (new reference in, acquisition out).
SliceView adopt(View *owner) noexcept;

// An owner's lock, from the pool of locks that destroyed owners left (or new
// when it is empty; null with MemoryError when none can be made), and back
// to it.  GIL held for both.
PyThread_type_lock take_lock() noexcept;
void give_lock(PyThread_type_lock lock) noexcept;

// A new contiguous array of the internal array type.  Extents must be above
// 0 unless `allow_empty` (internal copies of empty views).  New reference, or
// null with an exception set.
PyObject *new_array(const Py_ssize_t *shape, int ndim, Py_ssize_t itemsize, const char *format,
                    bool allow_empty) noexcept;
char *array_data(PyObject *array) noexcept;

// Make a new array (which nobody else has seen) the owner of its own views
// and return the view of all of it, carrying the one acquisition that takes
// over the caller's reference.  On failure (no lock) the array goes and the
// empty view comes back with MemoryError set.
SliceView array_owning_view(PyObject *array) noexcept;

// The description of a one-dimensional result array of this module's runtime
// or of another module's copy, read in place (no export is taken: the caller
// keeps the array alive); false for any other object.
bool describe_array(PyObject *object, Py_buffer *out) noexcept;

}  // namespace tarnik::views
