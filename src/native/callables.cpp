// Wrappers handed to native code outside tarnik as plain C functions.
//
// low_level_callable(wrapper): a capsule named "double (double, void *)",
// SciPy's signature for a function with user data, holding tarnik's
// trampoline with the wrapper as its context.  SciPy passes the context as
// user_data, and the trampoline evaluates the wrapper through slot 0 of its
// table, so every evaluation counts and Python overrides of `eval` hold.
// The capsule owns a reference to the wrapper, released when the capsule
// goes: the wrapper lives at least as long as anything that holds the
// capsule (a scipy.LowLevelCallable holds it).
//
// function_capsule(wrapper): the function an exact Cy wrapper holds, in a
// capsule named with its type ("double (double)" for the double family),
// owning a reference to the wrapper.  Calls through it bypass the wrapper:
// they are not counted.
#include <cmath>

#include "native.hpp"
#include "tarnik/vorl.h"

namespace tarnik::native {
namespace {

constexpr const char *low_level_qualname = "tarnik.native.low_level_callable";
constexpr const char *capsule_qualname = "tarnik.native.function_capsule";
constexpr const char *low_level_signature = "double (double, void *)";

PyTypeObject *double_scalar_type = nullptr;  // bound on first use; kept for the process

int bind_double_scalar() noexcept
{
    if (double_scalar_type != nullptr)
        return 0;
    Ref vorl = Ref::steal(PyImport_ImportModule("tarnik.vorl"));
    if (!vorl)
        return -1;
    const void *table = nullptr;
    double_scalar_type = tarnik_vorl_bind(vorl.get(), "DoubleScalarVorl", sizeof(DoubleScalarVorlObject), &table);
    return double_scalar_type != nullptr ? 0 : -1;
}

// The trampoline.  A failure stays set for whoever called the routine that
// calls this (SciPy's callers have no failure value to pass it on); the
// value that comes with it has no meaning, and later evaluations return NaN
// without evaluating, so no Python code runs with an exception pending.
// From a thread that does not hold the GIL it takes it; a failure there, on
// a thread with no Python thread state, cannot reach any caller and is
// reported as unraisable.
double evaluate(double x, void *user_data) noexcept
{
    auto *self = static_cast<DoubleScalarVorlObject *>(user_data);
    if (compat::holds_gil())
        return PyErr_Occurred() ? std::nan("") : self->ops->eval(self, x);
    bool foreign = PyGILState_GetThisThreadState() == nullptr;
    Gil gil;
    double y = PyErr_Occurred() ? std::nan("") : self->ops->eval(self, x);
    if (foreign && PyErr_Occurred())
        PyErr_WriteUnraisable(reinterpret_cast<PyObject *>(self));
    return y;
}

// The trampoline's address as a capsule holds it; checked against the type
// SciPy calls it with.
void *trampoline() noexcept
{
    double (*function)(double, void *) = &evaluate;
    return as_pointer(function);
}

void release_context(PyObject *capsule) noexcept
{
    Py_XDECREF(static_cast<PyObject *>(PyCapsule_GetContext(capsule)));
}

// A capsule of `pointer` named `name` (static text) owning a reference to
// `context`.
PyObject *capsule_with(void *pointer, const char *name, PyObject *context) noexcept
{
    Ref capsule = Ref::steal(PyCapsule_New(pointer, name, &release_context));
    if (!capsule)
        return nullptr;
    PyCapsule_SetContext(capsule.get(), Py_NewRef(context));  // cannot fail on a valid capsule
    return capsule.release();
}

PyObject *low_level_callable(PyObject *, PyObject *wrapper) noexcept
{
    PyObject *result = nullptr;
    if (bind_double_scalar() == 0) {
        if (PyObject_TypeCheck(wrapper, double_scalar_type))
            result = capsule_with(trampoline(), low_level_signature, wrapper);
        else
            PyErr_Format(PyExc_TypeError,
                         "low_level_callable() takes a DoubleScalarVorl wrapper (SciPy's low-level "
                         "callables take doubles to doubles), not %.200s",
                         Py_TYPE(wrapper)->tp_name);
    }
    if (result == nullptr)
        TARNIK_TRACEBACK(low_level_qualname);
    return result;
}

PyObject *function_capsule(PyObject *, PyObject *wrapper) noexcept
{
    PyObject *result = nullptr;
    void *function = nullptr;
    const char *signature = nullptr;
    int found = cy_function(wrapper, &function, &signature);
    if (found == 0)
        PyErr_Format(PyExc_TypeError,
                     "function_capsule() takes an instance of a Cy class of tarnik.vorl itself (a "
                     "subclass's eval would be bypassed), not %.200s",
                     Py_TYPE(wrapper)->tp_name);
    else if (found == 1 && function == nullptr)
        PyErr_Format(PyExc_ValueError, "function_capsule(): the %.200s has no native function",
                     Py_TYPE(wrapper)->tp_name);
    else if (found == 1)
        result = capsule_with(function, signature, wrapper);
    if (result == nullptr)
        TARNIK_TRACEBACK(capsule_qualname);
    return result;
}

}  // namespace

PyMethodDef callable_functions[] = {
    {"low_level_callable", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&low_level_callable)),
     METH_O,
     "low_level_callable($module, wrapper, /)\n--\n\n"
     "A capsule for scipy.LowLevelCallable that evaluates a double-scalar wrapper.\n\n"
     "The capsule is named \"double (double, void *)\" and holds tarnik's own C function\n"
     "double (double x, void *user_data), with the wrapper as its context, which SciPy\n"
     "passes as user_data.  Each call evaluates the wrapper as native code does, through\n"
     "slot 0 of its table: it counts in n_f_calls and honours an override of eval.  The\n"
     "capsule keeps the wrapper alive.  An error the wrapper raises stays set until the\n"
     "routine that called the function returns to Python; later calls then give NaN\n"
     "without evaluating."},
    {"function_capsule", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&function_capsule)),
     METH_O,
     "function_capsule($module, wrapper, /)\n--\n\n"
     "The native function of a wrapper of a Cy class itself, in a capsule.\n\n"
     "The capsule is named with the function's type as SciPy spells signatures\n"
     "(\"double (double)\" for CyDoubleScalarVorl) and keeps the wrapper alive.  Calls\n"
     "through it go to the function directly: they are not counted."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace tarnik::native
