/* The tests' module tarnik_consumer.
 *
 * It binds tarnik's native interfaces exactly as a third-party native module
 * of the package would, through the public headers only, and gives the tests
 * a door into them.  The tests build it against the installed tarnik (it
 * never ships); what must look inside tarnik lives in tests/whitebox/.  Each
 * topic lives in its own file and contributes one setup function that adds
 * its functions to the module. */
#ifndef TARNIK_CONSUMER_H
#define TARNIK_CONSUMER_H

/* Its build has no include path into tarnik's private layers and defines
 * TARNIK_PUBLIC_HEADERS_ONLY, which their headers refuse; and they all
 * define TARNIK_PRIVATE_HEADERS (src/interop/ref.hpp). */
#ifdef TARNIK_PRIVATE_HEADERS
#error "tarnik_consumer is built on tarnik's public headers only (see tests/whitebox/ for the rest)"
#endif

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stdint.h>

#include "tarnik/slice_view.h"

#ifdef __cplusplus
extern "C" {
#endif

/* View helpers for every topic (consumer_views.c), through the view runtime
 * of tarnik/views.h.  `kind` names the element type: 'd' double, 'z' double
 * complex, 'i' int (signed 32-bit), 'I' unsigned 32-bit.  They follow the
 * ownership rules of tarnik/slice_view.h and need the GIL (new_result_array
 * takes it itself). */
SliceView consumer_view_from_object(PyObject *object, char kind);
PyObject *consumer_view_to_object(SliceView view, char kind);
SliceView consumer_new_result_array(int64_t n, char kind);

int consumer_vorl_setup(PyObject *module);   /* consumer_vorl.c: the wrapper families */
int consumer_views_setup(PyObject *module);  /* consumer_views.c: the view runtime, bound */
int consumer_moxen_setup(PyObject *module);  /* consumer_moxen.c: the kernels */
int consumer_layouts_setup(PyObject *module);  /* consumer_layouts.c: the documented layouts */
int consumer_native_setup(PyObject *module);   /* consumer_native.c: the native interface */
int consumer_abi_setup(PyObject *module);      /* consumer_abi.c: interface versions */
int consumer_unbound_setup(PyObject *module);  /* consumer_unbound.c: a file that never binds */
int consumer_threads_setup(PyObject *module);  /* consumer_threads.c: kernels on native threads */
int consumer_vorl_threads_setup(PyObject *module);  /* consumer_vorl_threads.c: the threaded road */
int consumer_rows_setup(PyObject *module);     /* consumer_rows.c: read-only views, rows and parts */
int consumer_sort_rows_setup(PyObject *module);  /* consumer_sort_rows.c: sorting rows of any layout */
int consumer_into_setup(PyObject *module);     /* consumer_into.c: the into-kernels */

#ifdef __cplusplus
}
#endif

#endif
