/* The vector families as a native module uses them: C vector functions
 * wrapped with from_f, and slots 0 and 2 called with views. */
#include "consumer.h"
#include "tarnik/vorl.h"

/* These stay NULL until consumer_vectors_setup has bound them. vector_slot tells the element type
   and the variant of a wrapper by checking it against them. */
static PyTypeObject *double_vector_type, *cy_double_vector_type, *py_double_vector_type;
static PyTypeObject *complex_vector_type, *cy_complex_vector_type, *py_complex_vector_type;
/* Only the Cy and Py tables are kept, because from_f is called through them. The base tables are
   not stored, since slot 0 is reached through the wrapper's own ops pointer. */
static const CyDoubleVectorVorlOps *cy_double_vector_ops;
static const PyDoubleVectorVorlOps *py_double_vector_ops;
static const CyComplexVectorVorlOps *cy_complex_vector_ops;
static const PyComplexVectorVorlOps *py_complex_vector_ops;

/* ---- C functions to wrap (the argument is lent) --------------------------- */

#define ELEMENT(view, type, i) (*(type *)((view).data + (i) * (view).strides[0]))

/* Elements are reached by byte stride, so x need not be contiguous: with strides[0] = 16, element
   3 is read at data + 48. The result is a new view that the caller must release. */
static SliceView doubled(SliceView x)
{
    SliceView result = consumer_new_result_array(x.shape[0], 'd');
    int64_t i;
    /* A result without an owner has no elements to write, so it is handed on unchanged as the
       failure value. */
    if (result.owner == NULL)
        return result;
    for (i = 0; i < x.shape[0]; ++i)
        ELEMENT(result, double, i) = 2.0 * ELEMENT(x, double, i);
    return result;
}

/* The complex counterpart of doubled: 1+2j becomes 1-2j. Each element is copied to a local first,
   so the lent argument is never modified. */
static SliceView conjugated(SliceView x)
{
    SliceView result = consumer_new_result_array(x.shape[0], 'z');
    int64_t i;
    if (result.owner == NULL)
        return result;
    for (i = 0; i < x.shape[0]; ++i) {
        Py_complex z = ELEMENT(x, Py_complex, i);
        z.imag = -z.imag;
        ELEMENT(result, Py_complex, i) = z;
    }
    return result;
}

/* Returning the argument: it is retained first (it is only lent). */
static SliceView same(SliceView x)
{
    /* vector_slot releases both its argument and the result. Without this extra acquisition, one
       acquisition would be released twice. */
    view_retain(x);
    return x;
}

/* An exception together with the empty view is how a vector function fails; vector_slot turns that
   pair into (None, exception). */
static SliceView failing(SliceView x)
{
    (void)x;
    PyErr_SetString(PyExc_ValueError, "native vector failure");
    return slice_view_empty();
}

/* Breaks the contract: no view and no exception. */
static SliceView silent(SliceView x)
{
    (void)x;
    return slice_view_empty();
}

/* The flag matters only for "new"; the other functions never touch an element and serve both
   families. */
static DoubleVectorFn vector_function(const char *name, int complex)
{
    if (strcmp(name, "new") == 0)
        return complex ? conjugated : doubled;
    if (strcmp(name, "same") == 0)
        return same;
    if (strcmp(name, "fail") == 0)
        return failing;
    if (strcmp(name, "silent") == 0)
        return silent;
    /* "null" has no branch of its own and ends here, as does any unknown name. No exception is
       set, so from_f receives NULL. */
    return NULL;
}

/* ---- functions for the tests --------------------------------------------- */

static PyObject *cy_vector(PyObject *self, PyObject *args)
{
    const char *name;
    int complex;
    (void)self;
    if (!PyArg_ParseTuple(args, "sp", &name, &complex))
        return NULL;
    /* The literal flags keep the function and the table on the same element type. */
    return complex ? cy_complex_vector_ops->from_f(vector_function(name, 1))
                   : cy_double_vector_ops->from_f(vector_function(name, 0));
}

static PyObject *py_vector(PyObject *self, PyObject *args)
{
    PyObject *f;
    int complex;
    (void)self;
    if (!PyArg_ParseTuple(args, "Op", &f, &complex))
        return NULL;
    return complex ? py_complex_vector_ops->from_f(f) : py_double_vector_ops->from_f(f);
}

/* Call slot 0, or slot 2 with skip_dispatch (slot = 2 + skip), natively:
 * (view object, None) on success, (None, exception) on failure.  `argument`
 * None gives the None view; the string "empty" gives the empty view. */
static PyObject *vector_slot(PyObject *self, PyObject *args)
{
    PyObject *wrapper, *argument, *object, *type, *value, *traceback;
    int slot;
    int complex;
    char kind;
    SliceView x, result;
    (void)self;
    if (!PyArg_ParseTuple(args, "OOi", &wrapper, &argument, &slot))
        return NULL;
    /* The check accepts subclasses, so Cy and Py wrappers pass through their base class. The
       variant is only looked at later, for slot 2. */
    if (PyObject_TypeCheck(wrapper, double_vector_type))
        complex = 0;
    else if (PyObject_TypeCheck(wrapper, complex_vector_type))
        complex = 1;
    else {
        PyErr_SetString(PyExc_TypeError, "expected a vector wrapper");
        return NULL;
    }
    kind = complex ? 'z' : 'd';
    /* Any string gives the empty view, not just "empty". Other objects are converted with the
       element type of the wrapper's family. */
    if (PyUnicode_Check(argument))
        x = slice_view_empty();
    else if ((x = consumer_view_from_object(argument, kind)).owner == NULL)
        return NULL;

    if (slot == 0) {
        result = complex ? ((ComplexVectorVorlObject *)wrapper)->ops->eval((ComplexVectorVorlObject *)wrapper, x)
                         : ((DoubleVectorVorlObject *)wrapper)->ops->eval((DoubleVectorVorlObject *)wrapper, x);
    } else if (PyObject_TypeCheck(wrapper, cy_double_vector_type) ||
               PyObject_TypeCheck(wrapper, py_double_vector_type) ||
               PyObject_TypeCheck(wrapper, cy_complex_vector_type) ||
               PyObject_TypeCheck(wrapper, py_complex_vector_type)) {
        /* Slot 2 sits at the same place in all four variant tables. */
        const CyDoubleVectorVorlOps *ops = (const CyDoubleVectorVorlOps *)((DoubleVectorVorlObject *)wrapper)->ops;
        /* Slot 2 passes skip_dispatch 0 and slot 3 passes 1. The call goes through the double
           table type even for complex wrappers, so the position and the signature must stay alike
           in all four tables. */
        result = ops->eval_skip((DoubleVectorVorlObject *)wrapper, x, slot - 2);
    } else {
        /* x has already been acquired here, so this exit must release it too. */
        view_release(&x);
        PyErr_SetString(PyExc_TypeError, "the abstract class has no slot 2");
        return NULL;
    }
    /* The argument was only lent to the slot. A result that shares its owner holds an acquisition
       of its own and outlives this release. */
    view_release(&x);
    if (result.owner == NULL) {
        /* Fetching clears the pending exception, so it can be returned as a value instead of being
           raised. */
        PyErr_Fetch(&type, &value, &traceback);
        /* Neither a view nor an exception gives (None, None), which keeps a silent slot distinct
           from a failing one. */
        if (type == NULL)
            return Py_BuildValue("(OO)", Py_None, Py_None);
        PyErr_NormalizeException(&type, &value, &traceback);
        Py_XDECREF(type);
        Py_XDECREF(traceback);
        /* N hands over the reference to value, so only type and traceback are dropped above. */
        return Py_BuildValue("(ON)", Py_None, value);
    }
    object = consumer_view_to_object(result, kind);
    view_release(&result);
    /* A failed conversion is raised to the caller, not reported in the tuple as a slot failure is. */
    if (object == NULL)
        return NULL;
    return Py_BuildValue("(NO)", object, Py_None);
}

static PyObject *vector_sizes(PyObject *self, PyObject *unused)
{
    (void)self;
    (void)unused;
    /* The n format reads a Py_ssize_t from the variable arguments, hence the cast on each sizeof. */
    return Py_BuildValue("{snsnsnsnsnsn}",
                         "DoubleVectorVorl", (Py_ssize_t)sizeof(DoubleVectorVorlObject),
                         "CyDoubleVectorVorl", (Py_ssize_t)sizeof(CyDoubleVectorVorlObject),
                         "PyDoubleVectorVorl", (Py_ssize_t)sizeof(PyDoubleVectorVorlObject),
                         "ComplexVectorVorl", (Py_ssize_t)sizeof(ComplexVectorVorlObject),
                         "CyComplexVectorVorl", (Py_ssize_t)sizeof(CyComplexVectorVorlObject),
                         "PyComplexVectorVorl", (Py_ssize_t)sizeof(PyComplexVectorVorlObject));
}

static PyMethodDef vector_methods[] = {
    {"cy_vector", cy_vector, METH_VARARGS,
     "cy_vector(name, complex): Cy from_f around 'new', 'same', 'fail', 'silent' or 'null'."},
    {"py_vector", py_vector, METH_VARARGS, "py_vector(f, complex): Py from_f(f)."},
    {"vector_slot", vector_slot, METH_VARARGS,
     "vector_slot(wrapper, argument, slot): slot 0, 2 (dispatching) or 3 (skip_dispatch)."},
    {"vector_sizes", vector_sizes, METH_NOARGS, "Instance sizes of the vector layouts."},
    {NULL, NULL, 0, NULL},
};

static PyTypeObject *bind(PyObject *vorl, const char *name, size_t size, const void **table)
{
    return tarnik_vorl_bind(vorl, name, size, table);
}

/* Binding comes before the functions are added, so none of them can be called through this module
   while a type or table is still NULL. */
int consumer_vectors_setup(PyObject *module)
{
    /* The bound types are kept for the life of the process. */
    PyObject *vorl = PyImport_ImportModule("tarnik.vorl");
    /* Receives the two base tables, which are not used afterwards. */
    const void *table;
    int ok;
    if (vorl == NULL)
        return -1;
    /* The chain stops at the first type that fails to bind, leaving the later pointers unset. */
    ok = (double_vector_type = bind(vorl, "DoubleVectorVorl", sizeof(DoubleVectorVorlObject), &table)) &&
         (cy_double_vector_type = bind(vorl, "CyDoubleVectorVorl", sizeof(CyDoubleVectorVorlObject),
                                       (const void **)&cy_double_vector_ops)) &&
         (py_double_vector_type = bind(vorl, "PyDoubleVectorVorl", sizeof(PyDoubleVectorVorlObject),
                                       (const void **)&py_double_vector_ops)) &&
         (complex_vector_type = bind(vorl, "ComplexVectorVorl", sizeof(ComplexVectorVorlObject), &table)) &&
         (cy_complex_vector_type = bind(vorl, "CyComplexVectorVorl", sizeof(CyComplexVectorVorlObject),
                                        (const void **)&cy_complex_vector_ops)) &&
         (py_complex_vector_type = bind(vorl, "PyComplexVectorVorl", sizeof(PyComplexVectorVorlObject),
                                        (const void **)&py_complex_vector_ops));
    /* The module reference is dropped on success and failure alike, before the outcome is checked. */
    Py_DECREF(vorl);
    if (!ok)
        return -1;
    return PyModule_AddFunctions(module, vector_methods);
}
