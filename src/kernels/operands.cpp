// Arguments as views, result arrays and out= checks (see operands.hpp).
//
// The element type is read before the view is asked for, from the array's
// descriptor or the buffer's format, so that a wrong type is a TypeError
// naming it and the templated functions can pick their kernel; the view
// runtime then makes the view with one buffer request for the whole
// argument, two-dimensional ones included.
#include "operands.hpp"

#include <cstdio>

namespace tarnik::kernels {
namespace {

// The kind of `code` elements of `size` bytes, or -1.
int kind_of(char code, int64_t size) noexcept
{
    // The letter alone is not enough, because widths share it: 'i' with 8 bytes gives -1, while
    // 'f' with 4 or 8 bytes picks f32 or f64.
    switch (code) {
    case 'i': return size == 4 ? int(Kind::i32) : -1;
    case 'u': return size == 4 ? int(Kind::u32) : -1;
    case 'f': return size == 4 ? int(Kind::f32) : size == 8 ? int(Kind::f64) : -1;
    case 'c': return size == 16 ? int(Kind::c128) : -1;
    default: return -1;
    }
}

constexpr bool little_endian_host = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// The kind a buffer format describes (native byte order only), or -1.
int kind_of_format(const char *format, Py_ssize_t itemsize) noexcept
{
    // A null format means unsigned bytes in the buffer protocol, and "B" then falls through to -1
    // below.
    const char *p = format != nullptr ? format : "B";
    bool standard = false;
    if (*p == '@') {
        ++p;
    } else if (*p == '=' || (*p == '<' && little_endian_host) || ((*p == '>' || *p == '!') && !little_endian_host)) {
        standard = true;
        ++p;
    } else if (*p == '<' || *p == '>' || *p == '!') {
        return -1;
    }
    // 'Z' marks a complex number and the next letter its parts, so "Zd" of 16 bytes becomes c128.
    bool complex = *p == 'Z';
    if (complex)
        ++p;
    // Exactly one letter may remain, which turns away repeat counts and structs. Testing p[0]
    // first keeps p[1] from being read past the terminator.
    if (p[0] == '\0' || p[1] != '\0')
        return -1;
    char code;
    switch (*p) {
    case 'i': code = 'i'; break;
    case 'I': code = 'u'; break;
    // 'l' has 4 bytes in standard sizes but the platform's width otherwise. With an 8-byte long,
    // "=l" is i32, while plain "l" yields '\0', which kind_of() maps to -1.
    case 'l': code = standard || sizeof(long) == 4 ? 'i' : '\0'; break;
    case 'L': code = standard || sizeof(long) == 4 ? 'u' : '\0'; break;
    case 'f': case 'd': code = complex ? 'c' : 'f'; break;
    default: return -1;
    }
    // Without this, "Zi" would carry code 'i' on to kind_of() as if it were a plain integer.
    if (complex && *p != 'd')
        return -1;
    return kind_of(code, itemsize);
}

void append_kinds(char *text, std::size_t size, unsigned accepted) noexcept
{
    text[0] = '\0';
    for (int k = 0; k <= int(Kind::c128); ++k) {
        if (!(accepted & (1u << k)))
            continue;
        // Measuring the text again lets the next name overwrite the old terminator. A mask of i32
        // and f64 gives "int32, float64"; all five names need 44 bytes with the terminator.
        std::size_t used = std::strlen(text);
        std::snprintf(text + used, size - used, "%s%s", used ? ", " : "", info(Kind(k)).name);
    }
}

// The shape of an operand, as text, for messages.
void shape_text(char *text, std::size_t size, int ndim, const int64_t *dims) noexcept
{
    // Anything but 1 takes the second branch and reads dims[1], so callers must pass an ndim of 1
    // or 2.
    if (ndim == 1)
        std::snprintf(text, size, "(%lld,)", static_cast<long long>(dims[0]));
    else
        std::snprintf(text, size, "(%lld, %lld)", static_cast<long long>(dims[0]), static_cast<long long>(dims[1]));
}

}  // namespace

void element_type_error(const char *function, const char *what, const char *got, unsigned accepted) noexcept
{
    char kinds[96];
    append_kinds(kinds, sizeof kinds, accepted);
    // The suggested dtype is float64 if accepted, otherwise the lowest accepted kind: u32 and f32
    // make mask 6, whose lowest set bit is 1, so uint32. `accepted` must not be 0, for which
    // __builtin_ctz is undefined.
    PyErr_Format(PyExc_TypeError,
                 "%s() takes %s of element type %s, not %s (nothing is cast: convert it first, e.g. "
                 "numpy.asarray(%s, dtype=numpy.%s))",
                 function, what, kinds, got, what,
                 info(accepted & bit(Kind::f64) ? Kind::f64 : Kind(__builtin_ctz(accepted))).name);
}

int make_operand(PyObject *object, Operand &operand, const char *function, const char *what, unsigned accepted,
                 bool two_d, Access access) noexcept
{
    PyObject *target = object;
    // A list, for example, takes this path. The new array is stored in the operand, so it outlives
    // this function along with the view made of it.
    if (!PyArray_Check(object) && !PyObject_CheckBuffer(object)) {
        operand.converted = Ref::steal(PyArray_FromAny(object, nullptr, 0, 0, 0, nullptr));
        if (!operand.converted)
            return -1;
        target = operand.converted.get();
    }
    int kind;
    int ndim;
    if (PyArray_Check(target)) {
        PyArrayObject *array = reinterpret_cast<PyArrayObject *>(target);
        ndim = PyArray_NDIM(array);
        // Byte-swapped arrays get -1 here, so they end in the same TypeError as an unsupported
        // type, with the descriptor's text showing the byte order.
        kind = PyArray_ISNOTSWAPPED(array) ? kind_of(PyArray_DESCR(array)->kind, PyArray_ITEMSIZE(array)) : -1;
        if (kind < 0 || !(accepted & (1u << kind))) {
            Ref name = Ref::steal(PyObject_Str(reinterpret_cast<PyObject *>(PyArray_DESCR(array))));
            if (!name)
                return -1;
            element_type_error(function, what, PyUnicode_AsUTF8(name.get()), accepted);
            return -1;
        }
    } else {
        Py_buffer buffer;
        // This request serves to read the format and dimensions, so it does not ask for writable
        // memory even for Access::write.
        if (PyObject_GetBuffer(target, &buffer, PyBUF_RECORDS_RO) < 0)
            return -1;
        ndim = buffer.ndim;
        kind = kind_of_format(buffer.format, buffer.itemsize);
        if (kind < 0 || !(accepted & (1u << kind))) {
            char got[64];
            // The format text belongs to the exporter, so it is copied before the buffer is
            // released.
            std::snprintf(got, sizeof got, "buffer format '%.40s'", buffer.format != nullptr ? buffer.format : "B");
            PyBuffer_Release(&buffer);
            element_type_error(function, what, got, accepted);
            return -1;
        }
        PyBuffer_Release(&buffer);
    }
    // Zero dimensions are refused too: a plain Python float converted above ends here.
    if (ndim != 1 && !(two_d && ndim == 2)) {
        PyErr_Format(PyExc_ValueError, "%s() takes %s as a %s array, not one of %d dimensions", function, what,
                     two_d ? "1-D or 2-D" : "1-D", ndim);
        return -1;
    }
    operand.kind = Kind(kind);
    operand.ndim = ndim;
    int flags = (access == Access::read ? TARNIK_VIEW_READONLY : 0) | (ndim == 2 ? TARNIK_VIEW_ROWS : 0);
    TarnikViewShape shape;
    operand.view = view_from_object_flags(target, info(operand.kind).view, flags, &shape);
    if (operand.view.owner == nullptr)
        return -1;
    // The view itself is flat, and rows and cols divide it: for a 3 by 4 array, row(2) starts at
    // element 8.
    if (ndim == 2) {
        operand.rows = shape.extents[0];
        operand.cols = shape.extents[1];
    } else {
        operand.rows = 1;
        operand.cols = operand.view.shape[0];
    }
    return 0;
}

PyObject *new_array(int npy, int ndim, const int64_t *dims) noexcept
{
    // dims[1] is read just for two dimensions, so a one-dimensional caller may pass a single
    // length.
    npy_intp shape[2] = {npy_intp(dims[0]), ndim == 2 ? npy_intp(dims[1]) : 0};
    return PyArray_SimpleNew(ndim, shape, npy);
}

int out_operand(PyObject *out, Operand &operand, const char *function, Kind kind, int ndim,
                const int64_t *dims) noexcept
{
    // Two dimensions are let through whatever `ndim` is, so that a 2-D out= for a 1-D result gets
    // the message below with both shapes.
    if (make_operand(out, operand, function, "out", bit(kind), true, Access::write) < 0)
        return -1;
    // A 1-D operand has rows set to 1, so its length is taken from cols.
    int64_t found[2] = {operand.ndim == 2 ? operand.rows : operand.cols, operand.cols};
    if (operand.ndim != ndim || found[0] != dims[0] || (ndim == 2 && found[1] != dims[1])) {
        char want[64], got[64];
        shape_text(want, sizeof want, ndim, dims);
        shape_text(got, sizeof got, operand.ndim, found);
        PyErr_Format(PyExc_ValueError, "%s(): out has shape %s, but the result has shape %s", function, got, want);
        return -1;
    }
    return 0;
}

int row_store(PyObject *out, PyObject *&fresh, RowStore &store, const char *function, int npy, int64_t rows,
              bool pairs) noexcept
{
    int64_t dims[2] = {rows, 2};
    int ndim = pairs ? 2 : 1;
    // The new array's reference goes to the caller through `fresh`; the store merely borrows it,
    // and `held` stays false so its destructor releases nothing.
    if (out == nullptr || out == Py_None) {
        fresh = new_array(npy, ndim, dims);
        if (fresh == nullptr)
            return -1;
        PyArrayObject *array = reinterpret_cast<PyArrayObject *>(fresh);
        store.data = static_cast<char *>(PyArray_DATA(array));
        store.inner = PyArray_ITEMSIZE(array);
        // Strides are in bytes: pairs of 8-byte elements give inner 8 and stride 16.
        store.stride = store.inner * (pairs ? 2 : 1);
        store.result = fresh;
        return 0;
    }
    // A buffer of NumPy's type `npy`, any strides; its format must be that
    // type's own character.
    Ref descr = Ref::steal(reinterpret_cast<PyObject *>(PyArray_DescrFromType(npy)));
    if (!descr)
        return -1;
    char expected = reinterpret_cast<PyArray_Descr *>(descr.get())->type;
    if (PyObject_GetBuffer(out, &store.buffer, PyBUF_RECORDS) < 0)
        return -1;
    // Set at once, so that the error returns below leave the release to the store's destructor.
    store.held = true;
    const Py_buffer &b = store.buffer;
    const char *format = b.format != nullptr ? b.format : "B";
    // A prefix for the other byte order is not skipped, so it fails the comparison that follows.
    if (*format == '@' || *format == '=' || (*format == '<' && little_endian_host))
        ++format;
    // The item size matters as well as the letter, since "=l" has 4 bytes where a native long may
    // have 8.
    bool same_type = format[0] == expected && format[1] == '\0' &&
                     b.itemsize == PyDataType_ELSIZE(reinterpret_cast<PyArray_Descr *>(descr.get()));
    // NumPy's own letter for complex128 is 'D', but buffers spell it "Zd", so the comparison above
    // cannot match it.
    if (npy == NPY_COMPLEX128)
        same_type = std::strcmp(format, "Zd") == 0 && b.itemsize == 16;
    if (!same_type) {
        Ref name = Ref::steal(PyObject_Str(descr.get()));
        PyErr_Format(PyExc_TypeError, "%s(): out must have element type %s, not buffer format '%.40s'", function,
                     name ? PyUnicode_AsUTF8(name.get()) : "?", b.format != nullptr ? b.format : "B");
        return -1;
    }
    // Missing dimensions read as 0, because a buffer of no dimensions may have no shape array.
    int64_t found[2] = {b.ndim >= 1 ? int64_t(b.shape[0]) : 0, b.ndim >= 2 ? int64_t(b.shape[1]) : 0};
    if (b.ndim != ndim || found[0] != rows || (pairs && found[1] != 2)) {
        char want[64], got[64];
        shape_text(want, sizeof want, ndim, dims);
        if (b.ndim == 1 || b.ndim == 2)
            shape_text(got, sizeof got, b.ndim, found);
        else
            std::snprintf(got, sizeof got, "of %d dimensions", b.ndim);
        PyErr_Format(PyExc_ValueError, "%s(): out has shape %s, but the result has shape %s", function, got, want);
        return -1;
    }
    store.data = static_cast<char *>(b.buf);
    // The exporter's strides are kept as they are, so rows may be spaced apart or run backwards.
    // strides[1] exists just for pairs, which the shape check has established.
    store.stride = b.strides[0];
    store.inner = pairs ? b.strides[1] : 0;
    store.result = out;
    return 0;
}

}  // namespace tarnik::kernels
