// tarnik_whitebox: module definition; the topics add their functions.
#include "whitebox.hpp"

namespace {

// The size of -1 means no per-module state, so the module does not support sub-interpreters.
PyModuleDef whitebox_module = {
    PyModuleDef_HEAD_INIT, "tarnik_whitebox", "The tests' door into tarnik's private layers.", -1,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_tarnik_whitebox()
{
    PyObject *module = PyModule_Create(&whitebox_module);
    if (module == nullptr)
        return nullptr;
    // The || chain stops at the first setup returning a negative value, so the exception it set
    // reaches the importer.
    if (whitebox_views_setup(module) < 0 || whitebox_interpreter_setup(module) < 0 ||
        whitebox_exact_setup(module) < 0 || whitebox_levels_setup(module) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
