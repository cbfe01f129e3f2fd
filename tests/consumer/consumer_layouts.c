/* tarnik_consumer: a module built against its own copy of the documented
 * instance layouts of tarnik.vorl, not against tarnik/vorl.h, as a module
 * written from the documentation alone would be.  Only the generic binding
 * of tarnik/binding.h is shared.
 *
 *   layouts_bind() -> {class name: instance size bound}
 *       binds all 22 classes with these sizes (warn policy: a larger
 *       instance size is a RuntimeWarning, so under -W error a mismatch
 *       fails); the 21 classes with a table must have one
 *   layouts_read(wrapper) -> (n_f_calls, table address, f)
 *       the fields read in place through the copied layout; f is the
 *       wrapped object of a Py class, or the function address of a Cy class
 *   CallFloor(): a bare native callable object that squares a float through
 *       the same generic call path the interpreter takes for a wrapper, for
 *       the benchmarks. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "consumer.h"
#include "tarnik/binding.h"

/* The documented layouts: the object header, n_f_calls, the table, f. */
typedef struct DocTracked {
    PyObject_HEAD
    uint32_t n_f_calls;
} DocTracked;

typedef struct DocFamilyBase {
    DocTracked tracked;
    const void *ops;
} DocFamilyBase;

typedef struct DocCyVariant {
    DocFamilyBase base;
    void (*f)(void);
} DocCyVariant;

typedef struct DocPyVariant {
    DocFamilyBase base;
    PyObject *f;
} DocPyVariant;

static const char *const families[] = {
    "DoubleScalar", "DoubleBiScalar", "ComplexScalar", "ComplexBiScalar",
    "DoubleVector", "ComplexVector", "NdArray",
};

static int bind_one(PyObject *vorl, PyObject *sizes, const char *name, size_t size, int has_table)
{
    const void *table = NULL;
    PyTypeObject *type;
    PyObject *bound;
    int stored;
    if (has_table)
        type = tarnik_bind_class(vorl, "tarnik.vorl", name, size, &table);
    else
        type = tarnik_bind_type(vorl, "tarnik.vorl", name, size, TARNIK_SIZE_WARN);
    if (type == NULL)
        return -1;
    Py_DECREF(type);
    bound = PyLong_FromSize_t(size);
    if (bound == NULL)
        return -1;
    stored = PyDict_SetItemString(sizes, name, bound);
    Py_DECREF(bound);
    return stored;
}

static PyObject *layouts_bind(PyObject *self, PyObject *unused)
{
    PyObject *vorl, *sizes;
    size_t i;
    char name[64];
    (void)self;
    (void)unused;
    vorl = PyImport_ImportModule("tarnik.vorl");
    if (vorl == NULL)
        return NULL;
    sizes = PyDict_New();
    if (sizes == NULL || bind_one(vorl, sizes, "TrackedVorl", sizeof(DocTracked), 0) < 0)
        goto fail;
    for (i = 0; i < sizeof families / sizeof families[0]; ++i) {
        snprintf(name, sizeof name, "%sVorl", families[i]);
        if (bind_one(vorl, sizes, name, sizeof(DocFamilyBase), 1) < 0)
            goto fail;
        snprintf(name, sizeof name, "Cy%sVorl", families[i]);
        if (bind_one(vorl, sizes, name, sizeof(DocCyVariant), 1) < 0)
            goto fail;
        snprintf(name, sizeof name, "Py%sVorl", families[i]);
        if (bind_one(vorl, sizes, name, sizeof(DocPyVariant), 1) < 0)
            goto fail;
    }
    Py_DECREF(vorl);
    return sizes;
fail:
    Py_XDECREF(sizes);
    Py_DECREF(vorl);
    return NULL;
}

/* The caller names the kind: "cy" or "py" (the object is not checked). */
static PyObject *layouts_read(PyObject *self, PyObject *args)
{
    PyObject *object;
    const char *kind;
    const DocFamilyBase *base;
    (void)self;
    if (!PyArg_ParseTuple(args, "Os", &object, &kind))
        return NULL;
    base = (const DocFamilyBase *)object;
    if (strcmp(kind, "py") == 0)
        return Py_BuildValue("(kKO)", (unsigned long)base->tracked.n_f_calls,
                             (unsigned long long)(uintptr_t)base->ops, ((const DocPyVariant *)object)->f);
    return Py_BuildValue("(kKK)", (unsigned long)base->tracked.n_f_calls,
                         (unsigned long long)(uintptr_t)base->ops,
                         (unsigned long long)(uintptr_t)((const DocCyVariant *)object)->f);
}

/* ---- the call floor ---------------------------------------------------------- */

typedef struct CallFloor {
    PyObject_HEAD
    vectorcallfunc vectorcall;
} CallFloor;

static PyObject *floor_call(PyObject *self, PyObject *const *args, size_t nargsf, PyObject *kwnames)
{
    double x;
    (void)self;
    if (kwnames != NULL || PyVectorcall_NARGS(nargsf) != 1) {
        PyErr_SetString(PyExc_TypeError, "CallFloor takes one argument");
        return NULL;
    }
    x = PyFloat_AsDouble(args[0]);
    if (x == -1.0 && PyErr_Occurred())
        return NULL;
    return PyFloat_FromDouble(x * x);
}

static PyObject *floor_new(PyTypeObject *type, PyObject *args, PyObject *kwargs)
{
    CallFloor *self = (CallFloor *)type->tp_alloc(type, 0);
    (void)args;
    (void)kwargs;
    if (self != NULL)
        self->vectorcall = floor_call;
    return (PyObject *)self;
}

static PyTypeObject call_floor_type = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "tarnik_consumer.CallFloor",
    .tp_basicsize = sizeof(CallFloor),
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL,
    .tp_vectorcall_offset = offsetof(CallFloor, vectorcall),
    .tp_call = PyVectorcall_Call,
    .tp_new = floor_new,
};

static PyMethodDef layout_functions[] = {
    {"layouts_bind", layouts_bind, METH_NOARGS,
     "Bind every tarnik.vorl class with the documented instance sizes."},
    {"layouts_read", layouts_read, METH_VARARGS,
     "(n_f_calls, table, f) of a wrapper, read through the documented layout."},
    {NULL, NULL, 0, NULL},
};

int consumer_layouts_setup(PyObject *module)
{
    if (PyType_Ready(&call_floor_type) < 0 ||
        PyModule_AddObjectRef(module, "CallFloor", (PyObject *)&call_floor_type) < 0)
        return -1;
    return PyModule_AddFunctions(module, layout_functions);
}
