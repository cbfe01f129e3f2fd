/* tarnik_consumer: the tests' door into tarnik.ops.moxen.
 *
 * Binds all 45 entries with import_moxen() from the public header, as any
 * native module of the package would, and calls them with views of the
 * caller's buffers.  Those views are lent (slice_view.h rule 2): the kernels
 * never retain or release them, so they are built straight from a Py_buffer
 * and their owner is the buffer's exporter, held by the buffer for the
 * call.  With runtime_views=True the views come from the view runtime
 * instead (consumer_view_from_object) and are released afterwards.
 *
 *   moxen_entries() -> [(name, address, signature), ...]   as bound
 *   moxen_call(name, *views, options=None, nogil=False, repeat=1,
 *              result="copy", length=None, runtime_views=False, advance=0)
 *       views    buffers (any strides) or None; element sizes are checked,
 *                formats are not, so int32 bits may be passed as uint32
 *       options  None (NULL record) or a tuple (count, field, field...);
 *                fields not given hold a poison value the kernel must not use
 *       nogil    run the calls with the GIL released
 *       repeat   call the kernel this many times (results but the last are
 *                dropped), for benchmarks
 *       result   for view results: "copy" (bytes of the elements in view
 *                order), "object" (a view object, 'd' and 'z' results only),
 *                "info" ((extent, stride, acquisition count, owner
 *                refcount) just before the release) or "none" (released
 *                unread, for benchmarks)
 *       length   overrides the first view's extent (no element may be read
 *                before the kernel fails on it)
 *       advance  bytes the first view moves on after each of the repeated
 *                calls, so that every call sees fresh elements (benchmarks
 *                of sorting); the first buffer is contiguous and holds them
 *                all
 *   moxen_reference_sum(x, kind="d", repeat=1) -> float
 *       a plain sequential loop over the elements: the bar sum_4/sum_5 are
 *       measured against ("z": the parts of complex values, for sum_6;
 *       the result is then the sum of the two parts' sums). */
#include "consumer.h"
#include "tarnik/moxen.h"

#include <math.h>
#include <string.h>

typedef enum Shape {
    S_EQUAL, S_CLOSE, S_MAP, S_REDUCE_D, S_NORM, S_PERMUTE, S_REDUCE_Z, S_INDEX,
    S_INDEX_PAIR, S_SORT, S_ARGSORT, S_REDUCE_I32, S_REDUCE_U32, S_REDUCE_F32
} Shape;

typedef struct EntryInfo {
    const char *name;
    Shape shape;
    char in_kind;  /* element of the (first) view argument */
    char out_kind; /* element of a view result */
    void *slot;    /* address of the bound function pointer */
} EntryInfo;

/* The call shape of each native type of the header. */
#define SHAPE_MoxenEqualFn S_EQUAL
#define SHAPE_MoxenCloseFn S_CLOSE
#define SHAPE_MoxenMapFn S_MAP
#define SHAPE_MoxenReduceFn S_REDUCE_D
#define SHAPE_MoxenNormFn S_NORM
#define SHAPE_MoxenPermuteFn S_PERMUTE
#define SHAPE_MoxenComplexReduceFn S_REDUCE_Z
#define SHAPE_MoxenIndexFn S_INDEX
#define SHAPE_MoxenIndexPairFn S_INDEX_PAIR
#define SHAPE_MoxenSortFn S_SORT
#define SHAPE_MoxenArgsortFn S_ARGSORT
#define SHAPE_MoxenIntReduceFn S_REDUCE_I32
#define SHAPE_MoxenUIntReduceFn S_REDUCE_U32
#define SHAPE_MoxenFloatReduceFn S_REDUCE_F32

/* The element kinds of each entry's (first) view argument and of its view
 * result, which the header's list does not carry. */
#define KINDS_cequal 'z', 0
#define KINDS_allclose 'd', 0
#define KINDS_callclose 'z', 0
#define KINDS_anyclose 'd', 0
#define KINDS_canyclose 'z', 0
#define KINDS_sign 'd', 'i'
#define KINDS_csign 'z', 'z'
#define KINDS_fabs 'd', 'd'
#define KINDS_cabs 'z', 'd'
#define KINDS_width 'd', 0
#define KINDS_cwidth 'z', 0
#define KINDS_sqrt 'd', 'd'
#define KINDS_csqrt 'z', 'z'
#define KINDS_norm 'd', 0
#define KINDS_cnorm 'z', 0
#define KINDS_permute 'd', 'd'
#define KINDS_cprod 'z', 0
#define KINDS_mean 'd', 0
#define KINDS_min 'd', 0
#define KINDS_max 'd', 0
#define KINDS_argmin 'd', 0
#define KINDS_argmax 'd', 0
#define KINDS_argminmax 'd', 0
#define KINDS_sort 'd', 0
#define KINDS_argsort 'd', 'I'
#define KINDS_equal_0 'i', 0
#define KINDS_equal_1 'I', 0
#define KINDS_equal_2 'i', 0
#define KINDS_equal_3 'I', 0
#define KINDS_equal_4 'f', 0
#define KINDS_equal_5 'd', 0
#define KINDS_sum_0 'i', 0
#define KINDS_sum_1 'I', 0
#define KINDS_sum_2 'i', 0
#define KINDS_sum_3 'I', 0
#define KINDS_sum_4 'f', 0
#define KINDS_sum_5 'd', 0
#define KINDS_sum_6 'z', 0
#define KINDS_prod_0 'i', 0
#define KINDS_prod_1 'I', 0
#define KINDS_prod_2 'i', 0
#define KINDS_prod_3 'I', 0
#define KINDS_prod_4 'f', 0
#define KINDS_prod_5 'd', 0
#define KINDS_prod_6 'z', 0

/* One row per entry of the header's MOXEN_ENTRIES, in its order: an entry
 * the header gains without its kinds here does not compile. */
#define ROW(name, type, signature) {#name, SHAPE_##type, KINDS_##name, (void *)&moxen_##name},
static const EntryInfo entries[] = {MOXEN_ENTRIES(ROW)};
#undef ROW
#define ENTRY_COUNT ((int)(sizeof entries / sizeof entries[0]))

/* A value no test uses as a tolerance or order: a kernel that reads an
 * option field it was not given shows it in its result. */
#define POISON 1e300

static Py_ssize_t kind_size(char kind)
{
    switch (kind) {
    case 'z': return 16;
    case 'd': return 8;
    default: return 4;
    }
}

static const EntryInfo *find_entry(const char *name)
{
    for (int i = 0; i < ENTRY_COUNT; ++i)
        if (strcmp(entries[i].name, name) == 0)
            return &entries[i];
    PyErr_Format(PyExc_KeyError, "no moxen entry %s", name);
    return NULL;
}

/* ---- Views of the arguments ------------------------------------------------- */

typedef struct Argument {
    Py_buffer buffer; /* buffer.obj is NULL when not held */
    SliceView view;
    int from_runtime;
} Argument;

static int lend(PyObject *object, char kind, int writable, int runtime, Argument *arg)
{
    memset(arg, 0, sizeof *arg);
    if (runtime && kind != 'f') {
        arg->view = consumer_view_from_object(object, kind);
        arg->from_runtime = 1;
        return arg->view.owner == NULL ? -1 : 0;
    }
    arg->view = slice_view_empty();
    if (object == Py_None) {
        arg->view.owner = Py_None;
        return 0;
    }
    if (PyObject_GetBuffer(object, &arg->buffer, PyBUF_STRIDES | (writable ? PyBUF_WRITABLE : 0)) < 0) {
        arg->buffer.obj = NULL;
        return -1;
    }
    if (arg->buffer.ndim != 1 || arg->buffer.itemsize != kind_size(kind)) {
        PyErr_Format(PyExc_ValueError, "expected a 1-D buffer of %zd-byte elements",
                     kind_size(kind));
        PyBuffer_Release(&arg->buffer);
        return -1;
    }
    arg->view.owner = object;
    arg->view.data = (char *)arg->buffer.buf;
    arg->view.shape[0] = arg->buffer.shape[0];
    arg->view.strides[0] = arg->buffer.strides[0];
    arg->view.suboffsets[0] = -1;
    return 0;
}

static void unlend(Argument *arg)
{
    if (arg->from_runtime)
        view_release(&arg->view);
    else if (arg->buffer.obj != NULL)
        PyBuffer_Release(&arg->buffer);
}

/* ---- Results ---------------------------------------------------------------- */

static PyObject *view_result(SliceView *view, char kind, const char *mode)
{
    PyObject *out = NULL;
    if (view->owner == NULL) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_SystemError, "kernel returned the empty view without an error");
        return NULL;
    }
    if (PyErr_Occurred()) {
        view_release(view);
        PyErr_SetString(PyExc_SystemError, "kernel returned a view with an error set");
        return NULL;
    }
    if (strcmp(mode, "object") == 0) {
        out = consumer_view_to_object(*view, kind);
    } else if (strcmp(mode, "info") == 0) {
        ViewOwnerHead *owner = (ViewOwnerHead *)view->owner;
        out = Py_BuildValue("(LLin)", (long long)view->shape[0], (long long)view->strides[0],
                            (int)owner->acquisition_count, Py_REFCNT(view->owner));
    } else if (strcmp(mode, "none") == 0) {
        out = Py_NewRef(Py_None);
    } else {
        Py_ssize_t size = kind_size(kind), n = (Py_ssize_t)view->shape[0];
        out = PyBytes_FromStringAndSize(NULL, n * size);
        if (out != NULL && view->strides[0] == size) {
            memcpy(PyBytes_AS_STRING(out), view->data, (size_t)(n * size));
        } else if (out != NULL) {
            char *to = PyBytes_AS_STRING(out);
            for (Py_ssize_t i = 0; i < n; ++i)
                memcpy(to + i * size, view->data + i * view->strides[0], (size_t)size);
        }
    }
    view_release(view);
    return out;
}

/* ---- moxen_call ------------------------------------------------------------- */

typedef union Options {
    CloseOptions close;
    NormOptions norm;
    ArgsortOptions argsort;
} Options;

static int parse_options(PyObject *tuple, Shape shape, Options *options)
{
    int ok = 1;
    memset(options, 0, sizeof *options);
    if (!PyTuple_Check(tuple)) {
        PyErr_SetString(PyExc_TypeError, "options must be None or a tuple");
        return -1;
    }
    if (shape == S_CLOSE) {
        options->close.rtol = options->close.atol = POISON;
        ok = PyArg_ParseTuple(tuple, "i|dd", &options->close.count, &options->close.rtol,
                              &options->close.atol);
    } else if (shape == S_NORM) {
        options->norm.order = POISON;
        ok = PyArg_ParseTuple(tuple, "i|d", &options->norm.count, &options->norm.order);
    } else if (shape == S_ARGSORT) {
        options->argsort.reverse = 12345;
        ok = PyArg_ParseTuple(tuple, "i|i", &options->argsort.count, &options->argsort.reverse);
    } else {
        PyErr_SetString(PyExc_TypeError, "this entry takes no options");
        return -1;
    }
    return ok ? 0 : -1;
}

typedef union Value {
    int i;
    int32_t i32;
    uint32_t u32;
    float f;
    double d;
    Py_complex z;
    IndexPair pair;
    SliceView view;
} Value;

/* One call through the bound pointer; runs with or without the GIL. */
static void invoke(const EntryInfo *e, SliceView *views, void *options, Value *out)
{
    switch (e->shape) {
    case S_EQUAL: out->i = (*(MoxenEqualFn *)e->slot)(views[0], views[1]); break;
    case S_CLOSE: out->i = (*(MoxenCloseFn *)e->slot)(views[0], views[1], options); break;
    case S_MAP: out->view = (*(MoxenMapFn *)e->slot)(views[0]); break;
    case S_REDUCE_D: out->d = (*(MoxenReduceFn *)e->slot)(views[0]); break;
    case S_NORM: out->d = (*(MoxenNormFn *)e->slot)(views[0], options); break;
    case S_PERMUTE: out->view = (*(MoxenPermuteFn *)e->slot)(views[0], views[1]); break;
    case S_REDUCE_Z: out->z = (*(MoxenComplexReduceFn *)e->slot)(views[0]); break;
    case S_INDEX: out->u32 = (*(MoxenIndexFn *)e->slot)(views[0]); break;
    case S_INDEX_PAIR: out->pair = (*(MoxenIndexPairFn *)e->slot)(views[0]); break;
    case S_SORT: (*(MoxenSortFn *)e->slot)(views[0]); break;
    case S_ARGSORT: out->view = (*(MoxenArgsortFn *)e->slot)(views[0], options); break;
    case S_REDUCE_I32: out->i32 = (*(MoxenIntReduceFn *)e->slot)(views[0]); break;
    case S_REDUCE_U32: out->u32 = (*(MoxenUIntReduceFn *)e->slot)(views[0]); break;
    case S_REDUCE_F32: out->f = (*(MoxenFloatReduceFn *)e->slot)(views[0]); break;
    }
}

static int returns_view(Shape shape)
{
    return shape == S_MAP || shape == S_PERMUTE || shape == S_ARGSORT;
}

/* `repeat` calls, the first view moving on `advance` bytes after each; the
 * view results but the last are released.  Runs with or without the GIL. */
static void invoke_repeatedly(const EntryInfo *e, SliceView *views, void *options, Value *out,
                              Py_ssize_t repeat, Py_ssize_t advance)
{
    Py_ssize_t i;
    for (i = 0; i < repeat; ++i) {
        if (i > 0 && returns_view(e->shape))
            view_release(&out->view);
        invoke(e, views, options, out);
        if (i + 1 < repeat)
            views[0].data += advance;
    }
}

static int argument_count(Shape shape)
{
    return shape == S_EQUAL || shape == S_CLOSE || shape == S_PERMUTE ? 2 : 1;
}

static PyObject *moxen_call(PyObject *self, PyObject *args, PyObject *kwargs)
{
    static char *keywords[] = {"options", "nogil", "repeat", "result", "length", "runtime_views",
                               "advance", NULL};
    PyObject *options_object = Py_None, *length_object = Py_None, *result = NULL;
    int nogil = 0, runtime = 0;
    Py_ssize_t repeat = 1, advance = 0;
    const char *mode = "copy";
    Options options, before;
    void *options_address = NULL;
    Argument arguments[2];
    SliceView views[2];
    Value value;
    const EntryInfo *e;
    Py_ssize_t given = PyTuple_GET_SIZE(args);
    int lent = 0;
    (void)self;
    memset(&value, 0, sizeof value);

    if (given < 1 || !PyUnicode_Check(PyTuple_GET_ITEM(args, 0))) {
        PyErr_SetString(PyExc_TypeError, "moxen_call(name, *views, ...)");
        return NULL;
    }
    e = find_entry(PyUnicode_AsUTF8(PyTuple_GET_ITEM(args, 0)));
    if (e == NULL)
        return NULL;
    {
        PyObject *empty = PyTuple_New(0);
        int ok = empty != NULL &&
                 PyArg_ParseTupleAndKeywords(empty, kwargs, "|$OpnsOpn", keywords, &options_object,
                                             &nogil, &repeat, &mode, &length_object, &runtime,
                                             &advance);
        Py_XDECREF(empty);
        if (!ok)
            return NULL;
    }
    if (given - 1 != argument_count(e->shape)) {
        PyErr_Format(PyExc_TypeError, "%s takes %d views", e->name, argument_count(e->shape));
        return NULL;
    }
    if (options_object != Py_None) {
        if (parse_options(options_object, e->shape, &options) < 0)
            return NULL;
        before = options;
        options_address = &options;
    }
    for (; lent < argument_count(e->shape); ++lent) {
        char kind = e->shape == S_PERMUTE && lent == 1 ? 'I' : e->in_kind;
        if (lend(PyTuple_GET_ITEM(args, lent + 1), kind, e->shape == S_SORT, runtime,
                 &arguments[lent]) < 0)
            goto done;
        views[lent] = arguments[lent].view;
    }
    if (length_object != Py_None) {
        long long length = PyLong_AsLongLong(length_object);
        if (length == -1 && PyErr_Occurred())
            goto done;
        views[0].shape[0] = length;
    }

    if (advance != 0) {
        /* Every call's elements must lie in the first buffer. */
        Py_buffer *first = &arguments[0].buffer;
        Py_ssize_t size = kind_size(e->in_kind), n = (Py_ssize_t)views[0].shape[0];
        if (first->obj == NULL || advance < 0 || views[0].strides[0] != size || n < 0 ||
            n > first->len / size || (repeat > 1 && repeat - 1 > (first->len - n * size) / advance)) {
            PyErr_SetString(PyExc_ValueError,
                            "advance needs a contiguous buffer that holds every call's elements");
            goto done;
        }
    }

    if (nogil) {
        Py_BEGIN_ALLOW_THREADS
        invoke_repeatedly(e, views, options_address, &value, repeat, advance);
        Py_END_ALLOW_THREADS
    } else {
        invoke_repeatedly(e, views, options_address, &value, repeat, advance);
    }

    if (options_address != NULL && memcmp(&before, &options, sizeof options) != 0) {
        if (returns_view(e->shape))
            view_release(&value.view);
        PyErr_Format(PyExc_SystemError, "%s wrote to its options record", e->name);
        goto done;
    }
    if (returns_view(e->shape)) {
        result = view_result(&value.view, e->out_kind, mode);
        goto done;
    }
    if (PyErr_Occurred())
        goto done; /* a kernel that must not fail left an error: let the test see it */
    switch (e->shape) {
    case S_EQUAL: case S_CLOSE: result = PyLong_FromLong(value.i); break;
    case S_REDUCE_D: case S_NORM: result = PyFloat_FromDouble(value.d); break;
    case S_REDUCE_Z: result = PyComplex_FromCComplex(value.z); break;
    case S_INDEX: case S_REDUCE_U32: result = PyLong_FromUnsignedLong(value.u32); break;
    case S_INDEX_PAIR: result = Py_BuildValue("(kk)", (unsigned long)value.pair.first,
                                              (unsigned long)value.pair.second); break;
    case S_SORT: result = Py_NewRef(Py_None); break;
    case S_REDUCE_I32: result = PyLong_FromLong(value.i32); break;
    case S_REDUCE_F32: result = PyFloat_FromDouble(value.f); break;
    default: break;
    }
done:
    while (lent-- > 0)
        unlend(&arguments[lent]);
    return result;
}

static PyObject *moxen_entries(PyObject *self, PyObject *unused)
{
    (void)self;
    (void)unused;
    PyObject *list = PyList_New(0);
#define MOXEN_ROW_(name, type, signature)                                                    \
    if (list != NULL) {                                                                      \
        PyObject *row = Py_BuildValue("(sKs)", #name,                                         \
                                      (unsigned long long)(uintptr_t)moxen_##name, signature); \
        if (row == NULL || PyList_Append(list, row) < 0)                                     \
            Py_CLEAR(list);                                                                  \
        Py_XDECREF(row);                                                                     \
    }
    MOXEN_ENTRIES(MOXEN_ROW_)
#undef MOXEN_ROW_
    return list;
}

static PyObject *moxen_reference_sum(PyObject *self, PyObject *args, PyObject *kwargs)
{
    static char *keywords[] = {"x", "kind", "repeat", NULL};
    PyObject *object;
    const char *kind = "d";
    Py_ssize_t repeat = 1, r, i, n, stride;
    Argument arg;
    double total = 0.0;
    (void)self;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|sn", keywords, &object, &kind, &repeat))
        return NULL;
    if (lend(object, kind[0], 0, 0, &arg) < 0)
        return NULL;
    n = (Py_ssize_t)arg.view.shape[0];
    stride = (Py_ssize_t)arg.view.strides[0];
    for (r = 0; r < repeat; ++r) {
        const char *p = arg.view.data;
        if (kind[0] == 'f') {
            float s = 0.0f, x;
            for (i = 0; i < n; ++i, p += stride) {
                memcpy(&x, p, sizeof x);
                s += x;
            }
            total = s;
        } else if (kind[0] == 'z') {
            double re = 0.0, im = 0.0, x[2];
            for (i = 0; i < n; ++i, p += stride) {
                memcpy(x, p, sizeof x);
                re += x[0];
                im += x[1];
            }
            total = re + im;
        } else {
            double s = 0.0, x;
            for (i = 0; i < n; ++i, p += stride) {
                memcpy(&x, p, sizeof x);
                s += x;
            }
            total = s;
        }
    }
    unlend(&arg);
    return PyFloat_FromDouble(total);
}

static PyMethodDef moxen_methods[] = {
    {"moxen_call", (PyCFunction)(void (*)(void))moxen_call, METH_VARARGS | METH_KEYWORDS, NULL},
    {"moxen_entries", moxen_entries, METH_NOARGS, NULL},
    {"moxen_reference_sum", (PyCFunction)(void (*)(void))moxen_reference_sum,
     METH_VARARGS | METH_KEYWORDS, NULL},
    {NULL, NULL, 0, NULL},
};

int consumer_moxen_setup(PyObject *module)
{
    if (import_moxen() < 0)
        return -1;
    return PyModule_AddFunctions(module, moxen_methods);
}
