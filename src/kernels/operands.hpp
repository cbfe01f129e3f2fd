// Operands of tarnik.kernels' functions: Python objects as views of the
// kernels' element types, new NumPy result arrays, and the scalar and row
// results written back.
//
// Ownership: an Operand holds one acquisition of its view (released when it
// goes) and a reference to the array that numpy.asarray() made of a
// non-buffer argument, if any; the object it was made of stays borrowed from
// the caller for the call.  Everything here needs the GIL.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <cstring>

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL tarnik_kernels_ARRAY_API
#ifndef TARNIK_KERNELS_IMPORTS_NUMPY
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>

#define TARNIK_SHARED_BINDINGS
#ifndef TARNIK_KERNELS_IMPORTS_NUMPY
#define TARNIK_NO_IMPORT
#endif
#include "ref.hpp"
#include "tarnik/moxen.h"
#include "tarnik/views.h"
// The into-kernels of tarnik.ops.into write results into views the caller
// made: the results are allocated here, with the GIL held.
#include "tarnik/into.h"

namespace tarnik::kernels {

// The element types of the kernels, in the order of the templates'
// positions that serve them (int32: 0, uint32: 1, float32: 4, float64: 5,
// complex128: 6).
enum class Kind : int { i32 = 0, u32, f32, f64, c128 };

constexpr unsigned bit(Kind kind) noexcept { return 1u << int(kind); }
constexpr unsigned any_kind = bit(Kind::i32) | bit(Kind::u32) | bit(Kind::f32) | bit(Kind::f64) | bit(Kind::c128);

struct KindInfo {
    TarnikElementType view;
    int npy;
    const char *name;
    int64_t size;
};

inline const KindInfo &info(Kind kind) noexcept
{
    static constexpr KindInfo table[] = {
        {TARNIK_INT, NPY_INT32, "int32", 4},
        {TARNIK_UNSIGNED_LONG, NPY_UINT32, "uint32", 4},
        {TARNIK_FLOAT, NPY_FLOAT32, "float32", 4},
        {TARNIK_DOUBLE, NPY_FLOAT64, "float64", 8},
        {TARNIK_DOUBLE_COMPLEX, NPY_COMPLEX128, "complex128", 16},
    };
    return table[int(kind)];
}

// A view of an argument (or of an out= array) with the shape it came in.
struct Operand {
    SliceView view = slice_view_empty();
    Kind kind = Kind::f64;
    int ndim = 1;
    int64_t rows = 1;  // ndim 2 only
    int64_t cols = 0;  // the length of a row (of the whole for ndim 1)
    Ref converted;

    Operand() noexcept = default;
    Operand(const Operand &) = delete;
    Operand &operator=(const Operand &) = delete;
    ~Operand() { view_release(&view); }

    int64_t size() const noexcept { return view.shape[0]; }
    int64_t stride() const noexcept { return view.strides[0]; }
    SliceView row(int64_t r) const noexcept { return slice_view_part(view, r * cols, cols); }
};

enum class Access { read, write };

// Make `operand` a view of `object` for `function`'s parameter `what`:
// NumPy arrays and buffer exporters as they are, anything else through
// numpy.asarray(); the element type must be one of `accepted` (TypeError
// otherwise: nothing is cast), the dimensions 1 or, with `two_d`, 2
// (ValueError).  Two-dimensional ones must be C-contiguous.  0, or -1 with
// an exception set.
int make_operand(PyObject *object, Operand &operand, const char *function, const char *what, unsigned accepted,
                 bool two_d, Access access) noexcept;

// A new C-contiguous NumPy array of `kind` (or of any NumPy type number
// `npy`) and the given shape.  New reference, or null with an exception.
PyObject *new_array(int npy, int ndim, const int64_t *dims) noexcept;

// An out= argument that a kernel writes: a writable operand of `kind` and
// exactly the shape `dims` (ValueError otherwise).
int out_operand(PyObject *out, Operand &operand, const char *function, Kind kind, int ndim,
                const int64_t *dims) noexcept;

// Strided storage that this module writes itself (row results, bools): a
// new array or a writable out= buffer of the format and shape expected.
struct RowStore {
    Py_buffer buffer{};
    bool held = false;
    char *data = nullptr;
    int64_t stride = 0;      // between rows
    int64_t inner = 0;       // between the two positions of argminmax rows
    PyObject *result = nullptr;  // borrowed: the array or out=

    RowStore() noexcept = default;
    RowStore(const RowStore &) = delete;
    RowStore &operator=(const RowStore &) = delete;
    ~RowStore()
    {
        if (held)
            PyBuffer_Release(&buffer);
    }
};

// Fill `store` from out= (when not null or None) or a new array `fresh` of
// type number `npy`, `rows` long (and 2 wide with `pairs`).
int row_store(PyObject *out, PyObject *&fresh, RowStore &store, const char *function, int npy, int64_t rows,
              bool pairs) noexcept;

// TypeError naming what a function got where it wanted `accepted`.
void element_type_error(const char *function, const char *what, const char *got, unsigned accepted) noexcept;

}  // namespace tarnik::kernels
