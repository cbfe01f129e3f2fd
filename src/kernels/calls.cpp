// Options, result arrays and the element-wise maps (see calls.hpp).
#include "calls.hpp"

#include <algorithm>
#include <thread>

namespace tarnik::kernels {

// Sets `rows` to true only for a 2-D x; a 1-D x runs as a whole whatever axis was accepted.
// Returns 0, or -1 with an exception set and `rows` untouched.
int parse_axis(PyObject *axis, bool rows_by_default, const Operand &x, const char *function, bool &rows) noexcept
{
    if (axis == nullptr) {
        rows = rows_by_default && x.ndim == 2;
        return 0;
    }
    if (axis == Py_None) {
        rows = false;
        return 0;
    }
    if (!PyLong_Check(axis)) {
        PyErr_Format(PyExc_TypeError, "%s(): axis must be None or an int, not %.200s", function,
                     Py_TYPE(axis)->tp_name);
        return -1;
    }
    long a = PyLong_AsLong(axis);
    // -1 is both a valid axis and PyLong_AsLong's failure value, so only a pending exception tells
    // them apart.
    if (a == -1 && PyErr_Occurred())
        return -1;
    // The last axis may be named from either end: -1 or 1 for a 2-D x, -1 or 0 for a 1-D x.
    if (a == -1 || a == x.ndim - 1) {
        rows = x.ndim == 2;
        return 0;
    }
    // These values do name an axis of a 2-D x, the first one, so the message says unsupported.
    // Others, such as axis=1 for a 1-D x, are out of bounds.
    if (x.ndim == 2 && (a == 0 || a == -2))
        PyErr_Format(PyExc_ValueError,
                     "%s(): axis=%ld is not supported: the kernels run along the last axis (axis=-1) or over "
                     "the whole array (axis=None)",
                     function, a);
    else
        PyErr_Format(PyExc_ValueError, "%s(): axis %ld is out of bounds for an array of %d dimension%s", function,
                     a, x.ndim, x.ndim == 1 ? "" : "s");
    return -1;
}

// Absent or None means one worker. On success `count` lies between 1 and 1024; on failure it stays
// 1 and an exception is set.
int parse_workers(PyObject *workers, const char *function, int &count) noexcept
{
    count = 1;
    if (workers == nullptr || workers == Py_None)
        return 0;
    long w = PyLong_AsLong(workers);
    if (w == -1 && PyErr_Occurred())
        return -1;
    if (w == 0) {
        PyErr_Format(PyExc_ValueError, "%s(): workers must not be 0", function);
        return -1;
    }
    if (w < 0) {
        // As scipy.fft: -1 is every CPU, -2 all but one, ...
        long cpus = std::max(1L, long(std::thread::hardware_concurrency()));
        // hardware_concurrency may return 0 when the number is unknown, hence the floor of 1
        // above. With 8 CPUs, -1 becomes 8 + 1 - 1 = 8 and -8 becomes 1, while -9 would give 0 and
        // is refused here.
        if (w < -cpus) {
            PyErr_Format(PyExc_ValueError, "%s(): workers value out of range; got %ld, must not be less than %ld",
                         function, w, -cpus);
            return -1;
        }
        w = cpus + 1 + w;
    }
    // The cap is applied while the value is still a long, so narrowing it to int cannot overflow.
    count = int(std::min(w, 1024L));
    return 0;
}

// Only a null `value` selects the fallback; None is converted like any other object and so raises
// TypeError. After a failure `out` holds -1.0, not the fallback.
int parse_double(PyObject *value, double fallback, const char *function, const char *name, double &out) noexcept
{
    out = fallback;
    if (value == nullptr)
        return 0;
    // Anything float() takes without parsing: ints, NumPy scalars, objects
    // with __float__ or __index__ (not strings).
    out = PyFloat_AsDouble(value);
    if (out == -1.0 && PyErr_Occurred()) {
        // Only a TypeError is reworded to name the parameter. Other exceptions, such as
        // OverflowError for a huge int or one raised by __float__, pass through unchanged.
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "%s(): %s must be a real number, not %.200s", function, name,
                         Py_TYPE(value)->tp_name);
        }
        return -1;
    }
    return 0;
}

PyObject *empty_error(const char *function) noexcept
{
    PyErr_Format(PyExc_ValueError, "%s() of an empty array (a row of no elements)", function);
    return nullptr;
}

PyObject *scalar_out_error(const char *function) noexcept
{
    PyErr_Format(PyExc_TypeError,
                 "%s(): out= takes the row results of a 2-D input with axis=-1; this result is a number",
                 function);
    return nullptr;
}

PyObject *wrap_result(SliceView &result, int npy, TarnikElementType type, int ndim, const int64_t *dims) noexcept
{
    // The address is read first because the next call hands the view's acquisition over to the
    // base object.
    char *data = result.data;
    PyObject *base = view_hand_back(&result, type);
    if (base == nullptr)
        return nullptr;
    npy_intp shape[2] = {npy_intp(dims[0]), ndim == 2 ? npy_intp(dims[1]) : 0};
    // With null strides NumPy lays the array out in C order over `data`. It does not own memory
    // passed in this way, so the base set below is what keeps the elements alive.
    PyObject *array = PyArray_New(&PyArray_Type, ndim, shape, npy, nullptr, data, 0, NPY_ARRAY_CARRAY, nullptr);
    if (array == nullptr) {
        // The array never came to hold `base`, so its reference is dropped here.
        Py_DECREF(base);
        return nullptr;
    }
    // Takes the reference to `base`, also when it fails.
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject *>(array), base) < 0) {
        Py_DECREF(array);
        return nullptr;
    }
    return array;
}

void copy_elements(const SliceView &to, const SliceView &from, int64_t n, int64_t size) noexcept
{
    if (n <= 0)
        return;
    // When both views are contiguous one memcpy moves everything. Otherwise elements are copied
    // singly by byte stride, which also handles negative strides.
    if (to.strides[0] == size && from.strides[0] == size) {
        std::memcpy(to.data, from.data, std::size_t(n * size));
        return;
    }
    for (int64_t i = 0; i < n; ++i)
        std::memcpy(to.data + i * to.strides[0], from.data + i * from.strides[0], std::size_t(size));
}

// Compares the byte ranges the views span, not their individual elements, so the answer can be a
// false yes. Two interleaved views with n = 4, size = 8 and stride 16, one starting 8 bytes later,
// span [0, 56) and [8, 64) and count as overlapping although they share no element.
bool overlap(const SliceView &a, const SliceView &b, int64_t n, int64_t size) noexcept
{
    if (n <= 0)
        return false;
    auto span = [n, size](const SliceView &v, char *&low, char *&high) {
        // With a negative stride the last element has the lowest address. For n = 4, size = 8 and
        // stride -8 the span runs from data - 24 to data + 8.
        char *last = v.data + (n - 1) * v.strides[0];
        low = std::min(v.data, last);
        high = std::max(v.data, last) + size;
    };
    char *a_low, *a_high, *b_low, *b_high;
    span(a, a_low, a_high);
    span(b, b_low, b_high);
    // The ranges are half-open, so views that merely touch do not overlap.
    return a_low < b_high && b_low < a_high;
}


PyObject *into_failed(const char *function, int status) noexcept
{
    switch (status) {
    case INTO_OVERLAP:
        PyErr_Format(PyExc_ValueError,
                     "%s(): out overlaps an input (only a result of x's own element type may be written over "
                     "x itself, with out=x)",
                     function);
        break;
    case INTO_NO_MEMORY: PyErr_NoMemory(); break;
    case INTO_BAD_POSITIONS:
        PyErr_Format(PyExc_IndexError, "%s(): a position is out of range", function);
        break;
    default: PyErr_Format(PyExc_SystemError, "%s(): %s", function, into_status_text(status)); break;
    }
    return nullptr;
}

// Covers the paths where `made` was allocated but never handed to NumPy, such as a failed kernel.
Destination::~Destination()
{
    view_release(&made);
}

// Leaves `view` ready for the kernel and records what finish() will return. A given out= and an
// empty result go into `result`; a new non-empty array stays in `made`. Needs the GIL, and returns
// -1 with an exception set on failure.
int Destination::prepare(PyObject *out_object, const char *function, Kind kind, int ndim, const int64_t *dims) noexcept
{
    if (out_object != nullptr && out_object != Py_None) {
        if (out_operand(out_object, given, function, kind, ndim, dims) < 0)
            return -1;
        // The kernel writes straight into the caller's array. `made` stays empty, so finish()
        // returns `result`, here a new reference to out= itself.
        view = given.view;
        result = Ref::borrow(out_object);
        return 0;
    }
    int64_t n = ndim == 2 ? dims[0] * dims[1] : dims[0];
    // Any zero dimension leads here, for example shape (3, 0), and the empty array still gets that
    // shape.
    if (n == 0) {
        // The runtime makes no empty arrays; nothing will be written.
        result = Ref::steal(new_array(info(kind).npy, ndim, dims));
        view = slice_view_empty();
        return result ? 0 : -1;
    }
    // The runtime's own result array, handed to NumPy afterwards: it needs
    // no buffer request to be written.
    made = new_result_array(n, info(kind).view);
    if (made.owner == nullptr)
        return -1;
    view = made;
    // Kept for finish(), which wraps `made` only after the kernel has run. The parameters hide the
    // members of the same name, hence `this->`.
    this->kind = kind;
    this->ndim = ndim;
    this->dims[0] = dims[0];
    this->dims[1] = ndim == 2 ? dims[1] : 0;
    return 0;
}

// Call once, with the GIL held, after the kernel. On a bad status the new array is left to the
// destructor; a caller's out= may already be partly written.
PyObject *Destination::finish(const char *function, int status) noexcept
{
    if (status != INTO_OK)
        return into_failed(function, status);
    if (made.owner != nullptr)
        return wrap_result(made, info(kind).npy, info(kind).view, ndim, dims);
    return result.release();
}

// Binds x, prepares the destination, runs the kernel over all elements as one flat run, then turns
// its status into a result or an exception.
PyObject *map(const char *function, PyObject *x_object, PyObject *out, IntoMapFn kernel, Kind in, Kind result) noexcept
{
    Operand x;
    if (make_operand(x_object, x, function, "x", bit(in), true, Access::read) < 0)
        return nullptr;
    // A 1-D operand keeps its length in `cols`, so that becomes the first dimension.
    int64_t dims[2] = {x.ndim == 2 ? x.rows : x.cols, x.cols};
    Destination d;
    if (d.prepare(out, function, result, x.ndim, dims) < 0)
        return nullptr;
    int64_t n = x.size();
    int status = INTO_OK;
    // For an empty x the kernel is not called, and the initial INTO_OK lets finish() return the
    // empty result.
    if (n > 0) {
        // The GIL is given back only from kReleaseAt elements on. The block ends before finish(),
        // which creates Python objects or sets exceptions and so needs the GIL again.
        WithoutGil unlocked(n >= kReleaseAt);
        status = kernel(x.view, d.view, info(result).view);
    }
    return d.finish(function, status);
}


}  // namespace tarnik::kernels
