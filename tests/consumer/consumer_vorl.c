/* tarnik_consumer: the tests' door into tarnik.vorl.
 *
 * Binds the 21 wrapper classes as a third-party native module does (the
 * instance-size check and the nameless __native_ops__ capsule, through
 * tarnik_vorl_bind) and calls the seven families through their tables only.
 * One table of families drives every function, so the tests share one table
 * of cases across families.  A family is named by its stem ("DoubleScalar",
 * "NdArray", ...) or found from the wrapper.
 *
 *   family_cy(family, name)      Cy from_f around a C function of the family:
 *       "normal"; "fail" (sets ValueError "native failure" and returns a
 *       value all the same, the empty view or NULL where the family has one);
 *       "null" (no function); vector families add "same" (the argument,
 *       retained) and "silent" (the empty view without an exception), NdArray
 *       adds "silent" (NULL without an exception) and "list" (a result that
 *       is not an array)
 *   family_set_f(wrapper, name)  the same functions stored into the `f` of a
 *       Cy object in place (the field is public layout), so that instances of
 *       Python subclasses can wrap one too
 *   family_py(family, f)         Py from_f(f)
 *   family_slot0(wrapper, *args)                 slot 0
 *   family_slot2(wrapper, skip_dispatch, *args)  slot 2 of the wrapper's own table
 *   family_slot0_missing(wrapper)  slot 0 without its argument, as a broken
 *       native caller would call it: NULL `x` (NdArray), the empty view
 *       (vector families)
 *       Slot calls return (value, exception or None), value None where the
 *       slot gave none (the empty view, NULL).  Vector arguments become views
 *       through the view runtime (None: the None view), results view objects.
 *   family_sizes()               {class name: instance size of its layout in
 *       tarnik/vorl.h}, for TrackedVorl and the 21 classes
 *   create_again(module), exec_again(source, target)  the module's create
 *       slot again, its exec slot on `target`
 *   bind_type(module, module_name, class_name, size, ignore)  the type-binding check
 *   time_double_scalar_slot0(wrapper, n), time_direct_square(n)
 *       (seconds per call, checksum) over n native calls, for bench/bench_vorl.py */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "consumer.h"
#include "tarnik/vorl.h"

/* The seven families in registration order: X(stem, C functions it wraps). */
#define FAMILIES(X)                               \
    X(DoubleScalar, double_scalar_functions)      \
    X(DoubleBiScalar, double_biscalar_functions)  \
    X(ComplexScalar, complex_scalar_functions)    \
    X(ComplexBiScalar, complex_biscalar_functions) \
    X(DoubleVector, double_vector_functions)      \
    X(ComplexVector, complex_vector_functions)    \
    X(NdArray, ndarray_functions)

#define FAMILY_ID(F, functions) FAMILY_##F,
enum { FAMILIES(FAMILY_ID) FAMILY_COUNT };
#undef FAMILY_ID
enum { BASE, CY, PY };

typedef void (*AnyFn)(void); /* a wrapped function, cast back to its family's type */

typedef struct NamedFn {
    const char *name;
    AnyFn fn;
} NamedFn;

/* ---- C functions to wrap (view arguments are lent) -------------------------------- */

static void native_failure(void) { PyErr_SetString(PyExc_ValueError, "native failure"); }

static double square(double x) { return x * x; }

static double fail_double(double x)
{
    (void)x;
    native_failure();
    return 5.0;
}

static DoublePair sum_difference(double a, double b)
{
    DoublePair pair = {a + b, a - b};
    return pair;
}

static DoublePair fail_double_pair(double a, double b)
{
    DoublePair pair = {5.0, 6.0};
    (void)a;
    (void)b;
    native_failure();
    return pair;
}

static Py_complex complex_square(Py_complex x) { return _Py_c_prod(x, x); }

static Py_complex fail_complex(Py_complex x)
{
    Py_complex value = {5.0, 1.0};
    (void)x;
    native_failure();
    return value;
}

static ComplexPair product_sum(Py_complex a, Py_complex b)
{
    ComplexPair pair = {_Py_c_prod(a, b), _Py_c_sum(a, b)};
    return pair;
}

static ComplexPair fail_complex_pair(Py_complex a, Py_complex b)
{
    ComplexPair pair = {{5.0, 0.0}, {6.0, 0.0}};
    (void)a;
    (void)b;
    native_failure();
    return pair;
}

#define ELEMENT(view, type, i) (*(type *)((view).data + (i) * (view).strides[0]))

static SliceView doubled(SliceView x)
{
    SliceView result = consumer_new_result_array(x.shape[0], 'd');
    int64_t i;
    for (i = 0; result.owner != NULL && i < x.shape[0]; ++i)
        ELEMENT(result, double, i) = 2.0 * ELEMENT(x, double, i);
    return result;
}

static SliceView conjugated(SliceView x)
{
    SliceView result = consumer_new_result_array(x.shape[0], 'z');
    int64_t i;
    for (i = 0; result.owner != NULL && i < x.shape[0]; ++i) {
        Py_complex z = ELEMENT(x, Py_complex, i);
        z.imag = -z.imag;
        ELEMENT(result, Py_complex, i) = z;
    }
    return result;
}

/* Returning the argument: it is retained first (it is only lent). */
static SliceView same(SliceView x)
{
    view_retain(x);
    return x;
}

static SliceView fail_vector(SliceView x)
{
    (void)x;
    native_failure();
    return slice_view_empty();
}

/* Breaks the contract: no view and no exception. */
static SliceView silent_vector(SliceView x)
{
    (void)x;
    return slice_view_empty();
}

static PyObject *doubled_array(PyObject *x) { return PyNumber_Add(x, x); }

static PyObject *fail_array(PyObject *x)
{
    (void)x;
    native_failure();
    return NULL;
}

/* Breaks the contract: NULL without an exception. */
static PyObject *silent_array(PyObject *x)
{
    (void)x;
    return NULL;
}

static PyObject *list_array(PyObject *x) { return Py_BuildValue("[O]", x); }

#define FN(name, fn) {name, (AnyFn)(fn)}
static const NamedFn double_scalar_functions[] = {FN("normal", square), FN("fail", fail_double), {NULL, NULL}};
static const NamedFn double_biscalar_functions[] = {
    FN("normal", sum_difference), FN("fail", fail_double_pair), {NULL, NULL}};
static const NamedFn complex_scalar_functions[] = {
    FN("normal", complex_square), FN("fail", fail_complex), {NULL, NULL}};
static const NamedFn complex_biscalar_functions[] = {
    FN("normal", product_sum), FN("fail", fail_complex_pair), {NULL, NULL}};
static const NamedFn double_vector_functions[] = {
    FN("normal", doubled), FN("same", same), FN("fail", fail_vector), FN("silent", silent_vector), {NULL, NULL}};
static const NamedFn complex_vector_functions[] = {
    FN("normal", conjugated), FN("same", same), FN("fail", fail_vector), FN("silent", silent_vector), {NULL, NULL}};
static const NamedFn ndarray_functions[] = {
    FN("normal", doubled_array), FN("fail", fail_array), FN("silent", silent_array), FN("list", list_array),
    {NULL, NULL}};
#undef FN

/* ---- the table of families --------------------------------------------------------- */

typedef struct Family {
    const char *stem;
    size_t sizes[3]; /* base, Cy, Py layouts of tarnik/vorl.h */
    const NamedFn *functions;
    PyTypeObject *types[3]; /* bound at setup, kept for the life of the process */
    const void *tables[3];
} Family;

#define FAMILY_ROW(F, functions)                                                                  \
    {#F, {sizeof(F##VorlObject), sizeof(Cy##F##VorlObject), sizeof(Py##F##VorlObject)}, functions, \
     {NULL, NULL, NULL}, {NULL, NULL, NULL}},
static Family families[FAMILY_COUNT] = {FAMILIES(FAMILY_ROW)};
#undef FAMILY_ROW

static const char *const prefixes[3] = {"", "Cy", "Py"};

static int family_named(const char *stem)
{
    int i;
    for (i = 0; i < FAMILY_COUNT; ++i)
        if (strcmp(families[i].stem, stem) == 0)
            return i;
    PyErr_Format(PyExc_ValueError, "unknown family '%s'", stem);
    return -1;
}

/* The family of `object` and whether it is the base, Cy or Py variant. */
static int family_of(PyObject *object, int *variant)
{
    int i;
    for (i = 0; i < FAMILY_COUNT; ++i) {
        if (!PyObject_TypeCheck(object, families[i].types[BASE]))
            continue;
        *variant = PyObject_TypeCheck(object, families[i].types[CY])   ? CY
                   : PyObject_TypeCheck(object, families[i].types[PY]) ? PY
                                                                       : BASE;
        return i;
    }
    PyErr_SetString(PyExc_TypeError, "expected a wrapper of one of the seven families");
    return -1;
}

/* The C function `name` of `family` in *out, NULL for "null"; -1 when unknown. */
static int function_named(int family, const char *name, AnyFn *out)
{
    const NamedFn *entry;
    *out = NULL;
    if (strcmp(name, "null") == 0)
        return 0;
    for (entry = families[family].functions; entry->name != NULL; ++entry)
        if (strcmp(entry->name, name) == 0) {
            *out = entry->fn;
            return 0;
        }
    PyErr_Format(PyExc_ValueError, "no function '%s' for %s", name, families[family].stem);
    return -1;
}

static int is_vector(int family) { return family == FAMILY_DoubleVector || family == FAMILY_ComplexVector; }

static char element_kind(int family) { return family == FAMILY_ComplexVector ? 'z' : 'd'; }

/* ---- from_f and f ------------------------------------------------------------------ */

/* family_cy(family, name): the Cy from_f around a C function. */
static PyObject *family_cy(PyObject *self, PyObject *args)
{
    const char *stem, *name;
    AnyFn fn;
    int family;
    (void)self;
    if (!PyArg_ParseTuple(args, "ss", &stem, &name) || (family = family_named(stem)) < 0 ||
        function_named(family, name, &fn) < 0)
        return NULL;
    switch (family) {
#define CY_FROM_F(F, functions) \
    case FAMILY_##F: return ((const Cy##F##VorlOps *)families[family].tables[CY])->from_f((F##Fn)fn);
        FAMILIES(CY_FROM_F)
#undef CY_FROM_F
    default: return NULL;
    }
}

/* family_set_f(wrapper, name): store a C function in the `f` of a Cy object. */
static PyObject *family_set_f(PyObject *self, PyObject *args)
{
    PyObject *object;
    const char *name;
    AnyFn fn;
    int variant, family;
    (void)self;
    if (!PyArg_ParseTuple(args, "Os", &object, &name) || (family = family_of(object, &variant)) < 0)
        return NULL;
    if (variant != CY) {
        PyErr_SetString(PyExc_TypeError, "expected a Cy wrapper");
        return NULL;
    }
    if (function_named(family, name, &fn) < 0)
        return NULL;
    switch (family) {
#define SET_F(F, functions) \
    case FAMILY_##F: ((Cy##F##VorlObject *)object)->f = (F##Fn)fn; break;
        FAMILIES(SET_F)
#undef SET_F
    default: break;
    }
    Py_RETURN_NONE;
}

/* family_py(family, f): the Py from_f. */
static PyObject *family_py(PyObject *self, PyObject *args)
{
    const char *stem;
    PyObject *f;
    int family;
    (void)self;
    if (!PyArg_ParseTuple(args, "sO", &stem, &f) || (family = family_named(stem)) < 0)
        return NULL;
    switch (family) {
#define PY_FROM_F(F, functions) \
    case FAMILY_##F: return ((const Py##F##VorlOps *)families[family].tables[PY])->from_f(f);
        FAMILIES(PY_FROM_F)
#undef PY_FROM_F
    default: return NULL;
    }
}

/* ---- slot calls ------------------------------------------------------------------- */

/* The native arguments and result of one slot call, of whichever family. */
typedef union Values {
    double d[2];
    Py_complex z[2];
    DoublePair double_pair;
    ComplexPair complex_pair;
    SliceView view;
    PyObject *object;
} Values;

/* (value, exception or None): steals `value` (NULL: None) and the error taken
 * after the slot call; an error raised while building `value` is raised. */
static PyObject *report(PyObject *value, PyObject *type, PyObject *error, PyObject *traceback)
{
    PyObject *result = NULL;
    if (value == NULL && PyErr_Occurred()) {
        Py_XDECREF(type);
        Py_XDECREF(error);
        Py_XDECREF(traceback);
        return NULL;
    }
    if (type != NULL) {
        PyErr_NormalizeException(&type, &error, &traceback);
        if (traceback != NULL)
            PyException_SetTraceback(error, traceback);
    }
    result = Py_BuildValue("(NO)", value != NULL ? value : Py_NewRef(Py_None), type != NULL ? error : Py_None);
    Py_XDECREF(type);
    Py_XDECREF(error);
    Py_XDECREF(traceback);
    return result;
}

/* The arguments of a slot call; the vector argument is a view to release. */
static int parse_arguments(int family, PyObject *args, int missing, Values *in)
{
    PyObject *object;
    memset(in, 0, sizeof *in);
    if (missing) {
        in->view = slice_view_empty(); /* NdArray: `object` stays NULL */
        return 0;
    }
    switch (family) {
    case FAMILY_DoubleScalar: return PyArg_ParseTuple(args, "d", &in->d[0]) ? 0 : -1;
    case FAMILY_DoubleBiScalar: return PyArg_ParseTuple(args, "dd", &in->d[0], &in->d[1]) ? 0 : -1;
    case FAMILY_ComplexScalar: return PyArg_ParseTuple(args, "D", &in->z[0]) ? 0 : -1;
    case FAMILY_ComplexBiScalar: return PyArg_ParseTuple(args, "DD", &in->z[0], &in->z[1]) ? 0 : -1;
    case FAMILY_NdArray: return PyArg_ParseTuple(args, "O", &in->object) ? 0 : -1;
    default:
        if (!PyArg_ParseTuple(args, "O", &object))
            return -1;
        in->view = consumer_view_from_object(object, element_kind(family));
        return in->view.owner == NULL ? -1 : 0;
    }
}

/* Slot 0 of the wrapper `w` of family F when `skip` < 0, else slot 2 of its
 * own (Cy or Py) table with skip_dispatch `skip`. */
#define SLOT(F, w, ...)                                                                                \
    (skip < 0          ? ((F##VorlObject *)(w))->ops->eval((F##VorlObject *)(w), __VA_ARGS__)         \
     : variant == CY   ? ((const Cy##F##VorlOps *)((F##VorlObject *)(w))->ops)                       \
                           ->eval_skip((F##VorlObject *)(w), __VA_ARGS__, skip)                       \
                       : ((const Py##F##VorlOps *)((F##VorlObject *)(w))->ops)                       \
                           ->eval_skip((F##VorlObject *)(w), __VA_ARGS__, skip))

static PyObject *evaluate(PyObject *object, PyObject *args, int skip, int missing)
{
    int variant, family = family_of(object, &variant);
    Values in, out;
    PyObject *value = NULL, *type, *error, *traceback;
    if (family < 0)
        return NULL;
    if (skip >= 0 && variant == BASE) {
        PyErr_SetString(PyExc_TypeError, "the abstract class has no slot 2");
        return NULL;
    }
    if (missing && family != FAMILY_NdArray && !is_vector(family)) {
        PyErr_SetString(PyExc_TypeError, "only a view or object argument can be missing");
        return NULL;
    }
    if (parse_arguments(family, args, missing, &in) < 0)
        return NULL;
    switch (family) {
    case FAMILY_DoubleScalar: out.d[0] = SLOT(DoubleScalar, object, in.d[0]); break;
    case FAMILY_DoubleBiScalar: out.double_pair = SLOT(DoubleBiScalar, object, in.d[0], in.d[1]); break;
    case FAMILY_ComplexScalar: out.z[0] = SLOT(ComplexScalar, object, in.z[0]); break;
    case FAMILY_ComplexBiScalar: out.complex_pair = SLOT(ComplexBiScalar, object, in.z[0], in.z[1]); break;
    case FAMILY_DoubleVector: out.view = SLOT(DoubleVector, object, in.view); break;
    case FAMILY_ComplexVector: out.view = SLOT(ComplexVector, object, in.view); break;
    default: out.object = SLOT(NdArray, object, in.object); break;
    }
    if (is_vector(family))
        view_release(&in.view);
    PyErr_Fetch(&type, &error, &traceback); /* before any result object is built */
    switch (family) {
    case FAMILY_DoubleScalar: value = PyFloat_FromDouble(out.d[0]); break;
    case FAMILY_DoubleBiScalar:
        value = Py_BuildValue("(dd)", out.double_pair.first, out.double_pair.second);
        break;
    case FAMILY_ComplexScalar: value = PyComplex_FromCComplex(out.z[0]); break;
    case FAMILY_ComplexBiScalar:
        value = Py_BuildValue("(DD)", &out.complex_pair.first, &out.complex_pair.second);
        break;
    case FAMILY_NdArray: value = out.object; break;
    default:
        if (out.view.owner != NULL)
            value = consumer_view_to_object(out.view, element_kind(family));
        view_release(&out.view);
        break;
    }
    return report(value, type, error, traceback);
}
#undef SLOT

/* The leading arguments of a call, then the rest as a tuple. */
static PyObject *rest_of(PyObject *args, Py_ssize_t leading, const char *usage)
{
    if (PyTuple_GET_SIZE(args) < leading) {
        PyErr_SetString(PyExc_TypeError, usage);
        return NULL;
    }
    return PyTuple_GetSlice(args, leading, PyTuple_GET_SIZE(args));
}

static PyObject *family_slot0(PyObject *self, PyObject *args)
{
    PyObject *rest = rest_of(args, 1, "family_slot0(wrapper, *args)"), *result;
    (void)self;
    if (rest == NULL)
        return NULL;
    result = evaluate(PyTuple_GET_ITEM(args, 0), rest, -1, 0);
    Py_DECREF(rest);
    return result;
}

static PyObject *family_slot2(PyObject *self, PyObject *args)
{
    PyObject *rest = rest_of(args, 2, "family_slot2(wrapper, skip_dispatch, *args)"), *result = NULL;
    int skip;
    (void)self;
    if (rest == NULL)
        return NULL;
    skip = PyObject_IsTrue(PyTuple_GET_ITEM(args, 1));
    if (skip >= 0)
        result = evaluate(PyTuple_GET_ITEM(args, 0), rest, skip, 0);
    Py_DECREF(rest);
    return result;
}

static PyObject *family_slot0_missing(PyObject *self, PyObject *wrapper)
{
    (void)self;
    return evaluate(wrapper, NULL, -1, 1);
}

static PyObject *family_sizes(PyObject *self, PyObject *unused)
{
    PyObject *sizes = Py_BuildValue("{sn}", "TrackedVorl", (Py_ssize_t)sizeof(TrackedVorlObject));
    int i, v;
    (void)self;
    (void)unused;
    for (i = 0; sizes != NULL && i < FAMILY_COUNT; ++i)
        for (v = 0; sizes != NULL && v < 3; ++v) {
            char name[64];
            PyObject *size = PyLong_FromSize_t(families[i].sizes[v]);
            snprintf(name, sizeof name, "%s%sVorl", prefixes[v], families[i].stem);
            if (size == NULL || PyDict_SetItemString(sizes, name, size) < 0)
                Py_CLEAR(sizes);
            Py_XDECREF(size);
        }
    return sizes;
}

/* ---- module setup and binding checks ------------------------------------------------- */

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

/* ---- timing, for the benchmark ------------------------------------------------------ */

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
    int variant;
    DoubleScalarVorlObject *wrapper;
    (void)self;
    if (!PyArg_ParseTuple(args, "On", &object, &n))
        return NULL;
    if (family_of(object, &variant) != FAMILY_DoubleScalar) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_TypeError, "expected a DoubleScalarVorl");
        return NULL;
    }
    wrapper = (DoubleScalarVorlObject *)object;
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

static PyMethodDef vorl_methods[] = {
    {"family_cy", family_cy, METH_VARARGS, "family_cy(family, name): Cy from_f around a C function."},
    {"family_set_f", family_set_f, METH_VARARGS,
     "family_set_f(wrapper, name): put a C function into a Cy object's f in place."},
    {"family_py", family_py, METH_VARARGS, "family_py(family, f): Py from_f(f)."},
    {"family_slot0", family_slot0, METH_VARARGS, "family_slot0(wrapper, *args): (value, error or None)."},
    {"family_slot2", family_slot2, METH_VARARGS,
     "family_slot2(wrapper, skip_dispatch, *args): (value, error or None)."},
    {"family_slot0_missing", family_slot0_missing, METH_O,
     "family_slot0_missing(wrapper): slot 0 without its argument (NULL x, the empty view)."},
    {"family_sizes", family_sizes, METH_NOARGS, "Instance sizes of the public layouts."},
    {"create_again", create_again, METH_O, "Run the create slot of a module's definition again."},
    {"exec_again", exec_again, METH_VARARGS, "exec_again(source, target): source's exec slot on target."},
    {"bind_type", bind_type, METH_VARARGS,
     "bind_type(module, module_name, class_name, size, ignore): the type-binding check."},
    {"time_double_scalar_slot0", time_double_scalar_slot0, METH_VARARGS,
     "(seconds per slot-0 call, checksum) over n calls."},
    {"time_direct_square", time_direct_square, METH_O,
     "(seconds per direct call of the C function, checksum) over n calls."},
    {NULL, NULL, 0, NULL},
};

int consumer_vorl_setup(PyObject *module)
{
    PyObject *vorl = PyImport_ImportModule("tarnik.vorl");
    int i, v;
    if (vorl == NULL)
        return -1;
    for (i = 0; i < FAMILY_COUNT; ++i)
        for (v = 0; v < 3; ++v) {
            char name[64];
            snprintf(name, sizeof name, "%s%sVorl", prefixes[v], families[i].stem);
            families[i].types[v] = tarnik_vorl_bind(vorl, name, families[i].sizes[v], &families[i].tables[v]);
            if (families[i].types[v] == NULL) {
                Py_DECREF(vorl);
                return -1;
            }
        }
    Py_DECREF(vorl);
    return PyModule_AddFunctions(module, vorl_methods);
}
