// The shapes of tarnik.kernels' calls, each written once: a reduction of a
// whole array or of each row, a comparison of two arrays, and an
// element-wise map.  The functions of functions.cpp only say which kernel
// serves which element type.
//
// Every element loop runs with the GIL given back (rows.hpp); the results
// are allocated before, with it held.
#pragma once

#include <atomic>
#include <type_traits>
#include <cmath>

#include "operands.hpp"
#include "rows.hpp"

namespace tarnik::kernels {

// ---- results ---------------------------------------------------------------------------

// A kernel's yes-or-no answer.
struct Truth {
    int value;
};

template <class R>
struct Result;
template <>
struct Result<int32_t> {
    static constexpr int npy = NPY_INT32;
    static PyObject *python(int32_t v) noexcept { return PyLong_FromLong(v); }
};
template <>
struct Result<uint32_t> {
    static constexpr int npy = NPY_UINT32;
    static PyObject *python(uint32_t v) noexcept { return PyLong_FromUnsignedLong(v); }
};
template <>
struct Result<float> {
    static constexpr int npy = NPY_FLOAT32;
    static PyObject *python(float v) noexcept { return PyFloat_FromDouble(v); }
};
template <>
struct Result<double> {
    static constexpr int npy = NPY_FLOAT64;
    static PyObject *python(double v) noexcept { return PyFloat_FromDouble(v); }
};
template <>
struct Result<Py_complex> {
    static constexpr int npy = NPY_COMPLEX128;
    static PyObject *python(Py_complex v) noexcept { return PyComplex_FromCComplex(v); }
};
template <>
struct Result<Truth> {
    static constexpr int npy = NPY_BOOL;
    static PyObject *python(Truth v) noexcept { return PyBool_FromLong(v.value); }
};
template <>
struct Result<IndexPair> {
    static constexpr int npy = NPY_UINT32;
    static PyObject *python(IndexPair v) noexcept
    {
        return Py_BuildValue("(kk)", static_cast<unsigned long>(v.first), static_cast<unsigned long>(v.second));
    }
};

template <class R>
inline void store(const RowStore &s, int64_t row, R value) noexcept
{
    std::memcpy(s.data + row * s.stride, &value, sizeof value);
}
template <>
inline void store(const RowStore &s, int64_t row, Truth value) noexcept
{
    npy_bool b = value.value != 0;
    std::memcpy(s.data + row * s.stride, &b, sizeof b);
}
template <>
inline void store(const RowStore &s, int64_t row, IndexPair value) noexcept
{
    std::memcpy(s.data + row * s.stride, &value.first, sizeof value.first);
    std::memcpy(s.data + row * s.stride + s.inner, &value.second, sizeof value.second);
}

// ---- options -----------------------------------------------------------------------------

// How a call runs: over the whole array, or row by row (a 2-D x along its
// last axis).  `axis` null takes the default: rows for the sorts.
int parse_axis(PyObject *axis, bool rows_by_default, const Operand &x, const char *function, bool &rows) noexcept;
int parse_workers(PyObject *workers, const char *function, int &count) noexcept;
int parse_double(PyObject *value, double fallback, const char *function, const char *name, double &out) noexcept;

// ValueError for a kernel that needs elements given none.
PyObject *empty_error(const char *function) noexcept;
// TypeError for out= where the result is a Python number.
PyObject *scalar_out_error(const char *function) noexcept;

// A result view of a kernel as a NumPy array of `npy` and shape `dims`; the
// array keeps the memory alive through the view object it is based on.  The
// acquisition `result` carries goes to that object.
PyObject *wrap_result(SliceView &result, int npy, TarnikElementType type, int ndim, const int64_t *dims) noexcept;
// Copy n elements of `size` bytes between two views (no overlap).  No GIL.
void copy_elements(const SliceView &to, const SliceView &from, int64_t n, int64_t size) noexcept;
// Do the bytes of two views of n elements of `size` meet?
bool overlap(const SliceView &a, const SliceView &b, int64_t n, int64_t size) noexcept;

// ---- reductions --------------------------------------------------------------------------

// f(view) for the whole of `flat` (a Python number back) or for each of
// `rows` rows of `cols` elements of it (a NumPy array of R, or out=).  `f`
// runs without the GIL, on any thread: only kernels that never take it.
template <class R, class F>
PyObject *reduce(const char *function, const SliceView &flat, bool by_rows, int64_t rows, int64_t cols, PyObject *out,
                 int workers, bool needs_elements, F f) noexcept
{
    if (!by_rows) {
        if (out != nullptr && out != Py_None)
            return scalar_out_error(function);
        int64_t n = flat.shape[0];
        if (needs_elements && n == 0)
            return empty_error(function);
        R value;
        {
            WithoutGil unlocked(n >= kReleaseAt);
            value = f(flat);
        }
        return Result<R>::python(value);
    }
    if (needs_elements && cols == 0 && rows > 0)
        return empty_error(function);
    PyObject *fresh = nullptr;
    RowStore results;
    if (row_store(out, fresh, results, function, Result<R>::npy, rows, std::is_same_v<R, IndexPair>) < 0)
        return nullptr;
    Ref keep = Ref::steal(fresh);
    run_rows(rows, rows * cols, workers, [&flat, &results, cols, f](int64_t begin, int64_t end) noexcept {
        for (int64_t r = begin; r < end; ++r)
            store(results, r, f(slice_view_part(flat, r * cols, cols)));
    });
    return Py_NewRef(results.result);
}

template <class R, class F>
PyObject *reduce(const char *function, const Operand &x, bool by_rows, PyObject *out, int workers,
                 bool needs_elements, F f) noexcept
{
    return reduce<R>(function, x.view, by_rows, x.rows, x.cols, out, workers, needs_elements, f);
}

// ---- comparisons -------------------------------------------------------------------------

// f(x, y) as a bool for the whole arrays (False when their shapes differ),
// or for each pair of rows (the shapes must agree).
template <class F>
PyObject *compare(const char *function, const Operand &x, const Operand &y, bool by_rows, PyObject *out, int workers,
                  F f) noexcept
{
    if (x.kind != y.kind) {
        PyErr_Format(PyExc_TypeError, "%s() takes x and y of one element type, not %s and %s", function,
                     info(x.kind).name, info(y.kind).name);
        return nullptr;
    }
    bool same_shape = x.ndim == y.ndim && x.rows == y.rows && x.cols == y.cols;
    if (!by_rows) {
        if (out != nullptr && out != Py_None)
            return scalar_out_error(function);
        if (!same_shape)
            Py_RETURN_FALSE;
        int value;
        {
            WithoutGil unlocked(x.size() >= kReleaseAt);
            value = f(x.view, y.view);
        }
        return PyBool_FromLong(value);
    }
    if (!same_shape) {
        PyErr_Format(PyExc_ValueError,
                     "%s() compares rows of x and y of one shape, not (%lld, %lld) and a %d-D array of %lld elements",
                     function, static_cast<long long>(x.rows), static_cast<long long>(x.cols), y.ndim,
                     static_cast<long long>(y.size()));
        return nullptr;
    }
    PyObject *fresh = nullptr;
    RowStore results;
    if (row_store(out, fresh, results, function, NPY_BOOL, x.rows, false) < 0)
        return nullptr;
    Ref keep = Ref::steal(fresh);
    run_rows(x.rows, 2 * x.size(), workers, [&x, &y, &results, f](int64_t begin, int64_t end) noexcept {
        for (int64_t r = begin; r < end; ++r)
            store(results, r, Truth{f(x.row(r), y.row(r))});
    });
    return Py_NewRef(results.result);
}

// ---- element-wise maps -------------------------------------------------------------------

// The exception for an into-kernel's status (never INTO_OK); null.
PyObject *into_failed(const char *function, int status) noexcept;

// Where an into-kernel writes: out= (checked), or a new result array of the
// view runtime that becomes a NumPy array when the kernel succeeded.
struct Destination {
    SliceView view = slice_view_empty();  // lent to the kernel; empty for no elements
    Operand given;
    SliceView made = slice_view_empty();
    Ref result;
    Kind kind = Kind::f64;
    int ndim = 1;
    int64_t dims[2] = {0, 0};

    Destination() noexcept = default;
    Destination(const Destination &) = delete;
    Destination &operator=(const Destination &) = delete;
    ~Destination();

    int prepare(PyObject *out, const char *function, Kind kind, int ndim, const int64_t *dims) noexcept;
    // The result for the kernel's status: out=, the new array, or null.
    PyObject *finish(const char *function, int status) noexcept;
    SliceView row(int64_t r, int64_t cols) const noexcept { return slice_view_part(view, r * cols, cols); }
};

// kernel(x) into a new array of x's shape, or into out=.
PyObject *map(const char *function, PyObject *x_object, PyObject *out, IntoMapFn kernel, Kind in, Kind result) noexcept;

}  // namespace tarnik::kernels
