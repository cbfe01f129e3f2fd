// ResultArray: the internal array type behind new_result_array and copies.
//
// One allocation holds everything: the object, its extents, strides and
// format text, and the C-ordered element memory, which starts on a 64-byte
// boundary (full vector lines for the kernels' stores; 2 MiB for data of
// 4 MiB and more, advised into huge pages) and is not
// initialised for the kernels (zeroed when Python constructs the array).
// The array owns the block and frees it when it is destroyed;
// it never resizes, so exports need no counting.  It holds no references to
// other objects and so stays out of garbage collection.  Weak references let
// tests see when it is freed.
#include "view_internals.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <sys/mman.h>

namespace tarnik::views {
namespace {

// The head makes the array a view owner of its own when it is a kernel's
// result (new_result_array): the views of it count their acquisitions here,
// and no separate owner object is made.  Arrays made otherwise (from Python,
// for copies) are no owners until view_from_object makes one over them.
struct ResultArray {
    ViewOwnerHead head;   // check word and lock set only once the array owns its views
    char *data;           // inside the trailing bytes, 64-byte aligned
    Py_ssize_t *shape;    // ndim extents, then ndim strides, then the format text
    const char *format;   // inside the trailing bytes
    Py_ssize_t itemsize;
    Py_ssize_t len;
    Py_ssize_t trailing;  // bytes after the struct
    int ndim;
    PyObject *weakrefs;
};

constexpr int max_dims = PyBUF_MAX_NDIM;
constexpr std::size_t data_alignment = 64;

// Data of 4 MiB and more (NumPy's threshold) is advised into transparent
// huge pages: one fault and one clearing per 2 MiB instead of 512, which is
// most of the cost of a large result that is written once.  Such data
// starts on a 2 MiB boundary, so that every one of its pages can be huge;
// the padding before it is address space that is never touched.
constexpr std::size_t huge_threshold = std::size_t(1) << 22;
constexpr std::size_t huge_alignment = std::size_t(1) << 21;

void advise_huge_pages([[maybe_unused]] char *data, [[maybe_unused]] std::size_t size) noexcept
{
#ifdef MADV_HUGEPAGE
    // Advice only: where huge pages are off or unknown it fails, and the
    // data simply stays in small pages.
    (void)madvise(data, size, MADV_HUGEPAGE);
#endif
}

ResultArray *as_array(PyObject *object) noexcept { return reinterpret_cast<ResultArray *>(object); }

}  // namespace

PyObject *new_array(const Py_ssize_t *shape, int ndim, Py_ssize_t itemsize, const char *format,
                    bool allow_empty) noexcept
{
    if (ndim < 1 || ndim > max_dims) {
        PyErr_Format(PyExc_ValueError, "result arrays have 1 to %d dimensions", max_dims);
        return nullptr;
    }
    if (itemsize <= 0) {
        PyErr_SetString(PyExc_ValueError, "itemsize <= 0 for result array");
        return nullptr;
    }
    Py_ssize_t total = itemsize;
    bool too_large = false;
    for (int i = 0; i < ndim; ++i) {
        if (shape[i] < 0 || (shape[i] == 0 && !allow_empty)) {
            PyErr_Format(PyExc_ValueError, "Invalid shape in axis %d: %zd.", i, shape[i]);
            return nullptr;
        }
        too_large = too_large || __builtin_mul_overflow(total, shape[i], &total);
    }
    std::size_t format_size = std::strlen(format) + 1;
    std::size_t bookkeeping = 2 * std::size_t(ndim) * sizeof(Py_ssize_t) + format_size;
    std::size_t trailing = 0;
    bool huge = !too_large && std::size_t(total) >= huge_threshold;
    std::size_t alignment = huge ? huge_alignment : data_alignment;
    too_large = too_large ||
                __builtin_add_overflow(bookkeeping + alignment - 1, std::size_t(total), &trailing) ||
                trailing > std::size_t(PY_SSIZE_T_MAX) - sizeof(ResultArray);
    void *block = too_large ? nullptr : PyObject_Malloc(sizeof(ResultArray) + trailing);
    if (block == nullptr) {
        PyErr_SetString(PyExc_MemoryError, "unable to allocate array data.");
        return nullptr;
    }
    PyObject *object = PyObject_Init(static_cast<PyObject *>(block), &array_type);
    ResultArray *self = as_array(object);
    self->head.acquisition_lock = nullptr;
    self->head.acquisition_count = 0;
    self->head.check = 0;
    self->trailing = Py_ssize_t(trailing);
    self->shape = reinterpret_cast<Py_ssize_t *>(self + 1);
    Py_ssize_t *strides = self->shape + ndim;
    Py_ssize_t stride = itemsize;
    for (int i = ndim - 1; i >= 0; --i) {
        self->shape[i] = shape[i];
        strides[i] = stride;
        stride *= shape[i];
    }
    char *format_copy = reinterpret_cast<char *>(strides + ndim);
    std::memcpy(format_copy, format, format_size);
    self->format = format_copy;
    auto data_at = reinterpret_cast<std::uintptr_t>(format_copy + format_size);
    self->data = reinterpret_cast<char *>((data_at + alignment - 1) & ~std::uintptr_t(alignment - 1));
    if (huge)
        advise_huge_pages(self->data, std::size_t(total));
    self->ndim = ndim;
    self->itemsize = itemsize;
    self->len = total;
    self->weakrefs = nullptr;
    return object;
}

char *array_data(PyObject *array) noexcept { return as_array(array)->data; }

bool describe_array(PyObject *object, Py_buffer *out) noexcept
{
    // This module's array type, or another module's copy of it (same source,
    // same layout, same name).
    PyTypeObject *type = Py_TYPE(object);
    if (type != &array_type &&
        (type->tp_basicsize != array_type.tp_basicsize || std::strcmp(type->tp_name, array_type.tp_name) != 0))
        return false;
    const ResultArray *self = as_array(object);
    if (self->ndim != 1)
        return false;
    *out = Py_buffer{};
    out->buf = self->data;
    out->len = self->len;
    out->itemsize = self->itemsize;
    out->format = const_cast<char *>(self->format);
    out->ndim = 1;
    out->shape = self->shape;
    out->strides = self->shape + 1;
    return true;
}

SliceView array_owning_view(PyObject *array) noexcept
{
    // One record, built in place in the caller's (this runs on every call
    // of an allocating kernel): no temporary cleared and copied over.
    SliceView view = slice_view_empty();
    ResultArray *self = as_array(array);
    self->head.acquisition_lock = take_lock();
    if (self->head.acquisition_lock == nullptr) {
        Py_DECREF(array);
        return view;
    }
    self->head.check = SLICE_VIEW_OWNER_CHECK;
    // Nobody else can see the array yet: no lock for the first acquisition,
    // and the creation reference becomes the views' reference.
    self->head.acquisition_count = 1;
    view.owner = array;
    view.data = self->data;
    view.shape[0] = self->shape[0];
    view.strides[0] = self->itemsize;
    view.suboffsets[0] = -1;
    return view;
}

namespace {

// The buffer export hands the format to consumers that trust it (memoryview
// indexes by it), so it must describe one item of exactly `itemsize` bytes.
int check_item_format(const char *format, Py_ssize_t itemsize) noexcept
{
    std::size_t described = format_item_size(format);
    if (described == 0) {
        PyErr_Format(PyExc_ValueError, "ResultArray format '%s' does not describe one item", format);
        return -1;
    }
    if (Py_ssize_t(described) != itemsize) {
        PyErr_Format(PyExc_ValueError, "ResultArray format '%s' describes items of %zu bytes, not %zd", format,
                     described, itemsize);
        return -1;
    }
    return 0;
}

PyObject *array_new_from_python(PyTypeObject *, PyObject *args, PyObject *kwds) noexcept
{
    static const char *keywords[] = {"shape", "itemsize", "format", nullptr};
    PyObject *shape_tuple;
    Py_ssize_t itemsize;
    const char *format;
    PyObject *result = nullptr;
    if (PyArg_ParseTupleAndKeywords(args, kwds, "O!ns:ResultArray", const_cast<char **>(keywords), &PyTuple_Type,
                                    &shape_tuple, &itemsize, &format)) {
        Py_ssize_t ndim = PyTuple_GET_SIZE(shape_tuple);
        Py_ssize_t shape[max_dims];
        bool ok = true;
        for (Py_ssize_t i = 0; ok && i < ndim && i < max_dims; ++i) {
            shape[i] = PyNumber_AsSsize_t(PyTuple_GET_ITEM(shape_tuple, i), PyExc_OverflowError);
            ok = !(shape[i] == -1 && PyErr_Occurred());
        }
        // A bad itemsize is new_array's to name.
        if (ok && (itemsize <= 0 || check_item_format(format, itemsize) == 0))
            result = new_array(shape, ndim > max_dims ? max_dims + 1 : int(ndim), itemsize, format, false);
        // Python never sees uninitialised memory; the kernels' own result
        // arrays skip this, since they write every element before anyone reads.
        if (result != nullptr)
            std::memset(array_data(result), 0, std::size_t(as_array(result)->len));
    }
    if (result == nullptr)
        TARNIK_TRACEBACK("tarnik.interop.ResultArray.__new__");
    return result;
}

void array_dealloc(PyObject *object) noexcept
{
    ResultArray *self = as_array(object);
    if (self->head.check == SLICE_VIEW_OWNER_CHECK) {
        if (self->head.acquisition_count != 0) {
            char message[96];
            std::snprintf(message, sizeof message, "view owner destroyed with acquisition count %d",
                          int(self->head.acquisition_count));
            Py_FatalError(message);
        }
        give_lock(self->head.acquisition_lock);
    }
    if (self->weakrefs != nullptr)
        PyObject_ClearWeakRefs(object);
    PyObject_Free(object);
}

// The whole block, which sys.getsizeof reports.
PyObject *array_sizeof(PyObject *object, PyObject *) noexcept
{
    return PyLong_FromSsize_t(Py_TYPE(object)->tp_basicsize + as_array(object)->trailing);
}

int array_getbuffer(PyObject *object, Py_buffer *out, int flags) noexcept
{
    ResultArray *self = as_array(object);
    int spread = 0;  // dimensions of more than one element
    for (int i = 0; i < self->ndim; ++i)
        spread += self->shape[i] > 1 ? 1 : 0;
    if ((flags & PyBUF_F_CONTIGUOUS) == PyBUF_F_CONTIGUOUS && spread > 1) {
        PyErr_SetString(PyExc_BufferError, "result array is not Fortran contiguous");
        out->obj = nullptr;
        return -1;
    }
    out->buf = self->data;
    out->obj = Py_NewRef(object);
    out->len = self->len;
    out->itemsize = self->itemsize;
    out->readonly = 0;
    out->ndim = self->ndim;
    out->format = (flags & PyBUF_FORMAT) ? const_cast<char *>(self->format) : nullptr;
    out->shape = (flags & PyBUF_ND) ? self->shape : nullptr;
    out->strides = (flags & PyBUF_STRIDES) ? self->shape + self->ndim : nullptr;
    out->suboffsets = nullptr;
    out->internal = nullptr;
    return 0;
}

PyBufferProcs array_as_buffer = {&array_getbuffer, nullptr};

Py_ssize_t array_length(PyObject *object) noexcept { return as_array(object)->shape[0]; }

PySequenceMethods array_as_sequence = {
    &array_length, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

using ArrayPickling = RefusePickling<"tarnik.interop.ResultArray">;

PyMethodDef array_methods[] = {
    ArrayPickling::reduce_row("__reduce__($self, /)\n--\n\nRefuse pickling: always raises TypeError."),
    ArrayPickling::setstate_row,
    {"__sizeof__", &array_sizeof, METH_NOARGS,
     "__sizeof__($self, /)\n--\n\nSize of the array in memory, in bytes, its elements included."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject array_type{};

void prepare_array_type() noexcept
{
    array_type = static_type("tarnik.interop.ResultArray", sizeof(ResultArray), Py_TPFLAGS_DEFAULT);
    array_type.tp_dealloc = &array_dealloc;
    array_type.tp_as_sequence = &array_as_sequence;
    array_type.tp_as_buffer = &array_as_buffer;
    array_type.tp_doc = "ResultArray(shape, itemsize, format): a new zero-filled C-ordered array; format describes one item of itemsize bytes.";
    array_type.tp_weaklistoffset = offsetof(ResultArray, weakrefs);
    array_type.tp_methods = array_methods;
    array_type.tp_new = &array_new_from_python;
}

}  // namespace tarnik::views
