// ResultArray: the internal array type behind new_result_array and copies.
//
// One C-ordered block of memory (not initialised for the kernels, zeroed when
// Python constructs the array), with its extents, strides
// and format text in a second block ("shape bookkeeping").  The array owns
// both and frees them when it is destroyed; it never resizes, so exports need
// no counting.  It holds no references to other objects and so stays out of
// garbage collection.  Weak references let tests see when it is freed.
#include "view_internals.hpp"

#include <cstring>

namespace tarnik::views {
namespace {

struct ResultArray {
    PyObject_HEAD
    char *data;
    Py_ssize_t *shape;    // ndim extents, then ndim strides, then the format text
    const char *format;   // inside the shape block
    Py_ssize_t itemsize;
    Py_ssize_t len;
    int ndim;
    PyObject *weakrefs;
};

constexpr int max_dims = PyBUF_MAX_NDIM;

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
    if (too_large) {
        PyErr_SetString(PyExc_MemoryError, "unable to allocate array data.");
        return nullptr;
    }
    Ref object = Ref::steal(array_type.tp_alloc(&array_type, 0));  // zeroed
    if (!object)
        return nullptr;
    ResultArray *self = as_array(object.get());
    std::size_t format_size = std::strlen(format) + 1;
    self->shape = static_cast<Py_ssize_t *>(PyMem_Malloc(2 * ndim * sizeof(Py_ssize_t) + format_size));
    if (self->shape == nullptr) {
        PyErr_SetString(PyExc_MemoryError, "unable to allocate shape and strides.");
        return nullptr;
    }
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
    self->ndim = ndim;
    self->itemsize = itemsize;
    self->len = total;
    self->data = static_cast<char *>(PyMem_Malloc(std::size_t(total > 0 ? total : 1)));
    if (self->data == nullptr) {
        PyErr_SetString(PyExc_MemoryError, "unable to allocate array data.");
        return nullptr;
    }
    return object.release();
}

char *array_data(PyObject *array) noexcept { return as_array(array)->data; }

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
    if (self->weakrefs != nullptr)
        PyObject_ClearWeakRefs(object);
    PyMem_Free(self->data);
    PyMem_Free(self->shape);
    Py_TYPE(object)->tp_free(object);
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

PyObject *array_reduce(PyObject *, PyObject *) noexcept
{
    return refuse_pickling("tarnik.interop.ResultArray.__reduce__");
}

PyObject *array_setstate(PyObject *, PyObject *) noexcept
{
    return refuse_pickling("tarnik.interop.ResultArray.__setstate__");
}

PyMethodDef array_methods[] = {
    {"__reduce__", &array_reduce, METH_NOARGS,
     "__reduce__($self, /)\n--\n\nRefuse pickling: always raises TypeError."},
    {"__setstate__", &array_setstate, METH_O,
     "__setstate__($self, state, /)\n--\n\nRefuse unpickling: always raises TypeError."},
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
