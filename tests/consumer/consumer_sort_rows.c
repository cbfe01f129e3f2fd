/* tarnik_consumer: sort and argsort over many rows of any layout in one
 * call, for bench/bench_sort.py (the kernel's own time, without a Python
 * call per row).  Binds the entries through the public header.
 *
 *   sort_rows(name, buffer, n, rows, stride, offset=0, reverse=0) -> None
 *       name "sort" or "argsort" (whose results are released unread);
 *       buffer a writable contiguous buffer holding `rows` blocks of
 *       n * |stride| bytes after `offset` bytes; row r is the view of n
 *       doubles `stride` bytes apart (|stride| >= 8) in block r, from its
 *       first element for a positive stride, from its last for a negative
 *       one.  offset may make every element unaligned. */
#include "consumer.h"
#include "tarnik/moxen.h"

#include <string.h>

static int bound = 0;

static PyObject *sort_rows(PyObject *self, PyObject *args, PyObject *kwargs)
{
    static char *keywords[] = {"name", "buffer", "n", "rows", "stride", "offset", "reverse", NULL};
    const char *name;
    Py_buffer buffer;
    Py_ssize_t n, rows, stride, offset = 0, block, span, r;
    int reverse = 0, argsort;
    ArgsortOptions options;
    (void)self;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "sw*nnn|ni", keywords, &name, &buffer, &n, &rows,
                                     &stride, &offset, &reverse))
        return NULL;
    argsort = strcmp(name, "argsort") == 0;
    span = stride < 0 ? -stride : stride;
    if ((!argsort && strcmp(name, "sort") != 0) || n < 1 || rows < 1 || span < 8 || offset < 0 ||
        span > PY_SSIZE_T_MAX / n || n * span > (buffer.len - offset) / rows) {
        PyBuffer_Release(&buffer);
        PyErr_SetString(PyExc_ValueError, "sort_rows: the buffer does not hold the rows");
        return NULL;
    }
    if (!bound) {
        if (import_moxen() < 0) {
            PyBuffer_Release(&buffer);
            return NULL;
        }
        bound = 1;
    }
    block = n * span;
    options.count = 1;
    options.reverse = reverse;
    Py_BEGIN_ALLOW_THREADS
    for (r = 0; r < rows; ++r) {
        char *first = (char *)buffer.buf + offset + r * block + (stride < 0 ? block - span : 0);
        SliceView view = slice_view_empty();
        view.data = first;
        view.shape[0] = n;
        view.strides[0] = stride;
        view.suboffsets[0] = -1;
        if (argsort) {
            SliceView order = moxen_argsort(view, &options);
            view_release(&order);
        } else {
            moxen_sort(view);
        }
    }
    Py_END_ALLOW_THREADS
    PyBuffer_Release(&buffer);
    Py_RETURN_NONE;
}

static PyMethodDef methods[] = {
    {"sort_rows", (PyCFunction)(void (*)(void))sort_rows, METH_VARARGS | METH_KEYWORDS, NULL},
    {NULL, NULL, 0, NULL},
};

int consumer_sort_rows_setup(PyObject *module)
{
    return PyModule_AddFunctions(module, methods);
}
