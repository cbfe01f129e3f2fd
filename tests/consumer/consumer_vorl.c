/* The double-scalar family as a third-party native module uses it: bound
 * with the instance-size check and the nameless __native_ops__ capsule, then
 * called through the tables only. */
#include <time.h>

#include "consumer.h"
#include "tarnik/vorl.h"

static PyTypeObject *double_scalar_type, *cy_double_scalar_type, *py_double_scalar_type;
static const CyDoubleScalarVorlOps *cy_double_scalar_ops;
static const PyDoubleScalarVorlOps *py_double_scalar_ops;

/* ---- C functions to wrap ------------------------------------------------ */

static double square(double x) { return x * x; }

static double fail_with_five(double x)
{
    (void)x;
    PyErr_SetString(PyExc_ValueError, "native failure");
    return 5.0;
}

static DoubleScalarFn scalar_function(const char *name)
{
    if (strcmp(name, "square") == 0)
        return square;
    if (strcmp(name, "fail") == 0)
        return fail_with_five;
    return NULL; /* "null": a wrapper without a function */
}

/* ---- helpers ------------------------------------------------------------- */

/* (value, exception or None); the error indicator is cleared. */
static PyObject *value_and_error(PyObject *value)
{
    PyObject *type, *error, *traceback;
    if (value == NULL)
        return NULL;
    PyErr_Fetch(&type, &error, &traceback);
    if (type == NULL)
        return Py_BuildValue("(NO)", value, Py_None);
    PyErr_NormalizeException(&type, &error, &traceback);
    if (traceback != NULL)
        PyException_SetTraceback(error, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return Py_BuildValue("(NN)", value, error);
}

static DoubleScalarVorlObject *as_double_scalar(PyObject *object)
{
    if (!PyObject_TypeCheck(object, double_scalar_type)) {
        PyErr_SetString(PyExc_TypeError, "expected a DoubleScalarVorl");
        return NULL;
    }
    return (DoubleScalarVorlObject *)object;
}

/* ---- functions for the tests --------------------------------------------- */

static PyObject *cy_double_scalar(PyObject *self, PyObject *arg)
{
    const char *name = PyUnicode_AsUTF8(arg);
    (void)self;
    if (name == NULL)
        return NULL;
    return cy_double_scalar_ops->from_f(scalar_function(name));
}

static PyObject *py_double_scalar(PyObject *self, PyObject *arg)
{
    (void)self;
    return py_double_scalar_ops->from_f(arg);
}

static PyObject *double_scalar_slot0(PyObject *self, PyObject *args)
{
    PyObject *object;
    double x;
    DoubleScalarVorlObject *wrapper;
    (void)self;
    if (!PyArg_ParseTuple(args, "Od", &object, &x) || (wrapper = as_double_scalar(object)) == NULL)
        return NULL;
    return value_and_error(PyFloat_FromDouble(wrapper->ops->eval(wrapper, x)));
}

/* Slot 2 of the wrapper's own table (a Cy or Py class). */
static PyObject *double_scalar_slot2(PyObject *self, PyObject *args)
{
    PyObject *object;
    double x;
    int skip_dispatch;
    DoubleScalarVorlObject *wrapper;
    (void)self;
    if (!PyArg_ParseTuple(args, "Odi", &object, &x, &skip_dispatch) ||
        (wrapper = as_double_scalar(object)) == NULL)
        return NULL;
    if (PyObject_TypeCheck(object, cy_double_scalar_type))
        return value_and_error(PyFloat_FromDouble(
            ((const CyDoubleScalarVorlOps *)wrapper->ops)->eval_skip(wrapper, x, skip_dispatch)));
    if (PyObject_TypeCheck(object, py_double_scalar_type))
        return value_and_error(PyFloat_FromDouble(
            ((const PyDoubleScalarVorlOps *)wrapper->ops)->eval_skip(wrapper, x, skip_dispatch)));
    PyErr_SetString(PyExc_TypeError, "the abstract class has no slot 2");
    return NULL;
}

/* Seconds per call of slot 0 over n calls (for the benchmark). */
static double now_seconds(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

static PyObject *time_double_scalar_slot0(PyObject *self, PyObject *args)
{
    PyObject *object;
    Py_ssize_t n, i;
    double start, sum = 0.0, x = 1.5;
    DoubleScalarVorlObject *wrapper;
    (void)self;
    if (!PyArg_ParseTuple(args, "On", &object, &n) || (wrapper = as_double_scalar(object)) == NULL)
        return NULL;
    start = now_seconds();
    for (i = 0; i < n; ++i)
        sum += wrapper->ops->eval(wrapper, x);
    return Py_BuildValue("(dd)", (now_seconds() - start) / (double)n, sum);
}

/* The same loop calling the function pointer directly. */
static DoubleScalarFn volatile direct_square = square;

static PyObject *time_direct_square(PyObject *self, PyObject *arg)
{
    Py_ssize_t n = PyLong_AsSsize_t(arg), i;
    double start, sum = 0.0, x = 1.5;
    (void)self;
    if (n == -1 && PyErr_Occurred())
        return NULL;
    start = now_seconds();
    for (i = 0; i < n; ++i)
        sum += direct_square(x);
    return Py_BuildValue("(dd)", (now_seconds() - start) / (double)n, sum);
}

/* ---- module definition and binding checks ---------------------------------- */

/* Run the create slot of `module`'s definition again with its spec. */
static PyObject *create_again(PyObject *self, PyObject *module)
{
    PyModuleDef *def = PyModule_GetDef(module);
    PyObject *import_spec, *created;
    (void)self;
    if (def == NULL)
        return NULL;
    import_spec = PyObject_GetAttrString(module, "__spec__");
    if (import_spec == NULL)
        return NULL;
    created = PyModule_FromDefAndSpec(def, import_spec);
    Py_DECREF(import_spec);
    return created;
}

/* Run the exec slot of `source`'s definition on `target`. */
static PyObject *exec_again(PyObject *self, PyObject *args)
{
    PyObject *source, *target;
    PyModuleDef *def;
    (void)self;
    if (!PyArg_ParseTuple(args, "OO", &source, &target) || (def = PyModule_GetDef(source)) == NULL)
        return NULL;
    if (PyModule_ExecDef(target, def) < 0)
        return NULL;
    Py_RETURN_NONE;
}

static PyObject *bind_type(PyObject *self, PyObject *args)
{
    PyObject *module;
    const char *module_name, *class_name;
    Py_ssize_t size;
    int ignore;
    (void)self;
    if (!PyArg_ParseTuple(args, "Ossnp", &module, &module_name, &class_name, &size, &ignore))
        return NULL;
    return (PyObject *)tarnik_bind_type(module, module_name, class_name, (size_t)size,
                                        ignore ? TARNIK_SIZE_IGNORE : TARNIK_SIZE_WARN);
}

static PyObject *instance_sizes(PyObject *self, PyObject *unused)
{
    (void)self;
    (void)unused;
    return Py_BuildValue("{snsnsnsn}", "TrackedVorl", (Py_ssize_t)sizeof(TrackedVorlObject),
                         "DoubleScalarVorl", (Py_ssize_t)sizeof(DoubleScalarVorlObject),
                         "CyDoubleScalarVorl", (Py_ssize_t)sizeof(CyDoubleScalarVorlObject),
                         "PyDoubleScalarVorl", (Py_ssize_t)sizeof(PyDoubleScalarVorlObject));
}

static PyMethodDef vorl_methods[] = {
    {"create_again", create_again, METH_O, "Run the create slot of a module's definition again."},
    {"exec_again", exec_again, METH_VARARGS, "exec_again(source, target): source's exec slot on target."},
    {"bind_type", bind_type, METH_VARARGS,
     "bind_type(module, module_name, class_name, size, ignore): the type-binding check."},
    {"instance_sizes", instance_sizes, METH_NOARGS, "Instance sizes of the public layouts."},
    {"cy_double_scalar", cy_double_scalar, METH_O,
     "CyDoubleScalarVorl.from_f around 'square', 'fail' (ValueError, 5.0) or 'null'."},
    {"py_double_scalar", py_double_scalar, METH_O, "PyDoubleScalarVorl.from_f(f)."},
    {"double_scalar_slot0", double_scalar_slot0, METH_VARARGS, "slot 0: (value, error or None)."},
    {"double_scalar_slot2", double_scalar_slot2, METH_VARARGS,
     "slot 2 with skip_dispatch: (value, error or None)."},
    {"time_double_scalar_slot0", time_double_scalar_slot0, METH_VARARGS,
     "(seconds per slot-0 call, checksum) over n calls."},
    {"time_direct_square", time_direct_square, METH_O,
     "(seconds per direct call of the C function, checksum) over n calls."},
    {NULL, NULL, 0, NULL},
};

int consumer_vorl_setup(PyObject *module)
{
    /* The bound types are kept for the life of the process. */
    PyObject *vorl = PyImport_ImportModule("tarnik.vorl");
    const void *table;
    if (vorl == NULL)
        return -1;
    double_scalar_type = tarnik_vorl_bind(vorl, "DoubleScalarVorl", sizeof(DoubleScalarVorlObject), &table);
    if (double_scalar_type == NULL)
        goto fail;
    cy_double_scalar_type = tarnik_vorl_bind(vorl, "CyDoubleScalarVorl", sizeof(CyDoubleScalarVorlObject), &table);
    if (cy_double_scalar_type == NULL)
        goto fail;
    cy_double_scalar_ops = (const CyDoubleScalarVorlOps *)table;
    py_double_scalar_type = tarnik_vorl_bind(vorl, "PyDoubleScalarVorl", sizeof(PyDoubleScalarVorlObject), &table);
    if (py_double_scalar_type == NULL)
        goto fail;
    py_double_scalar_ops = (const PyDoubleScalarVorlOps *)table;
    Py_DECREF(vorl);
    return PyModule_AddFunctions(module, vorl_methods);
fail:
    Py_DECREF(vorl);
    return -1;
}
