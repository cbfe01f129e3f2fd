// View: the owner behind live SliceViews and the view object handed to Python.
//
// Who holds what:
//  - `base` is a strong reference to the first exporter, shown as `v.base`.
//  - `acquired` is a buffer this object obtained itself and releases when it
//    is destroyed: the exporter's (an owner made by view_from_object) or a
//    foreign owner's (a view object presenting another module's view, whose
//    format text must stay valid).
//  - `presented` holds one acquisition of the owner of the view presented
//    (view_to_object, slices, T); it is released when this object goes.
//  - The acquisition count of this object itself counts the SliceViews made
//    of it; while it is above 0 they share one reference to it.
//  - Buffer exports of this object hold a reference to it and are counted in
//    `exports`; a GC clear leaves an exported object alone.
//
// Garbage collection works as for memoryview: a view object visits what it
// holds, so cycles through view objects (an array that keeps a view of
// itself) are collected.  The acquisitions of an owner share one reference,
// which no single holder may claim, so:
//  - a view object presenting an owner that is a view object (of this
//    module's runtime or of another module's copy, which shares the layout)
//    also holds a strong reference to it (`holds_presented`), and visits that;
//  - the owner counts those holders (`collectable_acquisitions`).  When they
//    hold all its acquisitions, every holder is visible to the collector and
//    the shared reference is one the owner's holders make to it: the owner
//    visits itself for it.  While native code holds an acquisition, the
//    shared reference is external and keeps the owner alive.
// A GC clear also leaves an owner with acquisitions alone: its holders go
// first, and with them its acquisitions.  A result array that owns its views
// refers to nothing and stays out of collection, so its acquisition is all a
// presenting object needs; any other owner is held through its buffer export
// (`acquired`), which is visited.
#include "view_internals.hpp"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

namespace tarnik::views {
namespace {

constexpr int owner_flags = PyBUF_STRIDES | PyBUF_FORMAT | PyBUF_WRITABLE;

// ---- creation -----------------------------------------------------------------------------

View *allocate() noexcept
{
    View *self = PyObject_GC_New(View, &view_type);
    if (self == nullptr)
        return nullptr;
    // Everything after the object header starts empty, so deallocation copes
    // with an object that failed half way through its creation.
    std::memset(reinterpret_cast<char *>(self) + sizeof(PyObject), 0, sizeof(View) - sizeof(PyObject));
    self->head.check = SLICE_VIEW_OWNER_CHECK;
    return self;
}

// Locks of destroyed owners, reused by new ones: allocating a lock costs a
// system allocation and initialisation, and small kernel calls make and drop
// owners at a high rate.  Owners are made and destroyed with the GIL held,
// which guards the pool; a lock is free (nobody holds it) when its owner goes.
struct LockPool {
    static constexpr int capacity = 64;
    PyThread_type_lock locks[capacity];
    int count = 0;
} lock_pool;

}  // namespace

PyThread_type_lock take_lock() noexcept
{
    if (lock_pool.count > 0)
        return lock_pool.locks[--lock_pool.count];
    PyThread_type_lock lock = PyThread_allocate_lock();
    if (lock == nullptr)
        PyErr_NoMemory();
    return lock;
}

void give_lock(PyThread_type_lock lock) noexcept
{
    if (lock_pool.count < LockPool::capacity)
        lock_pool.locks[lock_pool.count++] = lock;
    else
        PyThread_free_lock(lock);
}

namespace {

int allocate_lock(View *self) noexcept
{
    self->head.acquisition_lock = take_lock();
    return self->head.acquisition_lock != nullptr ? 0 : -1;
}

// The `base` of an object that exports a view: a view object of another
// module's runtime passes on its own base, so `base` stays the first exporter
// across modules.
PyObject *base_of(PyObject *exporter) noexcept
{
    if (const View *view = view_layout(exporter)) {
        PyObject *base = view->base;
        return Py_NewRef(base != nullptr ? base : Py_None);
    }
    return Py_NewRef(exporter);
}

}  // namespace

const View *view_layout(PyObject *object) noexcept
{
    return is_view(object) || is_foreign_view(object) ? reinterpret_cast<const View *>(object) : nullptr;
}

namespace {

// The layout of an owner whose count of collectable holders a presenting
// object changes (under the GIL), or null when it is no view object.
View *counted_layout(PyObject *owner) noexcept
{
    return const_cast<View *>(view_layout(owner));
}

}  // namespace

bool is_view_type_of_any_copy(PyTypeObject *type) noexcept
{
    return type == &view_type ||
           (type->tp_basicsize == view_type.tp_basicsize && std::strcmp(type->tp_name, view_type.tp_name) == 0);
}

bool is_foreign_view(PyObject *object) noexcept
{
    PyTypeObject *type = Py_TYPE(object);
    return type != &view_type && is_view_type_of_any_copy(type);
}

View *owner_over(PyObject *exporter, const ElementType &type, bool check, ViewRequest request,
                 ViewShape *shape) noexcept
{
    View *self = allocate();
    if (self == nullptr)
        return nullptr;
    Ref guard = Ref::steal(reinterpret_cast<PyObject *>(self));
    // A read-only exporter refuses a writable request; its exception passes
    // on.  Rows are asked for C-contiguous, so that they lie one after another
    // and one flat view describes them all.
    int flags = request.read_only ? owner_flags & ~PyBUF_WRITABLE : owner_flags;
    if (PyObject_GetBuffer(exporter, &self->acquired, request.rows ? flags | PyBUF_C_CONTIGUOUS : flags) < 0)
        return nullptr;
    if (allocate_lock(self) < 0)
        return nullptr;
    const Py_buffer &buffer = self->acquired;
    Py_ssize_t extent = buffer.shape != nullptr ? buffer.shape[0] : buffer.len / buffer.itemsize;
    Py_ssize_t stride = buffer.strides != nullptr ? buffer.strides[0] : buffer.itemsize;
    Py_buffer flat = buffer;
    if (request.rows && buffer.ndim == 2) {
        // The rows as one run of elements; checked as that run.
        extent = buffer.itemsize > 0 ? buffer.len / buffer.itemsize : 0;
        stride = buffer.itemsize;
        flat.ndim = 1;
        flat.shape = &extent;
        flat.strides = &stride;
        flat.suboffsets = nullptr;
    }
    if (check_buffer(flat, type, check) < 0)
        return nullptr;
    if (shape != nullptr) {
        shape->ndim = buffer.ndim;
        shape->extents[0] = buffer.shape != nullptr ? buffer.shape[0] : extent;
        shape->extents[1] = buffer.ndim == 2 ? buffer.shape[1] : 0;
    }
    self->view = buffer;
    self->view.obj = nullptr;  // a description, not an export
    self->view.ndim = 1;
    self->shape[0] = extent;
    self->strides[0] = stride;
    self->suboffsets[0] = buffer.ndim == 1 && buffer.suboffsets != nullptr ? buffer.suboffsets[0] : -1;
    self->view.shape = self->shape;
    self->view.strides = self->strides;
    self->view.suboffsets = self->suboffsets[0] >= 0 ? self->suboffsets : nullptr;
    self->flags = flags;
    self->type = &type;
    self->conversions = conversions_for(type);
    self->base = base_of(exporter);
    if (self->base == nullptr)
        return nullptr;
    PyObject_GC_Track(self);
    return reinterpret_cast<View *>(guard.release());
}

View *present(SliceView &view, const ElementType &type, bool consume) noexcept
{
    const Conversions *conversions = conversions_for(type);
    if (conversions == nullptr) {
        PyErr_Format(PyExc_TypeError, "elements of '%s' have no Python form", type.name);
        return nullptr;
    }
    if (view.shape[0] < 0) {
        PyErr_Format(PyExc_SystemError, "view_to_object() was given a view of extent %" PRId64, view.shape[0]);
        return nullptr;
    }
    // A view assembled around another object would have its lock and count
    // read from that object's memory: stop before anything touches them.
    slice_view_check_owner_("view_to_object", view.owner);
    if (too_long("View", view.shape[0]) < 0)
        return nullptr;
    View *self = allocate();
    if (self == nullptr)
        return nullptr;
    Ref guard = Ref::steal(reinterpret_cast<PyObject *>(self));
    if (allocate_lock(self) < 0)
        return nullptr;
    PyObject *owner = view.owner;
    const Py_buffer *source;
    int writable;
    Py_buffer array;
    if (const View *own = view_layout(owner)) {
        // An owner of this module's runtime or of another module's copy of
        // it (same source, same layout): its description is read in place,
        // and the acquisition taken below keeps its format text alive.
        source = &own->view;
        writable = own->flags & PyBUF_WRITABLE;
    } else if (describe_array(owner, &array)) {
        // A result array that owns its views (a kernel's result), likewise.
        source = &array;
        writable = PyBUF_WRITABLE;
    } else {
        // Any other owner: its description comes through the buffer protocol,
        // and the export is kept so that its format stays valid.
        if (PyObject_GetBuffer(owner, &self->acquired, PyBUF_STRIDES | PyBUF_FORMAT) < 0)
            return nullptr;
        source = &self->acquired;
        writable = self->acquired.readonly ? 0 : PyBUF_WRITABLE;
    }
    // The element conversions read and write type.size bytes per element.
    if (source->itemsize != Py_ssize_t(type.size)) {
        item_size_mismatch(source->itemsize, type);
        return nullptr;
    }
    self->base = base_of(owner);
    if (self->base == nullptr)
        return nullptr;
    self->view = *source;
    self->view.obj = nullptr;
    self->view.buf = view.data;
    self->view.ndim = 1;
    self->view.len = Py_ssize_t(view.shape[0]) * source->itemsize;
    self->shape[0] = Py_ssize_t(view.shape[0]);
    self->strides[0] = Py_ssize_t(view.strides[0]);
    self->suboffsets[0] = Py_ssize_t(view.suboffsets[0]);
    self->view.shape = self->shape;
    self->view.strides = self->strides;
    self->view.suboffsets = self->suboffsets[0] >= 0 ? self->suboffsets : nullptr;
    self->flags = PyBUF_STRIDES | PyBUF_FORMAT | writable;
    self->type = &type;
    self->conversions = conversions;
    self->presented = view.owner;
    if (consume) {
        view.owner = nullptr;  // the caller's acquisition is now this object's
        view.data = nullptr;
    } else {
        view_retain(view);
    }
    if (View *own = counted_layout(owner)) {
        // After the acquisition, so an owner never counts more collectable
        // holders than acquisitions.  Owners of another module's copy of the
        // runtime share the layout, and with it this count.
        ++own->collectable_acquisitions;
        self->holds_presented = true;
        Py_INCREF(owner);
    }
    PyObject_GC_Track(self);
    return reinterpret_cast<View *>(guard.release());
}

SliceView describe(View *owner) noexcept
{
    SliceView view = slice_view_empty();
    view.owner = reinterpret_cast<PyObject *>(owner);
    view.data = static_cast<char *>(owner->view.buf);
    view.shape[0] = owner->shape[0];
    view.strides[0] = owner->strides[0];
    view.suboffsets[0] = owner->suboffsets[0];
    return view;
}

SliceView acquire(View *owner) noexcept
{
    SliceView view = describe(owner);
    view_retain(view);
    return view;
}

SliceView adopt(View *owner) noexcept
{
    // Nobody else can see the owner yet: no lock is needed, and its creation
    // reference becomes the views' one reference.
    owner->head.acquisition_count = 1;
    return describe(owner);
}

namespace {

// ---- destruction and garbage collection ------------------------------------------------------

// Drop everything this object holds and leave it presenting nothing, so that
// whatever still reaches it after a GC clear reads no freed memory.
void release_all(View *self) noexcept
{
    if (self->presented != nullptr) {
        PyObject *owner = std::exchange(self->presented, nullptr);
        bool held_strongly = std::exchange(self->holds_presented, false);
        if (held_strongly)
            --counted_layout(owner)->collectable_acquisitions;  // before the acquisition goes
        SliceView held;  // only the owner is read
        held.owner = owner;
        held.data = nullptr;
        view_release_holding_gil(&held);
        if (held_strongly)
            Py_DECREF(owner);
    }
    if (self->acquired.obj != nullptr)
        PyBuffer_Release(&self->acquired);
    self->view.buf = nullptr;
    self->view.len = 0;
    self->shape[0] = 0;
    self->view.suboffsets = nullptr;
}

// View objects made of view objects (slices of slices, views taken back and
// handed out again) form chains that go when their last member goes; the
// trashcan keeps that from recursing once per link on the C stack.
void view_dealloc(PyObject *object) noexcept
{
    View *self = reinterpret_cast<View *>(object);
    PyObject_GC_UnTrack(object);
    Py_TRASHCAN_BEGIN(object, view_dealloc)
    if (self->head.acquisition_count != 0) {
        char message[96];
        std::snprintf(message, sizeof message, "view owner destroyed with acquisition count %d",
                      int(self->head.acquisition_count));
        Py_FatalError(message);
    }
    if (self->weakrefs != nullptr)
        PyObject_ClearWeakRefs(object);
    release_all(self);
    Py_CLEAR(self->base);
    if (self->head.acquisition_lock != nullptr)
        give_lock(self->head.acquisition_lock);
    PyObject_GC_Del(object);
    Py_TRASHCAN_END
}

int32_t acquisitions(View *self) noexcept
{
    PyThread_acquire_lock(self->head.acquisition_lock, WAIT_LOCK);
    int32_t count = self->head.acquisition_count;
    PyThread_release_lock(self->head.acquisition_lock);
    return count;
}

// See the top of the file for what is visited and why.
int view_traverse(PyObject *object, visitproc visit, void *arg) noexcept
{
    View *self = reinterpret_cast<View *>(object);
    Py_VISIT(self->base);
    Py_VISIT(self->acquired.obj);
    if (self->holds_presented)
        Py_VISIT(self->presented);
    if (self->collectable_acquisitions > 0 && acquisitions(self) == self->collectable_acquisitions)
        Py_VISIT(object);  // the shared reference of its acquisitions
    return 0;
}

int view_clear(PyObject *object) noexcept
{
    View *self = reinterpret_cast<View *>(object);
    if (self->exports > 0 || (self->head.acquisition_lock != nullptr && acquisitions(self) > 0))
        return 0;  // an export or a view still points into the memory: keep it alive
    release_all(self);
    Py_CLEAR(self->base);
    return 0;
}

// ---- buffer export ------------------------------------------------------------------------

int view_getbuffer(PyObject *object, Py_buffer *out, int flags) noexcept
{
    View *self = reinterpret_cast<View *>(object);
    const char *refusal = nullptr;
    bool is_contiguous = contiguous(self);
    if ((flags & PyBUF_WRITABLE) && self->view.readonly)
        refusal = "underlying buffer is not writable";
    else if ((flags & PyBUF_INDIRECT) != PyBUF_INDIRECT && self->view.suboffsets != nullptr)
        refusal = "underlying buffer requires suboffsets";
    else if ((flags & PyBUF_C_CONTIGUOUS) == PyBUF_C_CONTIGUOUS && !is_contiguous)
        refusal = "underlying buffer is not C-contiguous";
    else if ((flags & PyBUF_F_CONTIGUOUS) == PyBUF_F_CONTIGUOUS && !is_contiguous)
        refusal = "underlying buffer is not Fortran contiguous";
    else if ((flags & PyBUF_ANY_CONTIGUOUS) == PyBUF_ANY_CONTIGUOUS && !is_contiguous)
        refusal = "underlying buffer is not contiguous";
    else if (!(flags & PyBUF_STRIDES) && !is_contiguous)
        refusal = "underlying buffer is not C-contiguous";
    if (refusal != nullptr) {
        PyErr_SetString(PyExc_BufferError, refusal);
        out->obj = nullptr;
        return -1;
    }
    *out = self->view;
    out->obj = Py_NewRef(object);
    out->format = (flags & PyBUF_FORMAT) ? self->view.format : nullptr;
    out->shape = (flags & PyBUF_ND) ? self->shape : nullptr;
    out->strides = (flags & PyBUF_STRIDES) ? self->strides : nullptr;
    out->suboffsets = (flags & PyBUF_INDIRECT) == PyBUF_INDIRECT ? self->view.suboffsets : nullptr;
    out->internal = nullptr;
    ++self->exports;
    return 0;
}

void view_releasebuffer(PyObject *object, Py_buffer *) noexcept
{
    --reinterpret_cast<View *>(object)->exports;
}

PyBufferProcs view_as_buffer = {&view_getbuffer, &view_releasebuffer};

// ---- element access -----------------------------------------------------------------------

Py_ssize_t view_length(PyObject *object) noexcept
{
    return reinterpret_cast<View *>(object)->shape[0];
}

// Address of element `index` (negative counts from the end), or null with
// IndexError set.
char *element_address(View *self, Py_ssize_t index) noexcept
{
    Py_ssize_t extent = self->shape[0];
    if (index < 0)
        index += extent;
    if (index < 0 || index >= extent) {
        PyErr_Format(PyExc_IndexError, "Out of bounds on buffer access (axis %d)", 0);
        return nullptr;
    }
    if (self->conversions == nullptr) {
        PyErr_Format(PyExc_TypeError, "elements of '%s' have no Python form", self->type->name);
        return nullptr;
    }
    return static_cast<char *>(self->view.buf) + index * self->strides[0];
}

PyObject *view_item(PyObject *object, Py_ssize_t index) noexcept
{
    View *self = reinterpret_cast<View *>(object);
    char *item = element_address(self, index);
    return item != nullptr ? self->conversions->get(item) : nullptr;
}

// The index a key names, for integer keys and one-element tuples of them.
// Returns 1 and sets *index, 0 when the key is no index, -1 on failure.
int key_index(PyObject *key, Py_ssize_t *index) noexcept
{
    if (PyTuple_Check(key) && PyTuple_GET_SIZE(key) == 1 && PyIndex_Check(PyTuple_GET_ITEM(key, 0)))
        key = PyTuple_GET_ITEM(key, 0);
    else if (!PyIndex_Check(key))
        return 0;
    *index = PyNumber_AsSsize_t(key, PyExc_IndexError);
    return *index == -1 && PyErr_Occurred() ? -1 : 1;
}

// Keys that are neither an index nor a slice, with the built-in memoryview's
// exception types.
void refuse_key(PyObject *key, bool assigning) noexcept
{
    if (PyTuple_Check(key)) {
        Py_ssize_t n = PyTuple_GET_SIZE(key), indices = 0, slices = 0;
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject *item = PyTuple_GET_ITEM(key, i);
            indices += PyIndex_Check(item) ? 1 : 0;
            slices += PySlice_Check(item) ? 1 : 0;
        }
        if (indices == n) {
            if (n == 0)
                PyErr_SetString(PyExc_NotImplementedError, "sub-views are not implemented");
            else
                PyErr_Format(PyExc_TypeError, "cannot index 1-dimension view with %zd-element tuple", n);
            return;
        }
        if (slices == n) {
            PyErr_SetString(PyExc_NotImplementedError, assigning
                                                           ? "slice assignments are restricted to one dimension"
                                                           : "multi-dimensional slicing is not implemented");
            return;
        }
    }
    PyErr_SetString(PyExc_TypeError, "invalid slice key");
}

// The part of `self` a slice selects, as a view whose owner is `self` (lent:
// no acquisition is taken).
int slice_of(View *self, PyObject *slice, SliceView *out) noexcept
{
    Py_ssize_t start, stop, step;
    if (PySlice_Unpack(slice, &start, &stop, &step) < 0)
        return -1;
    Py_ssize_t n = PySlice_AdjustIndices(self->shape[0], &start, &stop, step);
    Py_ssize_t stride = self->strides[0], scaled;
    // With at most one element the stride is never followed; a step so large
    // that it overflows only happens then.
    if (__builtin_mul_overflow(stride, step, &scaled))
        scaled = stride;
    *out = slice_view_empty();
    out->owner = reinterpret_cast<PyObject *>(self);
    out->data = static_cast<char *>(self->view.buf) + (n > 0 ? start * stride : 0);
    out->shape[0] = n;
    out->strides[0] = scaled;
    out->suboffsets[0] = -1;
    return 0;
}

PyObject *view_subscript(PyObject *object, PyObject *key) noexcept
{
    View *self = reinterpret_cast<View *>(object);
    Py_ssize_t index;
    int is_index = key_index(key, &index);
    if (is_index > 0) {
        PyObject *value = view_item(object, index);
        if (value != nullptr)
            return value;
    } else if (is_index == 0 && PySlice_Check(key)) {
        SliceView part;
        if (slice_of(self, key, &part) == 0) {
            PyObject *result = reinterpret_cast<PyObject *>(present(part, *self->type, false));
            if (result != nullptr)
                return result;
        }
    } else if (is_index == 0) {
        refuse_key(key, false);
    }
    TARNIK_TRACEBACK("tarnik.interop.View.__getitem__");
    return nullptr;
}

// Copy a buffer of the same structure into a part of this view.  Source and
// destination may overlap, so the elements pass through a temporary block.
int assign_slice(View *self, PyObject *key, PyObject *value) noexcept
{
    SliceView part;
    if (slice_of(self, key, &part) < 0)
        return -1;
    Py_buffer source;
    if (PyObject_GetBuffer(value, &source, PyBUF_RECORDS_RO) < 0)
        return -1;
    Py_ssize_t n = Py_ssize_t(part.shape[0]), size = self->view.itemsize;
    // Some exporters (ctypes) leave out shape and strides of contiguous memory.
    Py_ssize_t extent = source.shape != nullptr ? source.shape[0] : size > 0 ? source.len / size : 0;
    Py_ssize_t step = source.strides != nullptr ? source.strides[0] : source.itemsize;
    int result = -1;
    if (source.ndim != 1 || extent != n || source.itemsize != size ||
        !same_element_format(source.format, self->view.format)) {
        PyErr_SetString(PyExc_ValueError, "view assignment: lvalue and rvalue have different structures");
    } else if (char *block = static_cast<char *>(PyMem_Malloc(std::size_t(n * size) + 1)); block == nullptr) {
        PyErr_NoMemory();
    } else {
        for (Py_ssize_t i = 0; i < n; ++i)
            std::memcpy(block + i * size, static_cast<char *>(source.buf) + i * step, std::size_t(size));
        for (Py_ssize_t i = 0; i < n; ++i)
            std::memcpy(part.data + i * part.strides[0], block + i * size, std::size_t(size));
        PyMem_Free(block);
        result = 0;
    }
    PyBuffer_Release(&source);
    return result;
}

int view_ass_subscript(PyObject *object, PyObject *key, PyObject *value) noexcept
{
    View *self = reinterpret_cast<View *>(object);
    int result = -1;
    Py_ssize_t index;
    if (value == nullptr) {
        PyErr_SetString(PyExc_TypeError, "cannot delete memory");
    } else if (self->view.readonly) {
        PyErr_SetString(PyExc_TypeError, "cannot modify read-only memory");
    } else if (int is_index = key_index(key, &index); is_index > 0) {
        if (char *item = element_address(self, index))
            result = self->conversions->set(item, value);
    } else if (is_index == 0 && PySlice_Check(key)) {
        result = assign_slice(self, key, value);
    } else if (is_index == 0) {
        refuse_key(key, true);
    }
    if (result < 0)
        TARNIK_TRACEBACK("tarnik.interop.View.__setitem__");
    return result;
}

PySequenceMethods view_as_sequence = {
    &view_length, nullptr, nullptr, &view_item, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

PyMappingMethods view_as_mapping = {&view_length, &view_subscript, &view_ass_subscript};

// ---- attributes ---------------------------------------------------------------------------

PyObject *get_base(PyObject *object, void *) noexcept
{
    PyObject *base = reinterpret_cast<View *>(object)->base;
    return Py_NewRef(base != nullptr ? base : Py_None);
}

PyObject *get_shape(PyObject *object, void *) noexcept
{
    return Py_BuildValue("(n)", reinterpret_cast<View *>(object)->shape[0]);
}

PyObject *get_strides(PyObject *object, void *) noexcept
{
    return Py_BuildValue("(n)", reinterpret_cast<View *>(object)->strides[0]);
}

PyObject *get_suboffsets(PyObject *object, void *) noexcept
{
    View *self = reinterpret_cast<View *>(object);
    return Py_BuildValue("(n)", self->view.suboffsets != nullptr ? self->suboffsets[0] : Py_ssize_t(-1));
}

PyObject *get_ndim(PyObject *, void *) noexcept { return PyLong_FromLong(1); }

PyObject *get_itemsize(PyObject *object, void *) noexcept
{
    return PyLong_FromSsize_t(reinterpret_cast<View *>(object)->view.itemsize);
}

PyObject *get_nbytes(PyObject *object, void *) noexcept
{
    View *self = reinterpret_cast<View *>(object);
    return PyLong_FromSsize_t(self->view.itemsize * self->shape[0]);
}

PyObject *get_size(PyObject *object, void *) noexcept
{
    return PyLong_FromSsize_t(reinterpret_cast<View *>(object)->shape[0]);
}

// One dimension transposed is itself: an equal view over the same memory.
PyObject *get_transposed(PyObject *object, void *) noexcept
{
    View *self = reinterpret_cast<View *>(object);
    SliceView whole = describe(self);
    return reinterpret_cast<PyObject *>(present(whole, *self->type, false));
}

PyGetSetDef view_getset[] = {
    {"base", &get_base, nullptr, "The object whose buffer was first acquired.", nullptr},
    {"shape", &get_shape, nullptr, "The extent, as a one-element tuple.", nullptr},
    {"strides", &get_strides, nullptr, "The byte stride (any sign), as a one-element tuple.", nullptr},
    {"suboffsets", &get_suboffsets, nullptr, "(-1,): the view is direct.", nullptr},
    {"ndim", &get_ndim, nullptr, "1: every view has one dimension.", nullptr},
    {"itemsize", &get_itemsize, nullptr, "Bytes per element.", nullptr},
    {"nbytes", &get_nbytes, nullptr, "itemsize times the extent.", nullptr},
    {"size", &get_size, nullptr, "The number of elements.", nullptr},
    {"T", &get_transposed, nullptr, "The view itself transposed: for one dimension, an equal view.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- methods ------------------------------------------------------------------------------

// A contiguous copy in a new array of the same format; in one dimension
// row-major and column-major order are the same.  An empty view copies to an
// empty view.
PyObject *copy_of(View *self) noexcept
{
    Py_ssize_t n = self->shape[0], size = self->view.itemsize;
    Ref array = Ref::steal(new_array(&n, 1, size, self->view.format != nullptr ? self->view.format : "B", true));
    if (!array)
        return nullptr;
    char *to = array_data(array.get());
    const char *from = static_cast<const char *>(self->view.buf);
    for (Py_ssize_t i = 0; i < n; ++i)
        std::memcpy(to + i * size, from + i * self->strides[0], std::size_t(size));
    // The owner over the new array is itself the view object of the copy.
    return reinterpret_cast<PyObject *>(owner_over(array.get(), *self->type, false, ViewRequest{}, nullptr));
}

PyObject *view_copy(PyObject *object, PyObject *) noexcept
{
    PyObject *result = copy_of(reinterpret_cast<View *>(object));
    if (result == nullptr)
        TARNIK_TRACEBACK("tarnik.interop.View.copy");
    return result;
}

PyObject *view_copy_fortran(PyObject *object, PyObject *) noexcept
{
    PyObject *result = copy_of(reinterpret_cast<View *>(object));
    if (result == nullptr)
        TARNIK_TRACEBACK("tarnik.interop.View.copy_fortran");
    return result;
}

PyObject *view_is_contiguous(PyObject *object, PyObject *) noexcept
{
    return PyBool_FromLong(contiguous(reinterpret_cast<View *>(object)));
}

using ViewPickling = RefusePickling<"tarnik.interop.View">;

#if PY_VERSION_HEX < 0x030C0000
// __buffer__ as 3.12 gives every exporter, so that the view is a
// collections.abc.Buffer on 3.11 too: a memoryview of the whole view, once
// an export with `flags` has been granted.
PyObject *view_buffer(PyObject *self, PyObject *flags_object) noexcept
{
    long flags = PyLong_AsLong(flags_object);
    if (flags == -1 && PyErr_Occurred())
        return nullptr;
    if (flags < INT_MIN || flags > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError, "buffer flags out of range");
        return nullptr;
    }
    Py_buffer buffer;
    if (PyObject_GetBuffer(self, &buffer, int(flags)) < 0)
        return nullptr;
    PyObject *memory = PyMemoryView_FromObject(self);
    PyBuffer_Release(&buffer);
    return memory;
}
#endif

PyMethodDef view_methods[] = {
    {"__class_getitem__", &Py_GenericAlias, METH_O | METH_CLASS,
     "__class_getitem__($cls, item, /)\n--\n\nView[float] and View[complex] in annotations."},
#if PY_VERSION_HEX < 0x030C0000
    {"__buffer__", &view_buffer, METH_O,
     "__buffer__($self, flags, /)\n--\n\nA memoryview of the view, if an export with flags is granted."},
#endif
    {"copy", &view_copy, METH_NOARGS,
     "copy($self, /)\n--\n\nA contiguous copy in row-major order, as a new view object."},
    {"copy_fortran", &view_copy_fortran, METH_NOARGS,
     "copy_fortran($self, /)\n--\n\nA contiguous copy in column-major order, as a new view object."},
    {"is_c_contig", &view_is_contiguous, METH_NOARGS,
     "is_c_contig($self, /)\n--\n\nIs the view contiguous in row-major order?"},
    {"is_f_contig", &view_is_contiguous, METH_NOARGS,
     "is_f_contig($self, /)\n--\n\nIs the view contiguous in column-major order?"},
    ViewPickling::reduce_row("__reduce__($self, /)\n--\n\nRefuse pickling: always raises TypeError (a view shares\n"
                             "memory that a pickle cannot carry)."),
    ViewPickling::setstate_row,
    {nullptr, nullptr, 0, nullptr},
};

// ---- text forms ---------------------------------------------------------------------------

PyObject *base_name(View *self) noexcept
{
    PyObject *base = self->base != nullptr ? self->base : Py_None;
    return PyType_GetName(Py_TYPE(base));
}

PyObject *view_repr(PyObject *object) noexcept
{
    Ref name = Ref::steal(base_name(reinterpret_cast<View *>(object)));
    if (!name)
        return nullptr;
    char address[32];
    std::snprintf(address, sizeof address, "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(object));
    return PyUnicode_FromFormat("<MemoryView of %R at %s>", name.get(), address);
}

PyObject *view_str(PyObject *object) noexcept
{
    Ref name = Ref::steal(base_name(reinterpret_cast<View *>(object)));
    if (!name)
        return nullptr;
    return PyUnicode_FromFormat("<MemoryView of %R object>", name.get());
}

// ---- one class for isinstance --------------------------------------------------------------

// Each module's copy of the runtime has its own View type; to isinstance and
// issubclass they are one class, so that a view tarnik.vorl hands out is a
// tarnik.native.View.  The metaclass of every copy answers both checks.

// Is `type` one of the copies' view types, and `cls` as well?  Else the
// ordinary answer: `cls` may be a class made by calling the metaclass.
bool same_view_class(PyObject *cls, PyTypeObject *type) noexcept
{
    PyTypeObject *base = reinterpret_cast<PyTypeObject *>(cls);
    return (is_view_type_of_any_copy(base) && is_view_type_of_any_copy(type)) || PyType_IsSubtype(type, base);
}

PyObject *view_meta_instancecheck(PyObject *cls, PyObject *instance) noexcept
{
    return PyBool_FromLong(same_view_class(cls, Py_TYPE(instance)));
}

PyObject *view_meta_subclasscheck(PyObject *cls, PyObject *subclass) noexcept
{
    if (!PyType_Check(subclass)) {
        PyErr_SetString(PyExc_TypeError, "issubclass() arg 1 must be a class");
        return nullptr;
    }
    return PyBool_FromLong(same_view_class(cls, reinterpret_cast<PyTypeObject *>(subclass)));
}

PyMethodDef view_meta_methods[] = {
    {"__instancecheck__", &view_meta_instancecheck, METH_O,
     "__instancecheck__($cls, instance, /)\n--\n\nIs instance a view object of any tarnik module?"},
    {"__subclasscheck__", &view_meta_subclasscheck, METH_O,
     "__subclasscheck__($cls, subclass, /)\n--\n\nIs subclass the view type of any tarnik module?"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// ---- the type -----------------------------------------------------------------------------

PyTypeObject view_meta_type{};
PyTypeObject view_type{};

void prepare_view_meta_type() noexcept
{
    // Classes are made as by type(): a class statement naming View as a base
    // is refused there, since View is no base type.
    view_meta_type = static_type("tarnik.interop.ViewType", 0, Py_TPFLAGS_DEFAULT, &PyType_Type);
    view_meta_type.tp_doc = "The metaclass of the view types: one class for isinstance and issubclass.";
    view_meta_type.tp_methods = view_meta_methods;
}

void prepare_view_type() noexcept
{
    view_type = static_type("tarnik.interop.View", sizeof(View), Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC);
    Py_SET_TYPE(reinterpret_cast<PyObject *>(&view_type), &view_meta_type);
    view_type.tp_dealloc = &view_dealloc;
    view_type.tp_repr = &view_repr;
    view_type.tp_as_sequence = &view_as_sequence;
    view_type.tp_as_mapping = &view_as_mapping;
    view_type.tp_str = &view_str;
    view_type.tp_as_buffer = &view_as_buffer;
    view_type.tp_doc = "A one-dimensional strided view of memory owned by another object.";
    view_type.tp_traverse = &view_traverse;
    view_type.tp_clear = &view_clear;
    view_type.tp_weaklistoffset = offsetof(View, weakrefs);
    view_type.tp_methods = view_methods;
    view_type.tp_getset = view_getset;
}

PyTypeObject *view_object_type() noexcept
{
    return &view_type;
}

}  // namespace tarnik::views
