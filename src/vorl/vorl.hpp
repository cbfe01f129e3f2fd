// Private header of tarnik.vorl: process-wide module state, argument
// binding, the override check and the registration rows that every wrapper
// family file contributes.
//
// Everything in tarnik.vorl runs with the GIL held: caches and the module
// state rely on it and take no locks of their own.  The one exception is the
// counter of a wrapper shared with tarnik.native's threaded road, which
// threads without the GIL increment too (vorl_sharing.hpp).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

#include "interop.hpp"
#include "python_compat.hpp"
#include "tarnik/vorl.h"

namespace tarnik::vorl {

// ---- module state -----------------------------------------------------------

// The interned names exec makes: X(member of Constants, text).
#define TARNIK_VORL_NAMES(X)                                                       \
    X(str_eval, "eval") X(str_np, "np") X(str_asarray, "asarray") X(str_float64, "float64") \
    X(str_dtype, "dtype")

// Interned names and constants made during exec; read-only afterwards.
struct Constants {
    PyObject *empty_tuple = nullptr;
#define TARNIK_VORL_NAME_MEMBER(member, text) PyObject *member = nullptr;
    TARNIK_VORL_NAMES(TARNIK_VORL_NAME_MEMBER)
#undef TARNIK_VORL_NAME_MEMBER
};

extern ModuleRecord module_record;
extern Constants constants;
extern PyTypeObject tracked_type;
extern PyTypeObject *numpy_ndarray;  // bound at exec

// The module dictionary, for lookups of the global "np".  Null before exec.
PyObject *module_dict() noexcept;

// ---- calls into Python --------------------------------------------------------

// PyObject_Vectorcall under the interpreter's recursion guard.  A callable
// that evaluates its own wrapper re-enters through C frames the interpreter
// does not count on every version; under the sanitizers those frames are
// large enough to end the C stack before the recursion limit.  The guard
// makes deep re-entry a RecursionError on every build.  A new reference, or
// null with the error set.
inline PyObject *call_guarded(PyObject *callable, PyObject *const *args, size_t nargsf,
                              PyObject *kwnames) noexcept
{
    if (Py_EnterRecursiveCall(" while calling a Python object"))
        return nullptr;
    PyObject *result = PyObject_Vectorcall(callable, args, nargsf, kwnames);
    Py_LeaveRecursiveCall();
    return result;
}

// ---- argument binding -------------------------------------------------------

// The arguments of one call, as a vectorcall gives them or as tp_call does
// (then `args` points into the tuple and `kwargs` is the dict or null).
struct CallArgs {
    PyObject *const *args;
    Py_ssize_t nargs;
    PyObject *kwnames;  // vectorcall keywords (tuple), or null
    PyObject *kwargs;   // tp_call keywords (dict), or null
};

CallArgs vectorcall_args(PyObject *const *args, size_t nargsf, PyObject *kwnames) noexcept;
CallArgs tuple_args(PyObject *args, PyObject *kwargs) noexcept;

// Bind `count` parameters named `names` for the function `function` (such as
// "__call__"), positionally or by keyword, into `out` (borrowed).  Raises
// TypeError with the interpreter's messages and returns -1 on failure.
int bind_arguments(const char *function, const char *const names[], int count,
                   const CallArgs &call, PyObject *out[]) noexcept;

// The refusal of an initialiser that takes nothing: positional arguments and
// keywords with the interpreter's messages (no traceback entry).
int refuse_arguments(const char *function, PyObject *args, PyObject *kwargs) noexcept;

// ---- conversions shared by the families ------------------------------------

// Exact floats are read directly; everything else goes through
// PyFloat_AsDouble.  Returns -1 on failure (a genuine -1.0 is fine).
inline int double_from_python(PyObject *object, double &out) noexcept
{
    if (PyFloat_CheckExact(object)) {
        out = PyFloat_AS_DOUBLE(object);
        return 0;
    }
    out = PyFloat_AsDouble(object);
    return (out == -1.0 && PyErr_Occurred()) ? -1 : 0;
}

// Exact complex numbers are read directly; everything else goes through
// PyComplex_AsCComplex, whose failure shows only in the error indicator.
inline int complex_from_python(PyObject *object, Py_complex &out) noexcept
{
    if (PyComplex_CheckExact(object)) {
        out = reinterpret_cast<PyComplexObject *>(object)->cval;
        return 0;
    }
    out = PyComplex_AsCComplex(object);
    return PyErr_Occurred() ? -1 : 0;
}

// A result of a wrapped callable or override that must be a 2-tuple.
int expect_pair(PyObject *object) noexcept;

// The pair conversion of the bi-scalar families: a 2-tuple whose items
// convert in order; a failing first item stops before the second is read.
template <class T>
inline int pair_from_python(PyObject *object, T &first, T &second,
                            int (*convert)(PyObject *, T &) noexcept) noexcept
{
    if (expect_pair(object) < 0 || convert(PyTuple_GET_ITEM(object, 0), first) < 0)
        return -1;
    return convert(PyTuple_GET_ITEM(object, 1), second);
}

// A new 2-tuple of `first` and `second`; null (error set) if either is null
// or the tuple cannot be made.
inline PyObject *tuple_of_two(Ref first, Ref second) noexcept
{
    if (!first || !second)
        return nullptr;
    PyObject *tuple = PyTuple_New(2);
    if (tuple == nullptr)
        return nullptr;
    PyTuple_SET_ITEM(tuple, 0, first.release());
    PyTuple_SET_ITEM(tuple, 1, second.release());
    return tuple;
}

// ---- override check ---------------------------------------------------------

// What the last lookup of "eval" that found no override saw: the type's
// version tag (which covers its whole MRO, never 0 here) and the stamp of
// the instance dictionary (compat::DictStamp; fixed when there is none).
// Each overridable eval owns one; all ones marks an empty cache.
struct OverrideCache {
    uint64_t type_version = ~uint64_t(0);
    compat::DictStamp dict;
};

// Look for a Python override of `eval` on `self`.  Returns 0 when there is
// none (the native body runs), 1 with the bound override in *override (new
// reference), -1 when the lookup failed.  `own_eval` is the native function
// of the class's own Python-visible eval, which counts as no override.
int find_override(PyObject *self, OverrideCache &cache, const void *own_eval,
                  PyObject **override) noexcept;

// Instances of the module's own classes end the check at one type test.
inline bool may_override(PyObject *self) noexcept
{
    PyTypeObject *type = Py_TYPE(self);
    return type->tp_dictoffset != 0 ||
           (type->tp_flags & (Py_TPFLAGS_HEAPTYPE | Py_TPFLAGS_IS_ABSTRACT)) != 0;
}

// ---- registration -----------------------------------------------------------

struct ClassRow {
    PyTypeObject *type;
    const void *table;  // null for TrackedVorl
    bool exported;      // listed in __all__
};

// One family's contribution to the module: `prepare` fills the types (base
// pointers, slots) before they are readied; rows are in registration order.
struct FamilyRows {
    void (*prepare)() noexcept;
    ClassRow rows[3];
};

// The families in registration order (one file each).
extern const FamilyRows tracked_family;
extern const FamilyRows double_scalar_family;
extern const FamilyRows double_biscalar_family;
extern const FamilyRows complex_scalar_family;
extern const FamilyRows complex_biscalar_family;
extern const FamilyRows double_vector_family;
extern const FamilyRows complex_vector_family;
extern const FamilyRows ndarray_family;

// Pickling refusal, installed by registration into every class.
int install_pickling_refusal(PyTypeObject *type) noexcept;

}  // namespace tarnik::vorl
