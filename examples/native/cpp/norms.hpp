// The kernel calls of the example, in their own file (kernels.cpp).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace norms {
PyObject *norm(PyObject *self, PyObject *x);
PyObject *absolute(PyObject *self, PyObject *x);
}  // namespace norms
