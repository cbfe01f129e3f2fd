/* The double bi-scalar, complex scalar, complex bi-scalar and array families
 * as a third-party native module uses them: bound with the instance-size
 * check and the nameless __native_ops__ capsule, then called through the
 * tables only.  Every function takes the family's name ("DoubleBiScalar",
 * "ComplexScalar", "ComplexBiScalar", "NdArray") or finds it from the
 * wrapper, so the tests can share one table of cases across families. */
#include <stdio.h>
#include <string.h>

#include "consumer.h"
#include "tarnik/vorl.h"

/* Drives four wrapper families through their native tables. Setup binds the base, Cy and Py type
   of each family into one static array, which the other functions index by family and variant; it
   must succeed before wrappers are made or classified, since the stored types and tables are used
   without a null check. Wrappers come from a table's from_f, and a Cy wrapper's f can also be
   replaced in place; evaluation goes through the wrapper's own ops. A slot's value and the
   exception it left travel back together as a tuple, so a test sees both. */
enum { DOUBLE_BI, COMPLEX, COMPLEX_BI, NDARRAY, FAMILY_COUNT };
/* Variant index into sizes, types, tables and prefixes, which must all keep this order. */
enum { BASE, CY, PY };

/* One row per family. The sizes are known at compile time; types and tables stay NULL until setup
   fills them. */
typedef struct Family {
    const char *name;
    size_t sizes[3];       /* base, Cy, Py layouts of tarnik/vorl.h */
    /* Owned references from the binder, never released. */
    PyTypeObject *types[3];
    const void *tables[3]; /* kept for the life of the process */
} Family;

/* Rows follow the order of the family enum. The switches below choose a cast by that index, so a
   row out of place would have its table read as another family's. */
static Family families[FAMILY_COUNT] = {
    {"DoubleBiScalar",
     {sizeof(DoubleBiScalarVorlObject), sizeof(CyDoubleBiScalarVorlObject), sizeof(PyDoubleBiScalarVorlObject)},
     {NULL, NULL, NULL}, {NULL, NULL, NULL}},
    {"ComplexScalar",
     {sizeof(ComplexScalarVorlObject), sizeof(CyComplexScalarVorlObject), sizeof(PyComplexScalarVorlObject)},
     {NULL, NULL, NULL}, {NULL, NULL, NULL}},
    {"ComplexBiScalar",
     {sizeof(ComplexBiScalarVorlObject), sizeof(CyComplexBiScalarVorlObject), sizeof(PyComplexBiScalarVorlObject)},
     {NULL, NULL, NULL}, {NULL, NULL, NULL}},
    {"NdArray", {sizeof(NdArrayVorlObject), sizeof(CyNdArrayVorlObject), sizeof(PyNdArrayVorlObject)},
     {NULL, NULL, NULL}, {NULL, NULL, NULL}},
};

static const char *const prefixes[3] = {"", "Cy", "Py"};

/* ---- C functions to wrap: "normal", "fail" (sets ValueError and still
 * returns a value), "null" (no function); NdArray adds "silent" (NULL
 * without an exception) and "list" (a result that is not an array). ---- */

static void native_failure(void) { PyErr_SetString(PyExc_ValueError, "native failure"); }

/* (3, 5) gives (8, -2); swapped arguments flip the sign of the second item. */
static DoublePair sum_difference(double a, double b)
{
    DoublePair pair = {a + b, a - b};
    return pair;
}

static DoublePair fail_double_bi(double a, double b)
{
    /* Not zeros, so a value passed on from here differs from a zeroed pair even though the error
       is set. */
    DoublePair pair = {5.0, 6.0};
    (void)a;
    (void)b;
    native_failure();
    return pair;
}

/* 1+2i gives -3+4i. */
static Py_complex complex_square(Py_complex x) { return _Py_c_prod(x, x); }

static Py_complex fail_complex(Py_complex x)
{
    Py_complex value = {5.0, 1.0};
    (void)x;
    native_failure();
    return value;
}

/* a = 1+2i and b = 3-1i give the product 5+5i and the sum 4+1i. */
static ComplexPair product_sum(Py_complex a, Py_complex b)
{
    ComplexPair pair = {_Py_c_prod(a, b), _Py_c_sum(a, b)};
    return pair;
}

static ComplexPair fail_complex_bi(Py_complex a, Py_complex b)
{
    ComplexPair pair = {{5.0, 0.0}, {6.0, 0.0}};
    (void)a;
    (void)b;
    native_failure();
    return pair;
}

static PyObject *doubled_array(PyObject *x) { return PyNumber_Add(x, x); }

static PyObject *fail_array(PyObject *x)
{
    (void)x;
    native_failure();
    return NULL;
}

static PyObject *silent_array(PyObject *x)
{
    (void)x;
    return NULL;
}

/* "O" takes a new reference to x, so the list holds x beyond the caller's borrowed one. */
static PyObject *list_array(PyObject *x) { return Py_BuildValue("[O]", x); }

/* ---- helpers ------------------------------------------------------------ */

static int family_named(const char *name)
{
    int i;
    for (i = 0; i < FAMILY_COUNT; ++i)
        if (strcmp(families[i].name, name) == 0)
            return i;
    PyErr_Format(PyExc_ValueError, "unknown family '%s'", name);
    return -1;
}

/* The family of `object` and whether it is the base (0), Cy (1) or Py (2). */
static int family_of(PyObject *object, int *variant)
{
    /* Type checks accept subclasses, so an instance of a Python subclass of a Cy class counts as
       CY. *variant is written only when a family is found; after -1 it must not be read. */
    int i;
    for (i = 0; i < FAMILY_COUNT; ++i) {
        if (!PyObject_TypeCheck(object, families[i].types[BASE]))
            continue;
        *variant = PyObject_TypeCheck(object, families[i].types[CY])   ? CY
                   : PyObject_TypeCheck(object, families[i].types[PY]) ? PY
                                                                       : BASE;
        return i;
    }
    PyErr_SetString(PyExc_TypeError, "expected a wrapper of one of the four families");
    return -1;
}

/* The error a slot call left, taken before any result object is built. */
typedef struct Pending {
    /* Three owned references, all NULL when the call left no error. */
    PyObject *type, *value, *traceback;
} Pending;

static Pending take_error(void)
{
    Pending pending;
    /* Fetching also clears the indicator. Whatever is set afterwards therefore comes from building
       the result, which is how report tells the two apart. */
    PyErr_Fetch(&pending.type, &pending.value, &pending.traceback);
    return pending;
}

/* (value, exception or None), `value` None when NULL; steals `value`. */
static PyObject *report(PyObject *value, Pending pending)
{
    PyObject *error = Py_None;
    /* The slot's error is already out of the indicator, so NULL with an error set means that
       building the value failed. That error is raised to the test and the pending one is dropped.
       NULL with no error set is a slot's own NULL and becomes None. */
    if (value == NULL && PyErr_Occurred()) {
        Py_XDECREF(pending.type);
        Py_XDECREF(pending.value);
        Py_XDECREF(pending.traceback);
        return NULL;
    }
    if (pending.type != NULL) {
        /* An error set with PyErr_SetString may be fetched as a class and a plain string;
           normalizing makes the value an exception instance that a test can inspect. */
        PyErr_NormalizeException(&pending.type, &pending.value, &pending.traceback);
        /* Normalizing does not attach the traceback to the instance. */
        if (pending.traceback != NULL)
            PyException_SetTraceback(pending.value, pending.traceback);
        error = pending.value;
    }
    value = Py_BuildValue("(OO)", value ? value : Py_None, error);
    /* The tuple has its own reference to the exception by now, so the fetched ones can go. */
    Py_XDECREF(pending.type);
    Py_XDECREF(pending.value);
    Py_XDECREF(pending.traceback);
    return value;
}

static PyObject *complex_pair_object(ComplexPair pair)
{
    /* "D" takes a pointer to a Py_complex, hence the addresses; the numbers are copied before the
       call returns. */
    return Py_BuildValue("(DD)", &pair.first, &pair.second);
}

/* ---- functions for the tests ---------------------------------------------- */

/* The C function `name` of `family`, or NULL for "null"; -1 when unknown. */
static int function_named(int family, const char *name, void (**out)(void))
{
    *out = NULL;
    /* Success with a NULL function, so callers must test the return value and not the pointer. */
    if (strcmp(name, "null") == 0)
        return 0;
    /* The functions have different signatures and travel as void (*)(void). C allows that round
       trip only if the pointer is cast back to its real type before it is called, which is why
       callers switch on the family again. */
    if (strcmp(name, "normal") == 0) {
        *out = family == DOUBLE_BI    ? (void (*)(void))sum_difference
               : family == COMPLEX    ? (void (*)(void))complex_square
               : family == COMPLEX_BI ? (void (*)(void))product_sum
                                      : (void (*)(void))doubled_array;
        return 0;
    }
    if (strcmp(name, "fail") == 0) {
        *out = family == DOUBLE_BI    ? (void (*)(void))fail_double_bi
               : family == COMPLEX    ? (void (*)(void))fail_complex
               : family == COMPLEX_BI ? (void (*)(void))fail_complex_bi
                                      : (void (*)(void))fail_array;
        return 0;
    }
    /* For another family these two names fall through to the error: "list" with COMPLEX raises "no
       function 'list' for ComplexScalar". */
    if (family == NDARRAY && strcmp(name, "silent") == 0) {
        *out = (void (*)(void))silent_array;
        return 0;
    }
    if (family == NDARRAY && strcmp(name, "list") == 0) {
        *out = (void (*)(void))list_array;
        return 0;
    }
    PyErr_Format(PyExc_ValueError, "no function '%s' for %s", name, families[family].name);
    return -1;
}

/* family_cy(family, name): the Cy from_f around a C function. */
static PyObject *family_cy(PyObject *self, PyObject *args)
{
    const char *family_name, *name;
    void (*fn)(void);
    int family;
    (void)self;
    /* The order matters: family is assigned and found non-negative before function_named may use
       it as an index. */
    if (!PyArg_ParseTuple(args, "ss", &family_name, &name) || (family = family_named(family_name)) < 0 ||
        function_named(family, name, &fn) < 0)
        return NULL;
    /* The tables are stored as void pointers, so each family casts to its own Cy table and
       function type. A NULL from from_f goes straight back as the failure. */
    switch (family) {
    case DOUBLE_BI:
        return ((const CyDoubleBiScalarVorlOps *)families[family].tables[CY])->from_f((DoubleBiScalarFn)fn);
    case COMPLEX:
        return ((const CyComplexScalarVorlOps *)families[family].tables[CY])->from_f((ComplexScalarFn)fn);
    case COMPLEX_BI:
        return ((const CyComplexBiScalarVorlOps *)families[family].tables[CY])->from_f((ComplexBiScalarFn)fn);
    default:
        return ((const CyNdArrayVorlOps *)families[family].tables[CY])->from_f((NdArrayFn)fn);
    }
}

/* family_set_f(wrapper, name): store a C function in the `f` field of a Cy
 * object in place (the field is part of the public layout), so that
 * instances of Python subclasses can wrap one too. */
static PyObject *family_set_f(PyObject *self, PyObject *args)
{
    PyObject *object;
    const char *name;
    void (*fn)(void);
    int variant, family;
    (void)self;
    if (!PyArg_ParseTuple(args, "Os", &object, &name) || (family = family_of(object, &variant)) < 0)
        return NULL;
    /* The stores below assume the Cy layout; in a base or Py object they would write through the
       wrong struct. Subclass instances pass, since family_of reports them as CY. */
    if (variant != CY) {
        PyErr_SetString(PyExc_TypeError, "expected a Cy wrapper");
        return NULL;
    }
    if (function_named(family, name, &fn) < 0)
        return NULL;
    /* f is a plain C pointer with no reference count, so the old value is simply overwritten, and
       "null" stores NULL. */
    switch (family) {
    case DOUBLE_BI:
        ((CyDoubleBiScalarVorlObject *)object)->f = (DoubleBiScalarFn)fn;
        break;
    case COMPLEX:
        ((CyComplexScalarVorlObject *)object)->f = (ComplexScalarFn)fn;
        break;
    case COMPLEX_BI:
        ((CyComplexBiScalarVorlObject *)object)->f = (ComplexBiScalarFn)fn;
        break;
    default:
        ((CyNdArrayVorlObject *)object)->f = (NdArrayFn)fn;
        break;
    }
    Py_RETURN_NONE;
}

/* family_py(family, f): the Py from_f. */
static PyObject *family_py(PyObject *self, PyObject *args)
{
    const char *family_name;
    PyObject *f;
    int family;
    (void)self;
    /* f may be any object here; whether it is callable is not checked before from_f gets it. */
    if (!PyArg_ParseTuple(args, "sO", &family_name, &f) || (family = family_named(family_name)) < 0)
        return NULL;
    switch (family) {
    case DOUBLE_BI:
        return ((const PyDoubleBiScalarVorlOps *)families[family].tables[PY])->from_f(f);
    case COMPLEX:
        return ((const PyComplexScalarVorlOps *)families[family].tables[PY])->from_f(f);
    case COMPLEX_BI:
        return ((const PyComplexBiScalarVorlOps *)families[family].tables[PY])->from_f(f);
    default:
        return ((const PyNdArrayVorlOps *)families[family].tables[PY])->from_f(f);
    }
}

/* One native evaluation: slot 0 when `skip` < 0, else the wrapper's own
 * slot 2 with skip_dispatch `skip`.  `x` NULL passes no object (NdArray). */
static PyObject *evaluate(PyObject *object, PyObject *args, int skip, int x_null)
{
    /* variant is unset when family is negative, so that case has to return before the test that
       reads it. */
    int variant, family = family_of(object, &variant);
    Pending pending;
    if (family < 0)
        return NULL;
    /* The casts below know only the Cy and Py tables, so a base wrapper must not reach them with a
       slot 2 request. */
    if (skip >= 0 && variant == BASE) {
        PyErr_SetString(PyExc_TypeError, "the abstract class has no slot 2");
        return NULL;
    }
    switch (family) {
    case DOUBLE_BI: {
        DoubleBiScalarVorlObject *w = (DoubleBiScalarVorlObject *)object;
        double a, b;
        DoublePair r;
        if (!PyArg_ParseTuple(args, "dd", &a, &b))
            return NULL;
        /* Slot 0 is reached through the base table type. eval_skip needs the cast to the variant's
           table: skip 1 on a Py wrapper calls eval_skip(w, a, b, 1) from PyDoubleBiScalarVorlOps. */
        r = skip < 0         ? w->ops->eval(w, a, b)
            : variant == CY ? ((const CyDoubleBiScalarVorlOps *)w->ops)->eval_skip(w, a, b, skip)
                            : ((const PyDoubleBiScalarVorlOps *)w->ops)->eval_skip(w, a, b, skip);
        /* Must come before Py_BuildValue, which should not run with the slot's exception still
           set. */
        pending = take_error();
        return report(Py_BuildValue("(dd)", r.first, r.second), pending);
    }
    case COMPLEX: {
        ComplexScalarVorlObject *w = (ComplexScalarVorlObject *)object;
        Py_complex x, r;
        if (!PyArg_ParseTuple(args, "D", &x))
            return NULL;
        r = skip < 0         ? w->ops->eval(w, x)
            : variant == CY ? ((const CyComplexScalarVorlOps *)w->ops)->eval_skip(w, x, skip)
                            : ((const PyComplexScalarVorlOps *)w->ops)->eval_skip(w, x, skip);
        pending = take_error();
        return report(PyComplex_FromCComplex(r), pending);
    }
    case COMPLEX_BI: {
        ComplexBiScalarVorlObject *w = (ComplexBiScalarVorlObject *)object;
        Py_complex a, b;
        ComplexPair r;
        if (!PyArg_ParseTuple(args, "DD", &a, &b))
            return NULL;
        r = skip < 0         ? w->ops->eval(w, a, b)
            : variant == CY ? ((const CyComplexBiScalarVorlOps *)w->ops)->eval_skip(w, a, b, skip)
                            : ((const PyComplexBiScalarVorlOps *)w->ops)->eval_skip(w, a, b, skip);
        pending = take_error();
        return report(complex_pair_object(r), pending);
    }
    default: {
        NdArrayVorlObject *w = (NdArrayVorlObject *)object;
        PyObject *x = NULL, *r;
        /* With x_null set, args is NULL and must not be parsed. Otherwise x is borrowed from args,
           which the caller keeps alive until this function returns. */
        if (!x_null && !PyArg_ParseTuple(args, "O", &x))
            return NULL;
        r = skip < 0         ? w->ops->eval(w, x)
            : variant == CY ? ((const CyNdArrayVorlOps *)w->ops)->eval_skip(w, x, skip)
                            : ((const PyNdArrayVorlOps *)w->ops)->eval_skip(w, x, skip);
        /* A NULL r with an error is an ordinary outcome here. Once the error is taken, report
           turns it into (None, exception); left in the indicator, it would be raised to the test
           instead. */
        pending = take_error();
        return report(r, pending);
    }
    }
}

/* The leading object of a call: (wrapper, rest of the arguments). */
static PyObject *rest_of(PyObject *args, Py_ssize_t skip)
{
    /* A new tuple: (w, 1.0, 2.0) with skip 1 gives (1.0, 2.0). With nothing left it is empty, and
       the parsing in evaluate then raises the error. */
    return PyTuple_GetSlice(args, skip, PyTuple_GET_SIZE(args));
}

/* family_slot0(wrapper, *args) -> (value, exception or None) */
static PyObject *family_slot0(PyObject *self, PyObject *args)
{
    PyObject *rest, *result;
    (void)self;
    /* PyTuple_GET_ITEM does no bounds check, so the size is tested first. */
    if (PyTuple_GET_SIZE(args) < 1) {
        PyErr_SetString(PyExc_TypeError, "family_slot0(wrapper, *args)");
        return NULL;
    }
    if ((rest = rest_of(args, 1)) == NULL)
        return NULL;
    /* -1 selects slot 0, and x is a real argument. */
    result = evaluate(PyTuple_GET_ITEM(args, 0), rest, -1, 0);
    /* Only now, because an NdArray's x is borrowed from rest during the evaluation. */
    Py_DECREF(rest);
    return result;
}

/* family_slot2(wrapper, skip_dispatch, *args) -> (value, exception or None) */
static PyObject *family_slot2(PyObject *self, PyObject *args)
{
    PyObject *rest, *result;
    int skip;
    (void)self;
    if (PyTuple_GET_SIZE(args) < 2) {
        PyErr_SetString(PyExc_TypeError, "family_slot2(wrapper, skip_dispatch, *args)");
        return NULL;
    }
    /* Gives 0 or 1, or -1 when the truth test raises. The -1 has to stop here, since evaluate
       would take it as a request for slot 0. */
    skip = PyObject_IsTrue(PyTuple_GET_ITEM(args, 1));
    if (skip < 0 || (rest = rest_of(args, 2)) == NULL)
        return NULL;
    result = evaluate(PyTuple_GET_ITEM(args, 0), rest, skip, 0);
    Py_DECREF(rest);
    return result;
}

/* ndarray_slot0_null(wrapper): slot 0 with a NULL `x`, a broken native caller. */
static PyObject *ndarray_slot0_null(PyObject *self, PyObject *wrapper)
{
    int variant;
    (void)self;
    if (family_of(wrapper, &variant) != NDARRAY) {
        /* family_of has already raised for an object of no known family; this message is for a
           wrapper of one of the other three. */
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_TypeError, "expected an NdArrayVorl");
        return NULL;
    }
    return evaluate(wrapper, NULL, -1, 1);
}

/* Uses only the compile-time sizes, keyed by class name, such as "CyNdArrayVorl". */
static PyObject *family_sizes(PyObject *self, PyObject *unused)
{
    PyObject *sizes = PyDict_New();
    int i, v;
    (void)self;
    (void)unused;
    if (sizes == NULL)
        return NULL;
    for (i = 0; i < FAMILY_COUNT; ++i)
        for (v = 0; v < 3; ++v) {
            char name[64];
            PyObject *size = PyLong_FromSize_t(families[i].sizes[v]);
            snprintf(name, sizeof name, "%s%sVorl", prefixes[v], families[i].name);
            /* The dictionary takes its own reference, so size is released on both paths; on this
               one it may be NULL. */
            if (size == NULL || PyDict_SetItemString(sizes, name, size) < 0) {
                Py_XDECREF(size);
                Py_DECREF(sizes);
                return NULL;
            }
            Py_DECREF(size);
        }
    return sizes;
}

static PyMethodDef family_methods[] = {
    {"family_cy", family_cy, METH_VARARGS,
     "family_cy(family, name): Cy from_f around 'normal', 'fail', 'null' (NdArray: also 'silent', 'list')."},
    {"family_set_f", family_set_f, METH_VARARGS,
     "family_set_f(wrapper, name): put a C function into a Cy object's f in place."},
    {"family_py", family_py, METH_VARARGS, "family_py(family, f): Py from_f(f)."},
    {"family_slot0", family_slot0, METH_VARARGS, "family_slot0(wrapper, *args): (value, error or None)."},
    {"family_slot2", family_slot2, METH_VARARGS,
     "family_slot2(wrapper, skip_dispatch, *args): (value, error or None)."},
    {"ndarray_slot0_null", ndarray_slot0_null, METH_O, "slot 0 of an NdArray wrapper with x NULL."},
    {"family_sizes", family_sizes, METH_NOARGS, "Instance sizes of the four families' layouts."},
    {NULL, NULL, 0, NULL},
};

int consumer_families_setup(PyObject *module)
{
    /* The bound types are kept for the life of the process. */
    PyObject *vorl = PyImport_ImportModule("tarnik.vorl");
    int i, v;
    if (vorl == NULL)
        return -1;
    /* Binds 4 x 3 = 12 classes, passing the size this module was compiled with for each. The first
       failure ends the setup; types bound before it stay in the array. */
    for (i = 0; i < FAMILY_COUNT; ++i)
        for (v = 0; v < 3; ++v) {
            char name[64];
            snprintf(name, sizeof name, "%s%sVorl", prefixes[v], families[i].name);
            families[i].types[v] = tarnik_vorl_bind(vorl, name, families[i].sizes[v], &families[i].tables[v]);
            if (families[i].types[v] == NULL) {
                Py_DECREF(vorl);
                return -1;
            }
        }
    Py_DECREF(vorl);
    /* The functions are added after every bind has succeeded, so none can be called through this
       module while a type or table is still missing. */
    return PyModule_AddFunctions(module, family_methods);
}
