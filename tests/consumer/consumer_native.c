/* tarnik_consumer: the native interface for outside modules, used as such a
 * module uses it, through the public headers only: the view runtime of
 * tarnik/views.h, the kernels and the wrapper tables, with one binding shared
 * by two files (this one binds; consumer_native_calls.c only calls).
 *
 *   native_bind()                     import_tarnik_views() and import_moxen()
 *   native_norm(x)                    moxen_norm of a view of x (float64)
 *   native_fabs(x, hand_back=False)   moxen_fabs of x, handed back as a view object
 *                                     (view_to_object + view_release, or view_hand_back)
 *   native_new(n, kind)               (extent, stride) of new_result_array(n, kind)
 *   native_view(x, kind)              a view of x handed back as a view object
 *   native_eval(wrapper, x)           slot 0 of a double-vector wrapper on a view of x
 *   native_square_capsule()           a capsule of a C square function, for from_function
 *   native_capsule(family[, name])    a capsule of a function of the family's type
 *   native_misuse(what, array[, wrapper])
 *                                     a SliceView assembled by hand around `array`,
 *                                     given to view_retain ("retain") or to slot 0
 *                                     of `wrapper` ("eval"): both stop the process */
#define TARNIK_SHARED_BINDINGS
#include "consumer.h"
#include "consumer_native.h"
#include "tarnik/moxen.h"
#include "tarnik/views.h"
#include "tarnik/vorl.h"

static const PyDoubleVectorVorlOps *vector_ops;

static double square(double x) { return x * x; }

/* One function of each family's type, for the capsules of native_capsule(). */
static DoublePair sum_difference(double a, double b)
{
    DoublePair pair = {a + b, a - b};
    return pair;
}
static Py_complex complex_double(Py_complex x)
{
    Py_complex twice = {2 * x.real, 2 * x.imag};
    return twice;
}
static ComplexPair complex_swap(Py_complex a, Py_complex b)
{
    ComplexPair pair = {b, a};
    return pair;
}
static SliceView vector_identity(SliceView x)
{
    view_retain(x); /* returned: the caller receives an acquisition */
    return x;
}
static PyObject *object_identity(PyObject *x)
{
    Py_INCREF(x);
    return x;
}

static PyObject *native_bind(PyObject *self, PyObject *unused)
{
    PyObject *vorl;
    PyTypeObject *type;
    const void *table;
    (void)self;
    (void)unused;
    if (import_tarnik_views() < 0 || import_moxen() < 0)
        return NULL;
    vorl = PyImport_ImportModule("tarnik.vorl");
    if (vorl == NULL)
        return NULL;
    type = tarnik_vorl_bind(vorl, "PyDoubleVectorVorl", sizeof(PyDoubleVectorVorlObject), &table);
    Py_DECREF(vorl);
    if (type == NULL)
        return NULL;
    Py_DECREF(type);
    vector_ops = (const PyDoubleVectorVorlOps *)table;
    Py_RETURN_NONE;
}

static int element_kind(const char *kind, TarnikElementType *out)
{
    switch (kind[0]) {
    case 'd': *out = TARNIK_DOUBLE; return 0;
    case 'z': *out = TARNIK_DOUBLE_COMPLEX; return 0;
    case 'i': *out = TARNIK_INT; return 0;
    case 'I': *out = TARNIK_UNSIGNED_LONG; return 0;
    case 'x': *out = (TarnikElementType)7; return 0; /* no such type */
    default: PyErr_SetString(PyExc_ValueError, "kind is one of d, z, i, I, x"); return -1;
    }
}

static PyObject *native_new(PyObject *self, PyObject *args)
{
    long long n;
    const char *kind;
    TarnikElementType type;
    SliceView view;
    PyObject *result;
    (void)self;
    if (!PyArg_ParseTuple(args, "Ls", &n, &kind) || element_kind(kind, &type) < 0)
        return NULL;
    view = new_result_array(n, type);
    if (view.owner == NULL)
        return NULL;
    result = Py_BuildValue("(LL)", (long long)view.shape[0], (long long)view.strides[0]);
    view_release(&view);
    return result;
}

static PyObject *native_view(PyObject *self, PyObject *args)
{
    PyObject *object, *result;
    const char *kind;
    TarnikElementType type;
    SliceView view;
    (void)self;
    if (!PyArg_ParseTuple(args, "Os", &object, &kind) || element_kind(kind, &type) < 0)
        return NULL;
    view = view_from_object(object, type);
    if (view.owner == NULL)
        return NULL;
    result = view_to_object(view, type);
    view_release(&view);
    return result;
}

static PyObject *native_eval(PyObject *self, PyObject *args)
{
    PyObject *wrapper, *x, *result;
    SliceView view, evaluated;
    (void)self;
    if (!PyArg_ParseTuple(args, "OO", &wrapper, &x))
        return NULL;
    view = view_from_object(x, TARNIK_DOUBLE);
    if (view.owner == NULL)
        return NULL;
    evaluated = ((DoubleVectorVorlObject *)wrapper)->ops->eval((DoubleVectorVorlObject *)wrapper, view);
    view_release(&view);
    if (evaluated.owner == NULL)
        return NULL;
    result = view_to_object(evaluated, TARNIK_DOUBLE);
    view_release(&evaluated);
    return result;
}

static PyObject *native_square_capsule(PyObject *self, PyObject *unused)
{
    (void)self;
    (void)unused;
    return tarnik_function_capsule((void (*)(void))square, TARNIK_DOUBLE_SCALAR_FN);
}

/* native_capsule(family[, name]): a capsule of this file's function of the
 * family ("DoubleScalar", ..., "NdArray"; the two vector families share
 * one), named with the family's text or with `name`. */
static PyObject *native_capsule(PyObject *self, PyObject *args)
{
    static const struct {
        const char *family;
        void (*function)(void);
        const char *name;
    } capsules[] = {
        {"DoubleScalar", (void (*)(void))square, TARNIK_DOUBLE_SCALAR_FN},
        {"DoubleBiScalar", (void (*)(void))sum_difference, TARNIK_DOUBLE_BISCALAR_FN},
        {"ComplexScalar", (void (*)(void))complex_double, TARNIK_COMPLEX_SCALAR_FN},
        {"ComplexBiScalar", (void (*)(void))complex_swap, TARNIK_COMPLEX_BISCALAR_FN},
        {"DoubleVector", (void (*)(void))vector_identity, TARNIK_VECTOR_FN},
        {"ComplexVector", (void (*)(void))vector_identity, TARNIK_VECTOR_FN},
        {"NdArray", (void (*)(void))object_identity, TARNIK_NDARRAY_FN},
    };
    /* A capsule's name must outlive it: the names given are kept here. */
    static PyObject *kept_names = NULL;
    const char *family, *name = NULL;
    PyObject *given = Py_None;
    size_t i;
    (void)self;
    if (!PyArg_ParseTuple(args, "s|O", &family, &given))
        return NULL;
    if (given != Py_None) {
        if (!PyUnicode_Check(given)) {
            PyErr_SetString(PyExc_TypeError, "native_capsule(): the name must be a str or None");
            return NULL;
        }
        if (kept_names == NULL && (kept_names = PyList_New(0)) == NULL)
            return NULL;
        if ((name = PyUnicode_AsUTF8(given)) == NULL || PyList_Append(kept_names, given) < 0)
            return NULL;
    }
    for (i = 0; i < sizeof capsules / sizeof capsules[0]; ++i)
        if (strcmp(family, capsules[i].family) == 0)
            return tarnik_function_capsule(capsules[i].function, name != NULL ? name : capsules[i].name);
    PyErr_Format(PyExc_ValueError, "no family %s", family);
    return NULL;
}

static PyObject *native_misuse(PyObject *self, PyObject *args)
{
    const char *what;
    PyObject *array, *wrapper = NULL;
    Py_buffer buffer;
    SliceView view = slice_view_empty();
    (void)self;
    if (!PyArg_ParseTuple(args, "sO|O", &what, &array, &wrapper) ||
        PyObject_GetBuffer(array, &buffer, PyBUF_STRIDES) < 0)
        return NULL;
    view.owner = array; /* the mistake: an exporter is no view owner */
    view.data = (char *)buffer.buf;
    view.shape[0] = buffer.shape[0];
    view.strides[0] = buffer.strides[0];
    view.suboffsets[0] = -1;
    if (strcmp(what, "retain") == 0) {
        view_retain(view);
    } else if (wrapper != NULL) {
        SliceView evaluated = vector_ops->base.eval((DoubleVectorVorlObject *)wrapper, view);
        view_release(&evaluated);
    }
    PyBuffer_Release(&buffer);
    Py_RETURN_NONE;
}

static PyMethodDef native_functions[] = {
    {"native_bind", native_bind, METH_NOARGS, "Bind the view runtime, the kernels and a wrapper table."},
    {"native_norm", consumer_native_norm, METH_O, "moxen_norm of a float64 buffer (second file)."},
    {"native_fabs", consumer_native_fabs, METH_VARARGS,
     "native_fabs(x, hand_back=False): moxen_fabs of a float64 buffer (second file)."},
    {"native_new", native_new, METH_VARARGS, "(extent, stride) of new_result_array(n, kind)."},
    {"native_view", native_view, METH_VARARGS, "view_to_object(view_from_object(x, kind), kind)."},
    {"native_eval", native_eval, METH_VARARGS, "Slot 0 of a PyDoubleVectorVorl on a view of x."},
    {"native_square_capsule", native_square_capsule, METH_NOARGS, "A capsule of double square(double)."},
    {"native_capsule", native_capsule, METH_VARARGS, "native_capsule(family[, name]): a function capsule."},
    {"native_misuse", native_misuse, METH_VARARGS, "A hand-made view around an array (stops the process)."},
    {NULL, NULL, 0, NULL},
};

int consumer_native_setup(PyObject *module)
{
    return PyModule_AddFunctions(module, native_functions);
}
