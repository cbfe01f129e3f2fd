/* A third-party C extension built on tarnik's native interface:
 *   norm(x)                 the Euclidean norm of a float64 array (tarnik's norm kernel)
 *   absolute(x)             |x| as a view object over a new result array
 *   absolute_into(x, out)   |x| written into the float64 array out, without the GIL
 *   evaluate(wrapper, x)    a DoubleScalarVorl wrapper evaluated through its table
 *   square_capsule()        a native function for tarnik.native.from_function
 *   make_cube()             a CyDoubleScalarVorl made in C, through the class's from_f */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "tarnik/into.h"
#include "tarnik/moxen.h"
#include "tarnik/views.h"
#include "tarnik/vorl.h"

static PyTypeObject *double_scalar_type;
static const CyDoubleScalarVorlOps *cy_double_scalar_ops;

static PyObject *norm(PyObject *self, PyObject *x)
{
    SliceView view = view_from_object(x, TARNIK_DOUBLE); /* one acquisition */
    double result;
    (void)self;
    if (view.owner == NULL)
        return NULL;
    Py_BEGIN_ALLOW_THREADS /* the kernel needs no GIL */
    result = moxen_norm(view, NULL);
    Py_END_ALLOW_THREADS
    view_release(&view);
    return PyFloat_FromDouble(result);
}

static PyObject *absolute(PyObject *self, PyObject *x)
{
    SliceView view = view_from_object(x, TARNIK_DOUBLE), result;
    (void)self;
    if (view.owner == NULL)
        return NULL;
    result = moxen_fabs(view); /* view is lent; result carries an acquisition */
    view_release(&view);
    if (result.owner == NULL)
        return NULL;
    return view_hand_back(&result, TARNIK_DOUBLE); /* the object takes over the acquisition */
}

static PyObject *absolute_into(PyObject *self, PyObject *args)
{
    PyObject *x, *out;
    SliceView view, target;
    int status;
    (void)self;
    if (!PyArg_ParseTuple(args, "OO", &x, &out))
        return NULL;
    view = view_from_object(x, TARNIK_DOUBLE);
    if (view.owner == NULL)
        return NULL;
    target = view_from_object(out, TARNIK_DOUBLE); /* its element type is the one we name below */
    if (target.owner == NULL) {
        view_release(&view);
        return NULL;
    }
    Py_BEGIN_ALLOW_THREADS /* into-kernels never take the GIL and make no object */
    status = into_fabs(view, target, TARNIK_DOUBLE);
    Py_END_ALLOW_THREADS
    view_release(&target);
    view_release(&view);
    if (status != INTO_OK) {
        PyErr_SetString(PyExc_ValueError, into_status_text(status));
        return NULL;
    }
    Py_RETURN_NONE;
}

static PyObject *evaluate(PyObject *self, PyObject *args)
{
    PyObject *wrapper;
    double x, y;
    DoubleScalarVorlObject *w;
    (void)self;
    if (!PyArg_ParseTuple(args, "O!d", double_scalar_type, &wrapper, &x))
        return NULL;
    w = (DoubleScalarVorlObject *)wrapper;
    y = w->ops->eval(w, x); /* slot 0: honours Python overrides of eval */
    if (PyErr_Occurred())
        return NULL;
    return PyFloat_FromDouble(y);
}

static double square(double x) { return x * x; }

static PyObject *square_capsule(PyObject *self, PyObject *unused)
{
    (void)self;
    (void)unused;
    return tarnik_function_capsule((void (*)(void))square, TARNIK_DOUBLE_SCALAR_FN);
}

static double cube(double x) { return x * x * x; }

static PyObject *make_cube(PyObject *self, PyObject *unused)
{
    (void)self;
    (void)unused;
    return cy_double_scalar_ops->from_f(cube); /* a new reference, or NULL with an exception */
}

static PyMethodDef functions[] = {
    {"norm", norm, METH_O, "The Euclidean norm of a float64 array."},
    {"absolute", absolute, METH_O, "|x| of a float64 array, as a view object."},
    {"absolute_into", absolute_into, METH_VARARGS, "Write |x| into the float64 array out."},
    {"evaluate", evaluate, METH_VARARGS, "Evaluate a DoubleScalarVorl at x through its table."},
    {"square_capsule", square_capsule, METH_NOARGS, "double square(double) as a capsule."},
    {"make_cube", make_cube, METH_NOARGS, "A CyDoubleScalarVorl around x**3, made through from_f."},
    {NULL, NULL, 0, NULL},
};

/* Bind the Cy class and keep its table: from_f (slot 1) makes its wrappers. */
static int make_cy_wrappers(PyObject *vorl)
{
    const void *table;
    PyTypeObject *type = tarnik_vorl_bind(vorl, "CyDoubleScalarVorl", sizeof(CyDoubleScalarVorlObject), &table);
    if (type == NULL)
        return -1;
    Py_DECREF(type); /* the table is static data of tarnik.vorl, valid for the process */
    cy_double_scalar_ops = (const CyDoubleScalarVorlOps *)table;
    return 0;
}

static int exec_module(PyObject *module)
{
    PyObject *vorl;
    const void *table;
    if (import_tarnik_views() < 0 || import_moxen() < 0 || import_into() < 0)
        return -1;
    vorl = PyImport_ImportModule("tarnik.vorl");
    if (vorl == NULL)
        return -1;
    double_scalar_type = tarnik_vorl_bind(vorl, "DoubleScalarVorl", sizeof(DoubleScalarVorlObject), &table);
    if (double_scalar_type == NULL) {
        Py_DECREF(vorl);
        return -1;
    }
    if (make_cy_wrappers(vorl) < 0) {
        Py_DECREF(vorl);
        return -1;
    }
    Py_DECREF(vorl);
    return PyModule_AddFunctions(module, functions);
}

static PyModuleDef_Slot slots[] = {{Py_mod_exec, exec_module}, {0, NULL}};
static PyModuleDef definition = {PyModuleDef_HEAD_INIT, "norms_c", NULL, 0, NULL, slots, NULL, NULL, NULL};

PyMODINIT_FUNC PyInit_norms_c(void)
{
    return PyModuleDef_Init(&definition);
}
