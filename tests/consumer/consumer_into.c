/* tarnik._consumer: the tests' door into tarnik.ops.into.
 *
 * Binds the 8 entries with import_into() from the public header, as any
 * native module of the package would, and calls them with views lent from
 * the caller's buffers (any strides; the owner is the buffer's exporter,
 * held by the buffer for the call, and never touched by the kernels).
 *
 *   into_call(name, x, out, out_type, positions=None, reverse=None,
 *             nogil=False) -> status
 *       out_type   the TarnikElementType the caller names for out (an int,
 *                  passed as it is, so that wrong codes can be tried)
 *       positions  permute's positions (unsigned 32-bit buffer)
 *       reverse    None (NULL options) or argsort's reverse flag
 *   into_threads_run(name, x, threads, iterations, hold_gil=False) -> seconds
 *       `threads` native threads, each calling the entry `iterations`
 *       times on its own copy of x into its own result memory (permute
 *       with the reversing positions), joined by the caller; with hold_gil
 *       the caller keeps the GIL while it joins.  Fails with RuntimeError
 *       when a call returns a status other than INTO_OK.
 *   into_call_cost(name, x, iterations) -> seconds
 *       `iterations` calls on this thread with the GIL released, for the
 *       fixed cost of a small call.
 *   into_status_texts() -> [text of status 0, 1, ..., 5, unknown] */
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "consumer.h"
#include "tarnik/into.h"

typedef enum IntoKind { K_MAP, K_ARGSORT, K_PERMUTE } IntoKind;

typedef struct IntoRow {
    const char *name;
    TarnikElementType out_type;
    Py_ssize_t out_size;
    IntoKind kind;
    void *slot; /* address of the bound pointer */
} IntoRow;

static const IntoRow rows[] = {
    {"sign", TARNIK_INT, 4, K_MAP, &into_sign},
    {"csign", TARNIK_DOUBLE_COMPLEX, 16, K_MAP, &into_csign},
    {"fabs", TARNIK_DOUBLE, 8, K_MAP, &into_fabs},
    {"cabs", TARNIK_DOUBLE, 8, K_MAP, &into_cabs},
    {"sqrt", TARNIK_DOUBLE, 8, K_MAP, &into_sqrt},
    {"csqrt", TARNIK_DOUBLE_COMPLEX, 16, K_MAP, &into_csqrt},
    {"argsort", TARNIK_UNSIGNED_LONG, 4, K_ARGSORT, &into_argsort},
    {"permute", TARNIK_DOUBLE, 8, K_PERMUTE, &into_permute},
};

static const IntoRow *row_named(const char *name)
{
    size_t i;
    for (i = 0; i < sizeof rows / sizeof rows[0]; ++i)
        if (strcmp(rows[i].name, name) == 0)
            return &rows[i];
    PyErr_Format(PyExc_KeyError, "no into entry %s", name);
    return NULL;
}

/* A view lent from a buffer. */
static SliceView lent(PyObject *exporter, const Py_buffer *buffer)
{
    SliceView view = slice_view_empty();
    view.owner = exporter;
    view.data = (char *)buffer->buf;
    view.shape[0] = buffer->ndim == 0 ? 1 : buffer->shape[0];
    view.strides[0] = buffer->ndim == 0 ? buffer->itemsize : buffer->strides[0];
    view.suboffsets[0] = -1;
    return view;
}

/* One call; the status. */
static int invoke(const IntoRow *row, SliceView x, SliceView out, TarnikElementType out_type,
                  SliceView positions, ArgsortOptions *options)
{
    switch (row->kind) {
    case K_MAP: return (*(IntoMapFn *)row->slot)(x, out, out_type);
    case K_ARGSORT: return (*(IntoArgsortFn *)row->slot)(x, out, out_type, options);
    case K_PERMUTE: break;
    }
    return (*(IntoPermuteFn *)row->slot)(x, positions, out, out_type);
}

static PyObject *into_call(PyObject *self, PyObject *args, PyObject *kwargs)
{
    static char *keywords[] = {"name", "x", "out", "out_type", "positions", "reverse", "nogil", NULL};
    const char *name;
    PyObject *x, *out, *positions = Py_None, *reverse = Py_None;
    int out_type, nogil = 0, status, release_positions = 0;
    const IntoRow *row;
    Py_buffer xb, ob, pb;
    SliceView positions_view = slice_view_empty();
    ArgsortOptions options = {1, 0};
    (void)self;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "sOOi|OOp", keywords, &name, &x, &out, &out_type,
                                     &positions, &reverse, &nogil) ||
        (row = row_named(name)) == NULL)
        return NULL;
    if (reverse != Py_None && (options.reverse = PyObject_IsTrue(reverse)) < 0)
        return NULL;
    if (PyObject_GetBuffer(x, &xb, PyBUF_STRIDES | PyBUF_FORMAT) < 0)
        return NULL;
    if (PyObject_GetBuffer(out, &ob, PyBUF_STRIDES | PyBUF_WRITABLE | PyBUF_FORMAT) < 0) {
        PyBuffer_Release(&xb);
        return NULL;
    }
    if (positions != Py_None) {
        if (PyObject_GetBuffer(positions, &pb, PyBUF_STRIDES | PyBUF_FORMAT) < 0) {
            PyBuffer_Release(&xb);
            PyBuffer_Release(&ob);
            return NULL;
        }
        release_positions = 1;
        positions_view = lent(positions, &pb);
    }
    {
        SliceView xv = lent(x, &xb), ov = lent(out, &ob);
        ArgsortOptions *given = reverse == Py_None ? NULL : &options;
        if (nogil) {
            Py_BEGIN_ALLOW_THREADS
            status = invoke(row, xv, ov, (TarnikElementType)out_type, positions_view, given);
            Py_END_ALLOW_THREADS
        } else {
            status = invoke(row, xv, ov, (TarnikElementType)out_type, positions_view, given);
        }
    }
    if (release_positions)
        PyBuffer_Release(&pb);
    PyBuffer_Release(&ob);
    PyBuffer_Release(&xb);
    return PyLong_FromLong(status);
}

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

typedef struct Worker {
    pthread_t thread;
    const IntoRow *row;
    SliceView x, out, positions;
    Py_ssize_t iterations;
    int status;
} Worker;

static void *work(void *argument)
{
    Worker *worker = (Worker *)argument;
    Py_ssize_t i;
    for (i = 0; i < worker->iterations && worker->status == INTO_OK; ++i)
        worker->status = invoke(worker->row, worker->x, worker->out, worker->row->out_type,
                                worker->positions, NULL);
    return NULL;
}

static SliceView dense(char *data, Py_ssize_t n, Py_ssize_t size)
{
    SliceView view = slice_view_empty();
    view.owner = Py_None; /* memory of the run, owned by no object */
    view.data = data;
    view.shape[0] = n;
    view.strides[0] = size;
    view.suboffsets[0] = -1;
    return view;
}

static PyObject *into_threads_run(PyObject *self, PyObject *args, PyObject *kwargs)
{
    static char *keywords[] = {"name", "x", "threads", "iterations", "hold_gil", NULL};
    const char *name;
    PyObject *x;
    Py_ssize_t threads, iterations, i, k, n, started = 0, slot;
    int hold_gil = 0, failed = 0;
    Py_buffer buffer;
    Worker *workers;
    char *memory;
    const IntoRow *row;
    double elapsed;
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
    n = buffer.len / buffer.itemsize;
    /* Per worker, 64-byte aligned: its copy of x, its result, its positions. */
    slot = ((buffer.len + 63) / 64 + (n * row->out_size + 63) / 64 + (n * 4 + 63) / 64) * 64;
    workers = (Worker *)PyMem_Calloc((size_t)threads, sizeof(Worker));
    memory = (char *)aligned_alloc(64, (size_t)(threads * slot) + 64);
    if (workers == NULL || memory == NULL) {
        PyMem_Free(workers);
        free(memory);
        PyBuffer_Release(&buffer);
        return PyErr_NoMemory();
    }
    for (i = 0; i < threads; ++i) {
        char *base = memory + i * slot;
        char *out = base + (buffer.len + 63) / 64 * 64;
        uint32_t *positions = (uint32_t *)(out + (n * row->out_size + 63) / 64 * 64);
        memcpy(base, buffer.buf, (size_t)buffer.len);
        for (k = 0; k < n; ++k)
            positions[k] = (uint32_t)(n - 1 - k);
        workers[i].row = row;
        workers[i].iterations = iterations;
        workers[i].x = dense(base, n, buffer.itemsize);
        workers[i].out = dense(out, n, row->out_size);
        workers[i].positions = dense((char *)positions, n, 4);
        workers[i].status = INTO_OK;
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
    for (i = 0; i < started; ++i)
        failed = failed || workers[i].status != INTO_OK;
    PyMem_Free(workers);
    free(memory);
    PyBuffer_Release(&buffer);
    if (started < threads) {
        PyErr_SetString(PyExc_RuntimeError, "could not start the threads");
        return NULL;
    }
    if (failed) {
        PyErr_SetString(PyExc_RuntimeError, "an into-kernel returned a failure status");
        return NULL;
    }
    return PyFloat_FromDouble(elapsed);
}

static PyObject *into_call_cost(PyObject *self, PyObject *args)
{
    const char *name;
    PyObject *x;
    Py_ssize_t iterations, i, n;
    const IntoRow *row;
    Py_buffer buffer;
    char *memory;
    int status = INTO_OK;
    double elapsed;
    (void)self;
    if (!PyArg_ParseTuple(args, "sOn", &name, &x, &iterations) || (row = row_named(name)) == NULL)
        return NULL;
    if (PyObject_GetBuffer(x, &buffer, PyBUF_C_CONTIGUOUS) < 0)
        return NULL;
    n = buffer.len / buffer.itemsize;
    memory = (char *)aligned_alloc(64, (size_t)((n * 16 + 63) / 64 * 64 + 64));
    if (memory == NULL) {
        PyBuffer_Release(&buffer);
        return PyErr_NoMemory();
    }
    {
        SliceView xv = lent(x, &buffer), out = dense(memory, n, row->out_size);
        SliceView positions = dense(memory + (n * 8 + 63) / 64 * 64, n, 4);
        for (i = 0; i < n; ++i)
            ((uint32_t *)positions.data)[i] = (uint32_t)i;
        Py_BEGIN_ALLOW_THREADS
        elapsed = now();
        if (row->kind == K_MAP) { /* as a caller of one map would call it */
            IntoMapFn map = *(IntoMapFn *)row->slot;
            for (i = 0; i < iterations && status == INTO_OK; ++i)
                status = map(xv, out, row->out_type);
        } else {
            for (i = 0; i < iterations && status == INTO_OK; ++i)
                status = invoke(row, xv, out, row->out_type, positions, NULL);
        }
        elapsed = now() - elapsed;
        Py_END_ALLOW_THREADS
    }
    free(memory);
    PyBuffer_Release(&buffer);
    if (status != INTO_OK) {
        PyErr_Format(PyExc_RuntimeError, "status %d", status);
        return NULL;
    }
    return PyFloat_FromDouble(elapsed);
}

static PyObject *into_status_texts(PyObject *self, PyObject *unused)
{
    (void)self;
    (void)unused;
    return Py_BuildValue("[sssssss]", into_status_text(0), into_status_text(1), into_status_text(2),
                         into_status_text(3), into_status_text(4), into_status_text(5),
                         into_status_text(99));
}

static PyMethodDef into_methods[] = {
    {"into_call", (PyCFunction)(void (*)(void))into_call, METH_VARARGS | METH_KEYWORDS, NULL},
    {"into_threads_run", (PyCFunction)(void (*)(void))into_threads_run, METH_VARARGS | METH_KEYWORDS, NULL},
    {"into_call_cost", into_call_cost, METH_VARARGS, NULL},
    {"into_status_texts", into_status_texts, METH_NOARGS, NULL},
    {NULL, NULL, 0, NULL},
};

int consumer_into_setup(PyObject *module)
{
    if (import_into() < 0)
        return -1;
    return PyModule_AddFunctions(module, into_methods);
}
