/* Test-only consumer module tarnik._consumer.
 *
 * It binds tarnik's native interfaces exactly as a third-party native module
 * of the package would, through the public headers only (the view helpers
 * additionally compile in the view runtime, as the package's modules that
 * use views do), and gives the tests a door into them.  Each topic lives in its own
 * file and contributes one setup function that adds its functions to the
 * module.  Not part of the public API. */
#ifndef TARNIK_CONSUMER_H
#define TARNIK_CONSUMER_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stdint.h>

#include "tarnik/slice_view.h"

#ifdef __cplusplus
extern "C" {
#endif

/* View helpers for every topic (consumer_views.cpp), through the interop
 * layer compiled into this module.  `kind` names the element type:
 * 'd' double, 'z' double complex, 'i' int (signed 32-bit), 'I' unsigned 32-bit.
 * They follow the ownership rules of tarnik/slice_view.h and need the GIL
 * (new_result_array takes it itself). */
SliceView consumer_view_from_object(PyObject *object, char kind);
PyObject *consumer_view_to_object(SliceView view, char kind);
SliceView consumer_new_result_array(int64_t n, char kind);

int consumer_vorl_setup(PyObject *module);   /* consumer_vorl.c: the wrapper families */
int consumer_views_setup(PyObject *module);  /* consumer_views.cpp: the view runtime */
int consumer_moxen_setup(PyObject *module);  /* consumer_moxen.c: the kernels */
int consumer_layouts_setup(PyObject *module);  /* consumer_layouts.c: the documented layouts */
int consumer_native_setup(PyObject *module);   /* consumer_native.c: the native interface */
int consumer_abi_setup(PyObject *module);      /* consumer_abi.c: interface versions */
int consumer_unbound_setup(PyObject *module);  /* consumer_unbound.c: a file that never binds */
int consumer_interpreter_setup(PyObject *module);  /* consumer_interpreter.cpp: interpreter versions */
int consumer_threads_setup(PyObject *module);  /* consumer_threads.c: kernels on native threads */
int consumer_exact_setup(PyObject *module);    /* consumer_exact.cpp: the exact fast paths */
int consumer_vorl_threads_setup(PyObject *module);  /* consumer_vorl_threads.c: the threaded road */
int consumer_into_setup(PyObject *module);     /* consumer_into.c: the into-kernels */

#ifdef __cplusplus
}
#endif

#endif
