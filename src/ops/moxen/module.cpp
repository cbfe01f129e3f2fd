// tarnik.ops.moxen: module definition, create and exec, the binding of
// tarnik.ops.quillet's predicates, and the error reporting the kernels share.
//
// All state is process-wide (ModuleState) and written only by exec, under
// the GIL and the import lock, before any kernel can be reached; kernels
// read it afterwards without locking.  The module object is created once per
// process (module_create) and held by the ModuleRecord for good.
#include <cstdarg>

#include "exact/exact.hpp"
#include "kernels.hpp"
#include "sort/sort.hpp"

namespace tarnik::moxen {

ModuleState state;

namespace {

ModuleRecord record{"moxen", "tarnik.ops.moxen", "init tarnik.ops.moxen"};

// ---- documented surface ---------------------------------------------------------
// Part of the module's documented surface, which callers may rely on although
// the kernels use only ValueError of them: the builtins exec looks up
// (TARNIK_MOXEN_BUILTINS; a missing one fails the import with NameError), and
// `__test__`, an empty dictionary (exec_steps).  The view runtime adds its
// own part (views.cpp: its unpickling function and the pickling refusal of
// its types).

#define TARNIK_MOXEN_BUILTIN_NAME(id, name) name,
const char *const builtin_names[builtin_count] = {TARNIK_MOXEN_BUILTINS(TARNIK_MOXEN_BUILTIN_NAME)};
#undef TARNIK_MOXEN_BUILTIN_NAME

// Bind isclose, then cisclose; the sibling module is dropped on every path.
int bind_sibling() noexcept
{
    Ref sibling = Ref::steal(PyImport_ImportModule("tarnik.ops.quillet"));
    if (!sibling)
        return -1;
    void *isclose = nullptr, *cisclose = nullptr;
    if (tarnik_bind_entry(sibling.get(), "isclose", QUILLET_SIG_ISCLOSE, &isclose) < 0)
        return -1;
    state.isclose = reinterpret_cast<QuilletIsCloseFn>(isclose);
    if (tarnik_bind_entry(sibling.get(), "cisclose", QUILLET_SIG_CISCLOSE, &cisclose) < 0)
        return -1;
    state.cisclose = reinterpret_cast<QuilletCIsCloseFn>(cisclose);
    return 0;
}

int exec_steps(PyObject *module) noexcept
{
    if (module_exec_adopt(record, module) < 0 || simd_select() < 0 || exact_select() < 0 ||
        sort_select() < 0 ||
        lookup_builtins(builtin_names, state.builtins, builtin_count) < 0)
        return -1;
    Py_XSETREF(state.empty_sequence_args, Py_BuildValue("(s)", "Empty sequence."));
    if (state.empty_sequence_args == nullptr)
        return -1;
    for (std::size_t i = 0; i < entry_count; ++i) {
        const EntryRow &row = entry_table[i];
        if (publish_entry(module, row.name, row.function, row.signature) < 0)
            return -1;
    }
    if (view_runtime_ready(module) < 0 || bind_sibling() < 0)
        return -1;
    Ref test = Ref::steal(PyDict_New());
    if (!test || PyObject_SetAttrString(module, "__test__", test.get()) < 0 ||
        view_runtime_finish(module) < 0)
        return -1;
    return 0;
}

using Definition = ModuleDefinition<record, &exec_steps>;

}  // namespace

// ---- Error reporting -----------------------------------------------------------

void report_unraisable(const char *qualname) noexcept
{
    Gil gil;
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr)
        return;
    // Printed once with its full traceback, then handed to the hook, which
    // consumes the restored exception.
    Py_INCREF(type);
    Py_XINCREF(value);
    Py_XINCREF(traceback);
    PyErr_Restore(type, value, traceback);
    PyErr_PrintEx(1);
    Ref context = Ref::steal(PyUnicode_FromString(qualname));
    PyErr_Restore(type, value, traceback);  // also drops a failure to make `context`
    PyErr_WriteUnraisable(context ? context.get() : Py_None);
}

void report_empty_sequence(const char *qualname) noexcept
{
    {
        Gil gil;
        Ref error = Ref::steal(PyObject_Call(state.builtins[b_value_error],
                                             state.empty_sequence_args, nullptr));
        if (error)
            PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(error.get())), error.get());
        TARNIK_TRACEBACK(qualname);
    }
    report_unraisable(qualname);
}

void raise_index_error(const char *qualname, const char *format, ...) noexcept
{
    Gil gil;
    va_list arguments;
    va_start(arguments, format);
    PyErr_FormatV(PyExc_IndexError, format, arguments);
    va_end(arguments);
    TARNIK_TRACEBACK(qualname);
}

}  // namespace tarnik::moxen

PyMODINIT_FUNC PyInit_moxen(void)
{
    return PyModuleDef_Init(&tarnik::moxen::Definition::definition);
}
