// Create and exec steps shared by tarnik's extension modules.
//
// Both modules are multi-phase, created at most once per process and tied to
// the first interpreter that creates them: their state is process-wide.  A
// repeated import (after the module left sys.modules) gets the same module
// object back from create, and exec then does nothing.
#include "interop.hpp"

#include <cstdio>
#include <cstring>

namespace tarnik {
namespace {

// Copy an attribute of the module spec into the module dictionary; a missing attribute is
// skipped, and `None` is skipped too when `none_allowed` is false.
int copy_spec_attribute(PyObject *spec, PyObject *dict, const char *from, const char *to,
                        bool none_allowed) noexcept
{
    Ref value = Ref::steal(PyObject_GetAttrString(spec, from));
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError))
            return -1;
        PyErr_Clear();
        return 0;
    }
    if (!none_allowed && value.get() == Py_None)
        return 0;
    return PyDict_SetItemString(dict, to, value.get());
}

}  // namespace

PyObject *module_create(ModuleRecord &record, PyObject *spec) noexcept
{
    int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (record.interpreter_id == -1) {
        record.interpreter_id = current;
        if (current == -1)
            return nullptr;
    } else if (record.interpreter_id != current) {
        PyErr_SetString(PyExc_ImportError,
                        "Interpreter change detected - this module can only be loaded into one "
                        "interpreter per process.");
        return nullptr;
    }
    if (record.module != nullptr)
        return Py_NewRef(record.module);

    Ref name = Ref::steal(PyObject_GetAttrString(spec, "name"));
    if (!name)
        return nullptr;
    Ref module = Ref::steal(PyModule_NewObject(name.get()));
    if (!module)
        return nullptr;
    PyObject *dict = PyModule_GetDict(module.get());  // borrowed
    if (copy_spec_attribute(spec, dict, "loader", "__loader__", true) < 0 ||
        copy_spec_attribute(spec, dict, "origin", "__file__", true) < 0 ||
        copy_spec_attribute(spec, dict, "parent", "__package__", true) < 0 ||
        copy_spec_attribute(spec, dict, "submodule_search_locations", "__path__", false) < 0)
        return nullptr;
    return module.release();
}

int module_exec_adopt(ModuleRecord &record, PyObject *module) noexcept
{
    record.module = Py_NewRef(module);
    PyObject *builtins = PyImport_AddModule("builtins");  // borrowed
    if (builtins == nullptr || PyModule_AddObjectRef(module, "__builtins__", builtins) < 0)
        return -1;
    PyObject *modules = PyImport_GetModuleDict();  // borrowed
    Ref name = Ref::steal(PyUnicode_FromString(record.full_name));
    if (!name)
        return -1;
    PyObject *present = PyDict_GetItemWithError(modules, name.get());  // borrowed
    if (present == nullptr && (PyErr_Occurred() || PyDict_SetItem(modules, name.get(), module) < 0))
        return -1;
    return 0;
}

int lookup_builtins(const char *const names[], PyObject *out[], int count) noexcept
{
    PyObject *builtins = PyEval_GetBuiltins();  // borrowed
    for (int i = 0; i < count; ++i) {
        Ref name = Ref::steal(PyUnicode_FromString(names[i]));
        if (!name)
            return -1;
        // Only a name that is absent is a NameError; a failed lookup passes its error on.
        PyObject *found = builtins ? PyDict_GetItemWithError(builtins, name.get()) : nullptr;  // borrowed
        if (found == nullptr) {
            if (!PyErr_Occurred())
                PyErr_Format(PyExc_NameError, "name '%U' is not defined", name.get());
            return -1;
        }
        Py_XSETREF(out[i], Py_NewRef(found));
    }
    return 0;
}

int warn_version_mismatch(const char *full_name, const char *running) noexcept
{
    // The version of the headers this copy of the interop layer was compiled
    // with, which is the version of the module it is part of.
    char built_for[16];
    std::snprintf(built_for, sizeof built_for, "%d.%d", PY_MAJOR_VERSION, PY_MINOR_VERSION);
    std::size_t length = std::strlen(built_for);
    if (std::strncmp(running, built_for, length) == 0 && !(running[length] >= '0' && running[length] <= '9'))
        return 0;
    // The running version as shown: its leading digits and first point, at most four characters.
    char runtime[5] = {0};
    bool seen_point = false;
    for (std::size_t i = 0; i < 4 && running[i]; ++i) {
        char c = running[i];
        if (c == '.' && !seen_point)
            seen_point = true;
        else if (c < '0' || c > '9')
            break;
        runtime[i] = c;
    }
    return PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                            "compiletime version %s of module '%.100s' does not match runtime version %s",
                            built_for, full_name, runtime);
}

namespace {

// The re-initialisation rule and the version warning: 1 when `module` was
// already executed (nothing to do), 0 to go on, -1 on failure.
int module_exec_begin(ModuleRecord &record, PyObject *module) noexcept
{
    if (record.module != nullptr) {
        if (record.module == module)
            return 1;
        PyErr_Format(PyExc_RuntimeError,
                     "Module '%s' has already been imported. Re-initialisation is not supported.",
                     record.short_name);
        return -1;
    }
    return warn_version_mismatch(record.full_name, Py_GetVersion());
}

// Failure epilogue of exec; always -1.
int module_exec_fail(ModuleRecord &record) noexcept
{
    if (record.module != nullptr) {
        add_traceback(record.init_name);
        Py_CLEAR(record.module);
    }
    if (!PyErr_Occurred())
        PyErr_SetString(PyExc_ImportError, record.init_name);
    return -1;
}

}  // namespace

int module_exec(ModuleRecord &record, PyObject *module, int (*steps)(PyObject *module) noexcept) noexcept
{
    int begun = module_exec_begin(record, module);
    if (begun > 0)
        return 0;
    if (begun < 0) {
        add_traceback(record.init_name);
        return -1;
    }
    // A step that reports success with an exception pending (an interpreter
    // call that failed without saying so) fails the import with that error,
    // rather than leaving a module whose setup did not finish.
    if (steps(module) < 0 || PyErr_Occurred())
        return module_exec_fail(record);
    return 0;
}

}  // namespace tarnik
