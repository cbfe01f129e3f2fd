/* tarnik_consumer: kernels called from native threads, as a module that
 * runs a pool of workers (or an OpenMP loop) would call them.
 *
 *   threads_run(name, x, threads, iterations, hold_gil=False) -> seconds
 *       starts `threads` native threads, each calling the kernel `name`
 *       `iterations` times on its own copy of the float64 (or complex128)
 *       buffer x, and joins them.  With hold_gil the caller keeps the GIL
 *       while it joins, so a kernel that waits for the GIL never returns;
 *       without it the GIL is released for the whole run, and the time is
 *       that of the run.  View results are released at once.
 *   call_nogil(name, x)
 *       one call on a view lent from x, the GIL released around the kernel
 *       (a view result is released after the GIL is back), for calls from
 *       many Python threads.
 *   small_call(name, x) -> view object
 *       one call of a view-returning kernel on a view lent from x, handed
 *       back with view_hand_back: the fixed cost of a small call from
 *       Python, without the option parsing of moxen_call.  With a third
 *       argument the result is released unread instead. */
#include <pthread.h>
#include <string.h>
#include <time.h>

#include "consumer.h"
#include "tarnik/moxen.h"
#include "tarnik/views.h"

typedef enum Kind {
    K_MoxenEqualFn, K_MoxenCloseFn, K_MoxenMapFn, K_MoxenReduceFn, K_MoxenNormFn, K_MoxenPermuteFn,
    K_MoxenComplexReduceFn, K_MoxenIndexFn, K_MoxenIndexPairFn, K_MoxenSortFn, K_MoxenArgsortFn,
    K_MoxenIntReduceFn, K_MoxenUIntReduceFn, K_MoxenFloatReduceFn
} Kind;

typedef struct Row {
    const char *name;
    Kind kind;
    void *slot; /* address of the bound pointer */
} Row;

#define ROW_(name, type, signature) {#name, K_##type, (void *)&moxen_##name},
static const Row rows[] = {MOXEN_ENTRIES(ROW_)};
#undef ROW_

static int bound;

static const Row *row_named(const char *name)
{
    size_t i;
    if (!bound) {
        if (import_moxen() < 0 || import_tarnik_views() < 0)
            return NULL;
        bound = 1;
    }
    for (i = 0; i < sizeof rows / sizeof rows[0]; ++i)
        if (strcmp(rows[i].name, name) == 0)
            return &rows[i];
    PyErr_Format(PyExc_KeyError, "no moxen entry %s", name);
    return NULL;
}

#define CALL_(type, ...) ((*(type *)row->slot)(__VA_ARGS__))

/* One call; a view result is returned (the empty view for the others). */
static SliceView call(const Row *row, SliceView x)
{
    SliceView result = slice_view_empty();
    switch (row->kind) {
    case K_MoxenEqualFn: (void)CALL_(MoxenEqualFn, x, x); break;
    case K_MoxenCloseFn: (void)CALL_(MoxenCloseFn, x, x, NULL); break;
    case K_MoxenMapFn: result = CALL_(MoxenMapFn, x); break;
    case K_MoxenReduceFn: (void)CALL_(MoxenReduceFn, x); break;
    case K_MoxenNormFn: (void)CALL_(MoxenNormFn, x, NULL); break;
    case K_MoxenPermuteFn: result = CALL_(MoxenPermuteFn, x, x); break;
    case K_MoxenComplexReduceFn: (void)CALL_(MoxenComplexReduceFn, x); break;
    case K_MoxenIndexFn: (void)CALL_(MoxenIndexFn, x); break;
    case K_MoxenIndexPairFn: (void)CALL_(MoxenIndexPairFn, x); break;
    case K_MoxenSortFn: CALL_(MoxenSortFn, x); break;
    case K_MoxenArgsortFn: result = CALL_(MoxenArgsortFn, x, NULL); break;
    case K_MoxenIntReduceFn: (void)CALL_(MoxenIntReduceFn, x); break;
    case K_MoxenUIntReduceFn: (void)CALL_(MoxenUIntReduceFn, x); break;
    case K_MoxenFloatReduceFn: (void)CALL_(MoxenFloatReduceFn, x); break;
    }
    return result;
}

/* One call, its view result released at once (which takes the GIL only
 * when the result's last acquisition goes, as for any caller). */
static void invoke(const Row *row, SliceView x)
{
    SliceView result = call(row, x);
    view_release(&result);
}

typedef struct Worker {
    pthread_t thread;
    const Row *row;
    SliceView view;
    Py_ssize_t iterations;
} Worker;

static void *work(void *argument)
{
    Worker *worker = (Worker *)argument;
    Py_ssize_t i;
    for (i = 0; i < worker->iterations; ++i)
        invoke(worker->row, worker->view);
    return NULL;
}

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

static PyObject *threads_run(PyObject *self, PyObject *args, PyObject *kwargs)
{
    static char *keywords[] = {"name", "x", "threads", "iterations", "hold_gil", NULL};
    const char *name;
    PyObject *x;
    Py_ssize_t threads, iterations, i, started = 0;
    int hold_gil = 0;
    Py_buffer buffer;
    Worker *workers;
    char *copies;
    const Row *row;
    double elapsed = 0.0;
    PyThreadState *saved = NULL;
    (void)self;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "sOnn|p", keywords, &name, &x, &threads, &iterations,
                                     &hold_gil) ||
        (row = row_named(name)) == NULL)
        return NULL;
    if (threads < 1 || threads > 256) {
        PyErr_SetString(PyExc_ValueError, "1 to 256 threads");
        return NULL;
    }
    if (PyObject_GetBuffer(x, &buffer, PyBUF_C_CONTIGUOUS) < 0)
        return NULL;
    workers = (Worker *)PyMem_Calloc((size_t)threads, sizeof(Worker));
    copies = (char *)PyMem_Malloc((size_t)(threads * buffer.len) + 1);
    if (workers == NULL || copies == NULL) {
        PyMem_Free(workers);
        PyMem_Free(copies);
        PyBuffer_Release(&buffer);
        return PyErr_NoMemory();
    }
    for (i = 0; i < threads; ++i) {
        char *copy = copies + i * buffer.len;
        memcpy(copy, buffer.buf, (size_t)buffer.len);
        workers[i].row = row;
        workers[i].iterations = iterations;
        workers[i].view = slice_view_empty();
        workers[i].view.owner = x; /* lent to the kernels, which never retain it */
        workers[i].view.data = copy;
        workers[i].view.shape[0] = buffer.len / buffer.itemsize;
        workers[i].view.strides[0] = buffer.itemsize;
        workers[i].view.suboffsets[0] = -1;
    }
    if (!hold_gil)
        saved = PyEval_SaveThread();
    elapsed = now();
    for (; started < threads; ++started)
        if (pthread_create(&workers[started].thread, NULL, work, &workers[started]) != 0)
            break;
    for (i = 0; i < started; ++i)
        pthread_join(workers[i].thread, NULL);
    elapsed = now() - elapsed;
    if (!hold_gil)
        PyEval_RestoreThread(saved);
    PyMem_Free(workers);
    PyMem_Free(copies);
    PyBuffer_Release(&buffer);
    if (started < threads) {
        PyErr_SetString(PyExc_RuntimeError, "could not start the threads");
        return NULL;
    }
    return PyFloat_FromDouble(elapsed);
}

static PyObject *last_name;
static const Row *last_row;

static PyObject *small_call(PyObject *self, PyObject *const *args, Py_ssize_t nargs)
{
    const Row *row;
    Py_buffer buffer;
    SliceView view = slice_view_empty(), result;
    (void)self;
    if (nargs < 2 || nargs > 3 || !PyUnicode_Check(args[0])) {
        PyErr_SetString(PyExc_TypeError, "small_call(name, x)");
        return NULL;
    }
    /* The name a loop passes is one object: look it up once. */
    if (args[0] != last_name) {
        if ((last_row = row_named(PyUnicode_AsUTF8(args[0]))) == NULL)
            return NULL;
        Py_XSETREF(last_name, Py_NewRef(args[0]));
    }
    row = last_row;
    if (row->kind != K_MoxenMapFn) {
        PyErr_SetString(PyExc_ValueError, "small_call takes element-wise kernels");
        return NULL;
    }
    if (PyObject_GetBuffer(args[1], &buffer, PyBUF_STRIDES) < 0)
        return NULL;
    view.owner = args[1]; /* lent for the call */
    view.data = (char *)buffer.buf;
    view.shape[0] = buffer.shape[0];
    view.strides[0] = buffer.strides[0];
    view.suboffsets[0] = -1;
    result = CALL_(MoxenMapFn, view);
    PyBuffer_Release(&buffer);
    if (result.owner == NULL)
        return NULL;
    if (nargs == 3) { /* the kernel alone: release the result unread */
        view_release(&result);
        Py_RETURN_NONE;
    }
    return view_hand_back(&result, strcmp(row->name, "sign") == 0 ? TARNIK_INT
                                   : result.strides[0] == 16       ? TARNIK_DOUBLE_COMPLEX
                                                                   : TARNIK_DOUBLE);
}

/* call_nogil(name, x): one call on a view lent from x with the GIL released
 * around the kernel, as NumPy releases it around its loops: for calls from
 * several Python threads at once. */
static PyObject *call_nogil(PyObject *self, PyObject *const *args, Py_ssize_t nargs)
{
    const Row *row;
    Py_buffer buffer;
    SliceView view = slice_view_empty();
    (void)self;
    if (nargs != 2 || !PyUnicode_Check(args[0])) {
        PyErr_SetString(PyExc_TypeError, "call_nogil(name, x)");
        return NULL;
    }
    if ((row = row_named(PyUnicode_AsUTF8(args[0]))) == NULL ||
        PyObject_GetBuffer(args[1], &buffer, PyBUF_STRIDES) < 0)
        return NULL;
    view.owner = args[1];
    view.data = (char *)buffer.buf;
    view.shape[0] = buffer.shape[0];
    view.strides[0] = buffer.strides[0];
    view.suboffsets[0] = -1;
    SliceView result;
    Py_BEGIN_ALLOW_THREADS
    result = call(row, view);
    Py_END_ALLOW_THREADS
    view_release(&result);  /* with the GIL back: freeing it costs no second wait */
    PyBuffer_Release(&buffer);
    Py_RETURN_NONE;
}

static PyMethodDef thread_functions[] = {
    {"threads_run", (PyCFunction)(void (*)(void))threads_run, METH_VARARGS | METH_KEYWORDS,
     "threads_run(name, x, threads, iterations, hold_gil=False): a kernel on native threads."},
    {"call_nogil", (PyCFunction)(void (*)(void))call_nogil, METH_FASTCALL,
     "call_nogil(name, x): one kernel call with the GIL released around it."},
    {"small_call", (PyCFunction)(void (*)(void))small_call, METH_FASTCALL,
     "small_call(name, x): one element-wise kernel call, the result as a view object."},
    {NULL, NULL, 0, NULL},
};

int consumer_threads_setup(PyObject *module)
{
    return PyModule_AddFunctions(module, thread_functions);
}
