/* tarnik_whitebox: the library's own results, plain loops, and the exact
 * fast-path kernels element by element.
 *
 * The norms, cabs and cwidth must give the platform library's bits; these
 * functions compute them the plain way, as independent oracles for the tests
 * and tools/exact_check.py, and time the plain loops bench/bench_norms.py
 * compares against.  The kernels of tarnik.ops.moxen's exact fast paths
 * (src/ops/moxen/exact/) are linked into this module too, the same objects
 * moxen links, so their element values can be checked one by one (the module
 * only exposes their sums).
 *
 *   exact_library(op, x, p=2.0) -> bytes of doubles, element by element:
 *       "pow_abs"  pow(|x_i|, p)          x: doubles
 *       "pow"      pow(x_i, p)            x: doubles
 *       "hypot"    hypot(re_i, im_i)      x: complex
 *   exact_reference_norm(x, p=2.0, complex=False) -> float
 *       pow(s, 1/p) with s the sum, in index order from 0.0, of pow(|x_i|, p)
 *       or pow(hypot(re_i, im_i), p), each addition s + term with s first
 *   exact_kernel(name, x, level=None) -> bytes or float, the kernels of a
 *       level: by default the one moxen runs at in this process (the CPU's,
 *       capped by TARNIK_SIMD); a level named is checked against the CPU
 *       (RuntimeError when it lacks it):
 *       "squares" (bytes), "moduli" (bytes), "squares_sum", "moduli_sum",
 *       "moduli_squares_sum" (floats)
 *   exact_plain_loop(op, x, repeat=1) -> float: the plain sequential loop
 *       "abs" s += |x_i|, "square" s += x_i * x_i, "hypot" s += hypot(re_i,
 *       im_i), "hypot_square" s += h * h with h = hypot(re_i, im_i), or
 *       "hypot_map" out[i] = hypot(re_i, im_i) into a buffer of its own */
#include "whitebox.hpp"

#include <cmath>
#include <cstring>

#include "exact/lanes.hpp"  // moxen's own, linked into this module too

namespace {

namespace exact = tarnik::moxen::exact;
using tarnik::moxen::SimdLevel;

/* A 1-D buffer of `itemsize`-byte elements, held for the call. */
struct Held {
    Py_buffer buffer;
    bool held = false;
    ~Held()
    {
        if (held)
            PyBuffer_Release(&buffer);
    }
    int get(PyObject *object, Py_ssize_t itemsize)
    {
        if (PyObject_GetBuffer(object, &buffer, PyBUF_STRIDES) < 0)
            return -1;
        held = true;
        if (buffer.ndim != 1 || buffer.itemsize != itemsize) {
            PyErr_Format(PyExc_ValueError, "expected a 1-D buffer of %zd-byte elements", itemsize);
            return -1;
        }
        return 0;
    }
    const char *at(Py_ssize_t i) const { return static_cast<const char *>(buffer.buf) + i * buffer.strides[0]; }
    Py_ssize_t length() const { return buffer.shape[0]; }
};

double real_at(const Held &x, Py_ssize_t i)
{
    double v;
    std::memcpy(&v, x.at(i), sizeof v);
    return v;
}

Py_complex complex_at(const Held &x, Py_ssize_t i)
{
    Py_complex v;
    std::memcpy(&v, x.at(i), sizeof v);
    return v;
}

/* The library's pow with the exponent hidden from the optimizer, which would
 * turn pow(x, 2.0) into x * x. */
double library_pow(double x, double p)
{
    asm volatile("" : "+m"(p));
    return std::pow(x, p);
}

PyObject *new_bytes(Py_ssize_t n, double **out)
{
    PyObject *bytes = PyBytes_FromStringAndSize(nullptr, n * Py_ssize_t(sizeof(double)));
    if (bytes != nullptr)
        *out = reinterpret_cast<double *>(PyBytes_AS_STRING(bytes));
    return bytes;
}

PyObject *exact_library(PyObject *, PyObject *args, PyObject *kwargs)
{
    static const char *keywords[] = {"op", "x", "p", nullptr};
    const char *op;
    PyObject *object;
    double p = 2.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "sO|d", const_cast<char **>(keywords), &op, &object, &p))
        return nullptr;
    bool hypot = std::strcmp(op, "hypot") == 0, absolute = std::strcmp(op, "pow_abs") == 0;
    if (!hypot && !absolute && std::strcmp(op, "pow") != 0) {
        PyErr_Format(PyExc_ValueError, "unknown op %s", op);
        return nullptr;
    }
    Held x;
    if (x.get(object, hypot ? 16 : 8) < 0)
        return nullptr;
    double *out;
    PyObject *result = new_bytes(x.length(), &out);
    if (result == nullptr)
        return nullptr;
    for (Py_ssize_t i = 0; i < x.length(); ++i) {
        if (hypot) {
            Py_complex z = complex_at(x, i);
            out[i] = std::hypot(z.real, z.imag);
        } else {
            double v = real_at(x, i);
            out[i] = library_pow(absolute ? std::fabs(v) : v, p);
        }
    }
    return result;
}

PyObject *exact_reference_norm(PyObject *, PyObject *args, PyObject *kwargs)
{
    static const char *keywords[] = {"x", "p", "complex", nullptr};
    PyObject *object;
    double p = 2.0;
    int is_complex = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|dp", const_cast<char **>(keywords), &object, &p,
                                     &is_complex))
        return nullptr;
    Held x;
    if (x.get(object, is_complex ? 16 : 8) < 0)
        return nullptr;
    double s = 0.0;
    for (Py_ssize_t i = 0; i < x.length(); ++i) {
        double m;
        if (is_complex) {
            Py_complex z = complex_at(x, i);
            m = std::hypot(z.real, z.imag);
        } else {
            m = std::fabs(real_at(x, i));
        }
        s = exact::add_in_order(s, library_pow(m, p));
    }
    return PyFloat_FromDouble(library_pow(s, 1.0 / p));
}

PyObject *exact_kernel(PyObject *, PyObject *args)
{
    const char *name, *named = nullptr;
    PyObject *object;
    if (!PyArg_ParseTuple(args, "sO|z", &name, &object, &named))
        return nullptr;
    SimdLevel level;
    if (whitebox_simd_level(named, &level) < 0)
        return nullptr;
    bool complex_input = std::strncmp(name, "moduli", 6) == 0;
    Held x;
    if (x.get(object, complex_input ? 16 : 8) < 0)
        return nullptr;
    const char *data = static_cast<const char *>(x.buffer.buf);
    int64_t stride = x.buffer.strides[0];
    std::size_t n = std::size_t(x.length());
    if (std::strcmp(name, "squares") == 0 || std::strcmp(name, "moduli") == 0) {
        double *out;
        PyObject *result = new_bytes(x.length(), &out);
        if (result == nullptr)
            return nullptr;
        if (complex_input)
            exact::moduli(level, data, stride, n, out);
        else
            exact::squares(level, data, stride, n, out);
        return result;
    }
    if (std::strcmp(name, "squares_sum") == 0)
        return PyFloat_FromDouble(exact::squares_sum(level, data, stride, n));
    bool squared = std::strcmp(name, "moduli_squares_sum") == 0;
    if (squared || std::strcmp(name, "moduli_sum") == 0)
        return PyFloat_FromDouble(exact::moduli_sum(level, data, stride, n, squared));
    PyErr_Format(PyExc_ValueError, "unknown kernel %s", name);
    return nullptr;
}

/* The plain loops, one small function each (the accumulator stays in a
 * register), over a pointer stepped by the stride; memcpy is a plain load. */
enum class Plain { abs, square, hypot, hypot_square, hypot_map };

__attribute__((noinline)) double plain_loop(Plain op, const char *p, Py_ssize_t stride, Py_ssize_t n,
                                            double *out)
{
    double s = 0.0;
    switch (op) {
    case Plain::abs:
        for (Py_ssize_t i = 0; i < n; ++i, p += stride) {
            double v;
            std::memcpy(&v, p, sizeof v);
            s += std::fabs(v);
        }
        break;
    case Plain::square:
        for (Py_ssize_t i = 0; i < n; ++i, p += stride) {
            double v;
            std::memcpy(&v, p, sizeof v);
            s += v * v;
        }
        break;
    case Plain::hypot:
        for (Py_ssize_t i = 0; i < n; ++i, p += stride) {
            Py_complex z;
            std::memcpy(&z, p, sizeof z);
            s += std::hypot(z.real, z.imag);
        }
        break;
    case Plain::hypot_square:
        for (Py_ssize_t i = 0; i < n; ++i, p += stride) {
            Py_complex z;
            std::memcpy(&z, p, sizeof z);
            double h = std::hypot(z.real, z.imag);
            s += h * h;
        }
        break;
    case Plain::hypot_map:
        for (Py_ssize_t i = 0; i < n; ++i, p += stride) {
            Py_complex z;
            std::memcpy(&z, p, sizeof z);
            out[i] = std::hypot(z.real, z.imag);
        }
        s = n > 0 ? out[0] : 0.0;
        break;
    }
    return s;
}

PyObject *exact_plain_loop(PyObject *, PyObject *args, PyObject *kwargs)
{
    static const char *keywords[] = {"op", "x", "repeat", nullptr};
    static const char *const names[] = {"abs", "square", "hypot", "hypot_square", "hypot_map"};
    const char *name;
    PyObject *object;
    Py_ssize_t repeat = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "sO|n", const_cast<char **>(keywords), &name, &object,
                                     &repeat))
        return nullptr;
    int op = 0;
    while (op < 5 && std::strcmp(name, names[op]) != 0)
        ++op;
    if (op == 5) {
        PyErr_Format(PyExc_ValueError, "unknown op %s", name);
        return nullptr;
    }
    Held x;
    if (x.get(object, op < 2 ? 8 : 16) < 0)
        return nullptr;
    Py_ssize_t n = x.length();
    double *out = static_cast<double *>(PyMem_Malloc(std::size_t(n > 0 ? n : 1) * sizeof(double)));
    if (out == nullptr)
        return PyErr_NoMemory();
    double total = 0.0;
    for (Py_ssize_t r = 0; r < repeat; ++r)
        total = plain_loop(Plain(op), static_cast<const char *>(x.buffer.buf), x.buffer.strides[0], n, out);
    PyMem_Free(out);
    return PyFloat_FromDouble(total);
}

PyMethodDef exact_methods[] = {
    {"exact_library", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(exact_library)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"exact_reference_norm", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(exact_reference_norm)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"exact_kernel", exact_kernel, METH_VARARGS, nullptr},
    {"exact_plain_loop", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(exact_plain_loop)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int whitebox_exact_setup(PyObject *module)
{
    return PyModule_AddFunctions(module, exact_methods);
}
