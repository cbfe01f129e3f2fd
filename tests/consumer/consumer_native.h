/* The functions of consumer_native_calls.c, the second file of the shared
 * binding. */
#ifndef TARNIK_CONSUMER_NATIVE_H
#define TARNIK_CONSUMER_NATIVE_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

PyObject *consumer_native_norm(PyObject *self, PyObject *x);
PyObject *consumer_native_fabs(PyObject *self, PyObject *args);

#endif
