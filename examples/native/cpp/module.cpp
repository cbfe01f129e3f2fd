// A third-party C++ extension built on tarnik's native interface, in two
// files that share one binding: this file binds (import_moxen,
// import_tarnik_views) and defines the module; kernels.cpp only calls.
#define TARNIK_SHARED_BINDINGS
#include "tarnik/moxen.h"
#include "tarnik/views.h"
#include "tarnik/vorl.h"

#include "norms.hpp"

namespace {

// Null until exec_module binds it; the functions are added to the module only after that, so
// evaluate finds it set.
PyTypeObject *double_scalar_type = nullptr;

PyObject *evaluate(PyObject *, PyObject *args)
{
    PyObject *wrapper;
    double x;
    // "O!" accepts subclasses too and raises TypeError for anything else, which is what makes the
    // cast below valid. The wrapper is borrowed from args, so it is not released here.
    if (!PyArg_ParseTuple(args, "O!d", double_scalar_type, &wrapper, &x))
        return nullptr;
    auto *w = reinterpret_cast<DoubleScalarVorlObject *>(wrapper);
    double y = w->ops->eval(w, x);  // slot 0: honours Python overrides of eval
    // A double has no spare value to signal failure, so only the error indicator tells a raised
    // exception from a result.
    return PyErr_Occurred() ? nullptr : PyFloat_FromDouble(y);
}

double square(double x) { return x * x; }

PyObject *square_capsule(PyObject *, PyObject *)
{
    return tarnik_function_capsule(reinterpret_cast<void (*)()>(&square), TARNIK_DOUBLE_SCALAR_FN);
}

PyMethodDef functions[] = {
    {"norm", norms::norm, METH_O, "The Euclidean norm of a float64 array."},
    {"absolute", norms::absolute, METH_O, "|x| of a float64 array, as a view object."},
    {"evaluate", evaluate, METH_VARARGS, "Evaluate a DoubleScalarVorl at x through its table."},
    {"square_capsule", square_capsule, METH_NOARGS, "double square(double) as a capsule."},
    {nullptr, nullptr, 0, nullptr},
};

int exec_module(PyObject *module)
{
    // Stops at the first failure. kernels.cpp calls through the pointers bound here, so this must
    // precede publishing the functions.
    if (import_tarnik_views() < 0 || import_moxen() < 0)
        return -1;
    PyObject *vorl = PyImport_ImportModule("tarnik.vorl");
    if (vorl == nullptr)
        return -1;
    const void *table = nullptr;
    double_scalar_type = tarnik_vorl_bind(vorl, "DoubleScalarVorl", sizeof(DoubleScalarVorlObject), &table);
    // Released before the check, so success and failure both drop the module reference exactly
    // once.
    Py_DECREF(vorl);
    if (double_scalar_type == nullptr)
        return -1;
    return PyModule_AddFunctions(module, functions);
}

PyModuleDef_Slot slots[] = {{Py_mod_exec, reinterpret_cast<void *>(&exec_module)}, {0, nullptr}};
PyModuleDef definition = {PyModuleDef_HEAD_INIT, "norms_cpp", nullptr, 0, nullptr, slots, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_norms_cpp()
{
    // Multi-phase initialisation: this returns only the definition, and the import machinery then
    // creates the module and runs exec_module.
    return PyModuleDef_Init(&definition);
}
