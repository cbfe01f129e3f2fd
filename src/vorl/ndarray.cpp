// The array family: object -> object, for None and numpy.ndarray.
//
// Arguments and results stay Python objects: `x` is borrowed on every road,
// and slot results are new references (null with an error on failure).  The
// Py variant returns numpy.asarray(f(x), dtype=numpy.float64), looking the
// module global "np" up at every evaluation so that reassigning
// tarnik.vorl.np takes effect; each of its two lookups keeps its own cache,
// keyed by the module dictionary's stamp.
#include <utility>

#include "family.hpp"

namespace tarnik::vorl {
namespace {

constexpr const char *array_type_name = "numpy.ndarray";

bool is_array(PyObject *object) noexcept
{
    return object == Py_None || (numpy_ndarray != nullptr && PyObject_TypeCheck(object, numpy_ndarray));
}

// A result that must be an array: a new reference in `out`, or -1.
int array_result(PyObject *object, PyObject *&out) noexcept
{
    if (!is_array(object)) {
        PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(object)->tp_name,
                     array_type_name);
        return -1;
    }
    out = Py_NewRef(object);
    return 0;
}

// A native caller broke the contract that `x` is an array; refuse rather
// than hand NULL to Python.
int refuse_missing_x(PyObject *x) noexcept
{
    if (x != nullptr)
        return 0;
    PyErr_Format(PyExc_UnboundLocalError, "local variable '%s' referenced before assignment", "x");
    return -1;
}

// One lookup site of the global "np".  The cached object is borrowed from
// the module dictionary: any change to that dictionary changes its stamp
// (compat::DictStamp), so a stale pointer is never used.
struct GlobalCache {
    compat::DictStamp stamp;
    PyObject *found = nullptr;  // null: not in the module dictionary
};

GlobalCache asarray_lookup, float64_lookup;

// "np" as a global of tarnik.vorl: the module dictionary, then the
// builtins.  Returns a new reference, or null with NameError.
PyObject *lookup_np(GlobalCache &cache) noexcept
{
    PyObject *dict = module_dict();
    PyObject *found = nullptr;
    if (dict != nullptr) {
        if (compat::dict_stamp(dict) != cache.stamp) {
            found = PyDict_GetItemWithError(dict, constants.str_np);
            if (found == nullptr && PyErr_Occurred())
                return nullptr;
            cache.stamp = compat::dict_watch(dict);
            cache.found = found;
        }
        found = cache.found;
    }
    if (found == nullptr) {
        PyObject *builtins = PyEval_GetBuiltins();
        found = builtins ? PyDict_GetItemWithError(builtins, constants.str_np) : nullptr;
        if (found == nullptr) {
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_NameError, "name '%U' is not defined", constants.str_np);
            return nullptr;
        }
    }
    return Py_NewRef(found);
}

// The attribute `name` of the current "np".
Ref np_attribute(GlobalCache &cache, PyObject *name) noexcept
{
    Ref np = Ref::steal(lookup_np(cache));
    return np ? Ref::steal(PyObject_GetAttr(np.get(), name)) : Ref();
}

struct NdArrayTraits {
    TARNIK_VORL_FAMILY_TYPES(NdArray);
    using Arg = PyObject *;     // borrowed
    using Result = PyObject *;  // new reference, null on failure
    using Params = vorl::Params<PyObject *>;

    static constexpr const char *params[] = {"x"};
    static constexpr bool eval_binds_keywords = false;
    static constexpr bool result_signals_failure = true;
    static constexpr const char *cy_eval_doc = TARNIK_EVAL_DOC(
        "eval($self, x, /)",
        "Evaluate the wrapped native function on x, a numpy.ndarray (or\n"
        "subclass) or None, and return its result unchanged.");
    static constexpr const char *py_eval_doc = TARNIK_EVAL_DOC(
        "eval($self, x, /)",
        "Return numpy.asarray(f(x), dtype=numpy.float64) for x a numpy.ndarray\n"
        "(or subclass) or None.\n\n"
        "numpy is this module's global np, looked up at every evaluation.");

    // The argument check of __call__ and eval, before anything is counted.
    static int arg_from_python(PyObject *object, PyObject *&out) noexcept
    {
        if (!is_array(object)) {
            PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)",
                         "x", array_type_name, Py_TYPE(object)->tp_name);
            return -1;
        }
        out = object;
        return 0;
    }
    static void arg_release(PyObject *&) noexcept {}
    static PyObject *arg_to_python(PyObject *x) noexcept
    {
        return refuse_missing_x(x) < 0 ? nullptr : Py_NewRef(x);
    }
    static int result_from_python(PyObject *object, PyObject *&out) noexcept { return array_result(object, out); }
    static int override_result(PyObject *object, PyObject *&out) noexcept { return array_result(object, out); }
    static PyObject *result_to_python(PyObject *&result) noexcept { return std::exchange(result, nullptr); }
    static bool failed(PyObject *result) noexcept { return result == nullptr; }
    static PyObject *failure() noexcept { return nullptr; }

    // A Cy function that returns NULL must have said why.
    static void native_result(PyObject *, const char *qualname) noexcept
    {
        if (!PyErr_Occurred())
            PyErr_Format(PyExc_SystemError, "%s: native function returned NULL without setting an error",
                         qualname);
    }

    // The Py body: numpy.asarray(f(x), dtype=numpy.float64), step by step so
    // that "np" is read before f runs and again after it.
    static int call_callable(PyObject *f, PyObject *x, PyObject *&out) noexcept
    {
        static PyObject *dtype_kwnames = nullptr;  // ("dtype",), kept for the process
        if (refuse_missing_x(x) < 0)
            return -1;
        Ref asarray = np_attribute(asarray_lookup, constants.str_asarray);
        if (!asarray)
            return -1;
        PyObject *f_argv[2] = {nullptr, x};
        Ref value = Ref::steal(call_guarded(f, f_argv + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
        if (!value)
            return -1;
        Ref float64 = np_attribute(float64_lookup, constants.str_float64);
        if (!float64)
            return -1;
        if (dtype_kwnames == nullptr && (dtype_kwnames = PyTuple_Pack(1, constants.str_dtype)) == nullptr)
            return -1;
        PyObject *argv[3] = {nullptr, value.get(), float64.get()};
        Ref array = Ref::steal(
            PyObject_Vectorcall(asarray.get(), argv + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, dtype_kwnames));
        return array ? array_result(array.get(), out) : -1;
    }
};

}  // namespace

extern const FamilyRows ndarray_family = Family<NdArrayTraits>::rows();

}  // namespace tarnik::vorl
