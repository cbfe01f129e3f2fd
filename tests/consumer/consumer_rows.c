/* tarnik_consumer: views of read-only buffers and of the rows of a 2-D
 * buffer, through view_from_object_flags and slice_view_part of the public
 * headers, on the binding consumer_native.c makes (call native_bind()).
 *
 *   rows_view(x, kind, flags)   ((ndim, rows or n, row length), the view as a view object)
 *   rows_sums(x)                sum_5 of each row of a flat view of x, from parts of it
 *   rows_kept(x, r)             row r as a retained part, handed back as a view object
 *                               after the whole view was released */
#define TARNIK_SHARED_BINDINGS
#define TARNIK_NO_IMPORT
#include "consumer.h"
#include "tarnik/moxen.h"
#include "tarnik/views.h"

static int kind_of(const char *kind, TarnikElementType *out)
{
    switch (kind[0]) {
    case 'd': *out = TARNIK_DOUBLE; return 0;
    case 'z': *out = TARNIK_DOUBLE_COMPLEX; return 0;
    case 'i': *out = TARNIK_INT; return 0;
    case 'I': *out = TARNIK_UNSIGNED_LONG; return 0;
    case 'f': *out = TARNIK_FLOAT; return 0;
    default: PyErr_SetString(PyExc_ValueError, "kind is one of d, z, i, I, f"); return -1;
    }
}

static PyObject *rows_view(PyObject *self, PyObject *args)
{
    PyObject *object, *shown;
    const char *kind;
    int flags;
    TarnikElementType type;
    TarnikViewShape shape = {-1, {-1, -1}};
    SliceView view;
    (void)self;
    if (!PyArg_ParseTuple(args, "Osi", &object, &kind, &flags) || kind_of(kind, &type) < 0)
        return NULL;
    view = view_from_object_flags(object, type, flags, &shape);
    if (view.owner == NULL)
        return NULL;
    shown = view_hand_back(&view, type);
    if (shown == NULL)
        return NULL;
    return Py_BuildValue("((LLL)N)", (long long)shape.ndim, (long long)shape.extents[0],
                         (long long)shape.extents[1], shown);
}

static PyObject *rows_sums(PyObject *self, PyObject *x)
{
    TarnikViewShape shape;
    SliceView view;
    PyObject *sums;
    int64_t r;
    (void)self;
    view = view_from_object_flags(x, TARNIK_DOUBLE, TARNIK_VIEW_READONLY | TARNIK_VIEW_ROWS, &shape);
    if (view.owner == NULL)
        return NULL;
    sums = PyList_New(0);
    for (r = 0; sums != NULL && r < (shape.ndim == 2 ? shape.extents[0] : 1); ++r) {
        int64_t length = shape.ndim == 2 ? shape.extents[1] : shape.extents[0];
        PyObject *sum = PyFloat_FromDouble(moxen_sum_5(slice_view_part(view, r * length, length)));
        if (sum == NULL || PyList_Append(sums, sum) < 0)
            Py_CLEAR(sums);
        Py_XDECREF(sum);
    }
    view_release(&view);
    return sums;
}

static PyObject *rows_kept(PyObject *self, PyObject *args)
{
    PyObject *x;
    long long r;
    TarnikViewShape shape;
    SliceView view, part;
    (void)self;
    if (!PyArg_ParseTuple(args, "OL", &x, &r))
        return NULL;
    view = view_from_object_flags(x, TARNIK_DOUBLE, TARNIK_VIEW_ROWS, &shape);
    if (view.owner == NULL)
        return NULL;
    part = slice_view_part(view, r * shape.extents[1], shape.extents[1]);
    view_retain(part);
    view_release(&view);
    return view_hand_back(&part, TARNIK_DOUBLE);
}

static PyMethodDef rows_functions[] = {
    {"rows_view", rows_view, METH_VARARGS, "view_from_object_flags(x, kind, flags): (shape, view object)."},
    {"rows_sums", rows_sums, METH_O, "sum_5 of each row of x, from parts of one flat view."},
    {"rows_kept", rows_kept, METH_VARARGS, "Row r of x as a retained part, handed back."},
    {NULL, NULL, 0, NULL},
};

int consumer_rows_setup(PyObject *module)
{
    return PyModule_AddFunctions(module, rows_functions);
}
