// The tests' door into what tarnik's modules do differently on each
// interpreter version: the version check of exec, through the copy of the
// interop layer compiled into this module (built with the same headers as
// tarnik.vorl and tarnik.ops.moxen); and the compiler of the build, for CI's
// report.
#include "consumer.h"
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

// compiler(): "gcc 12.2.0" or "clang 16.0.6", the compiler of this build
// (the same for every module of the build).
PyObject *compiler(PyObject *, PyObject *) noexcept
{
#if defined(__clang__)
    return PyUnicode_FromFormat("clang %d.%d.%d", __clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
    return PyUnicode_FromFormat("gcc %d.%d.%d", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
    return PyUnicode_FromString("unknown compiler");
#endif
}

PyMethodDef interpreter_functions[] = {
    {"version_warning", &version_warning, METH_VARARGS,
     "version_warning(full_name, running): exec's version check against the version text `running`."},
    {"compiler", &compiler, METH_NOARGS, "The compiler of this build, such as \"gcc 12.2.0\"."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

extern "C" int consumer_interpreter_setup(PyObject *module)
{
    return PyModule_AddFunctions(module, interpreter_functions);
}
