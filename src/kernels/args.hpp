// Argument binding of tarnik.kernels' functions (METH_FASTCALL |
// METH_KEYWORDS): a fixed list of parameter names, the first `positional`
// of which may be given by position, those from `keyword_from` on by name.
// The messages are the interpreter's own forms.  Names are interned once at
// exec, so a keyword given as a literal is found by its address.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace tarnik::kernels {

struct Signature {
    const char *function;  // "sum"
    const char *const *names;
    int count;         // parameters
    int positional;    // how many may be given by position
    int required;      // how many of the first ones must be given
    int keyword_from;  // first that may be given by name
    PyObject *interned[8];
};

inline int intern_names(Signature &signature) noexcept
{
    for (int i = 0; i < signature.count; ++i) {
        if (signature.interned[i] == nullptr &&
            (signature.interned[i] = PyUnicode_InternFromString(signature.names[i])) == nullptr)
            return -1;
    }
    return 0;
}

// Fill slots[0 .. count) with borrowed references (null for what was not
// given).  0, or -1 with TypeError set.
inline int bind_arguments(const Signature &s, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                          PyObject **slots) noexcept
{
    for (int i = 0; i < s.count; ++i)
        slots[i] = nullptr;
    if (nargs > s.positional) {
        bool exact = s.required == s.positional;
        PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)", s.function,
                     exact ? "exactly" : "at most", Py_ssize_t(s.positional), s.positional == 1 ? "" : "s",
                     nargs);
        return -1;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i)
        slots[i] = args[i];
    if (kwnames != nullptr) {
        Py_ssize_t given = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < given; ++k) {
            PyObject *key = PyTuple_GET_ITEM(kwnames, k);
            int found = -1;
            for (int i = s.keyword_from; i < s.count && found < 0; ++i)
                if (key == s.interned[i])
                    found = i;
            if (found < 0) {
                if (!PyUnicode_Check(key)) {
                    PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", s.function);
                    return -1;
                }
                for (int i = s.keyword_from; i < s.count && found < 0; ++i)
                    if (PyUnicode_CompareWithASCIIString(key, s.names[i]) == 0)
                        found = i;
            }
            if (found < 0) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", s.function, key);
                return -1;
            }
            if (slots[found] != nullptr) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'", s.function,
                             key);
                return -1;
            }
            slots[found] = args[nargs + k];
        }
    }
    for (int i = 0; i < s.required; ++i) {
        if (slots[i] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%.200s() missing required argument '%s' (pos %d)", s.function,
                         s.names[i], i + 1);
            return -1;
        }
    }
    return 0;
}

}  // namespace tarnik::kernels
