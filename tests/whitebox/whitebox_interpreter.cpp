// The tests' door into what tarnik's modules do differently on each
// interpreter version: the version check of exec, through the copy of the
// interop layer compiled into this module (built with the same headers as
// tarnik.vorl and tarnik.ops.moxen).
#include "whitebox.hpp"
#include "interop.hpp"

namespace {

// version_warning(full_name, running): exec's version check of a module
// named `full_name` against the version text `running`.
PyObject *version_warning(PyObject *, PyObject *args) noexcept
{
    const char *full_name, *running;
    if (!PyArg_ParseTuple(args, "ss:version_warning", &full_name, &running))
        return nullptr;
    if (tarnik::warn_version_mismatch(full_name, running) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

PyMethodDef interpreter_functions[] = {
    {"version_warning", &version_warning, METH_VARARGS,
     "version_warning(full_name, running): exec's version check against the version text `running`."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int whitebox_interpreter_setup(PyObject *module)
{
    return PyModule_AddFunctions(module, interpreter_functions);
}
