// tarnik.vorl: module definition, the create and exec slots, and the
// registration of the wrapper classes.
//
// The module is multi-phase but its state is process-wide: it is created once
// per process, in the first interpreter that imports it, and exec writes the
// state once.  A failed exec empties the state again so a later import starts
// afresh (types already readied stay ready).
#include <cstring>
#include <iterator>

#include "vorl.hpp"
#include "views.hpp"

// Only the instance sizes of NumPy's types are needed, for the binding check;
// the NumPy C API itself is not used.
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/ndarraytypes.h>
#include <numpy/ufuncobject.h>

namespace tarnik::vorl {

ModuleRecord module_record{"vorl", "tarnik.vorl", "init tarnik.vorl"};
Constants constants;
PyTypeObject *numpy_ndarray = nullptr;

PyObject *module_dict() noexcept
{
    return module_record.module ? PyModule_GetDict(module_record.module) : nullptr;
}

namespace {

const FamilyRows *const families[] = {
    &tracked_family,
    &double_scalar_family,
    &double_biscalar_family,
    &complex_scalar_family,
    &complex_biscalar_family,
    &double_vector_family,
    &complex_vector_family,
    &ndarray_family,
};

// ---- documented surface ---------------------------------------------------------
// Three things here are part of the module's documented surface, which callers
// may rely on, although nothing in tarnik reads them back:
//  - the builtins exec looks up below (a missing one fails the import with
//    NameError; the references are held for the life of the process);
//  - `__test__`, an empty dictionary (exec_steps);
//  - the pickling refusal every class gets at registration, TypeError "no
//    default __reduce__ due to non-trivial __cinit__" (install_pickling_refusal).
const char *const builtin_names[] = {"TypeError", "NotImplementedError", "ImportError", "ValueError",
                                     "MemoryError", "enumerate", "range", "Ellipsis", "id",
                                     "IndexError"};
PyObject *builtins_found[std::size(builtin_names)];

int make_constants() noexcept
{
    struct Interned {
        PyObject **slot;
        const char *text;
    };
#define TARNIK_VORL_NAME_ROW(member, text) {&constants.member, text},
    const Interned interned[] = {TARNIK_VORL_NAMES(TARNIK_VORL_NAME_ROW)};
#undef TARNIK_VORL_NAME_ROW
    for (const Interned &entry : interned)
        if (*entry.slot == nullptr && (*entry.slot = PyUnicode_InternFromString(entry.text)) == nullptr)
            return -1;
    if (constants.empty_tuple == nullptr && (constants.empty_tuple = PyTuple_New(0)) == nullptr)
        return -1;
    return 0;
}

const char *short_name(const PyTypeObject *type) noexcept
{
    return type->tp_name + sizeof("tarnik.vorl.") - 1;
}

// Ready, publish and expose every class in order; collect __all__.
int register_classes(PyObject *module, PyObject *all) noexcept
{
    for (const FamilyRows *family : families) {
        if (family->rows[0].type == nullptr)
            continue;
        if (!(family->rows[0].type->tp_flags & Py_TPFLAGS_READY))
            family->prepare();
        for (const ClassRow &row : family->rows) {
            if (row.type == nullptr)
                break;
            if (PyType_Ready(row.type) < 0)
                return -1;
            if (row.table != nullptr && publish_table(row.type, row.table) < 0)
                return -1;
            if (PyModule_AddObjectRef(module, short_name(row.type),
                                      reinterpret_cast<PyObject *>(row.type)) < 0)
                return -1;
            if (install_pickling_refusal(row.type) < 0)
                return -1;
            if (row.exported) {
                Ref name = Ref::steal(PyUnicode_FromString(short_name(row.type)));
                if (!name || PyList_Append(all, name.get()) < 0)
                    return -1;
            }
        }
    }
    return 0;
}

struct ExternalType {
    const char *name;
    size_t size;
    TarnikSizePolicy policy;
};

int bind_external_types() noexcept
{
    Ref builtins = Ref::steal(PyImport_ImportModule("builtins"));
    if (!builtins)
        return -1;
    Ref type = Ref::steal(reinterpret_cast<PyObject *>(
        tarnik_bind_type(builtins.get(), "builtins", "type", sizeof(PyHeapTypeObject), TARNIK_SIZE_WARN)));
    if (!type)
        return -1;

    const ExternalType numpy_types[] = {
        {"dtype", sizeof(PyArray_Descr), TARNIK_SIZE_IGNORE},
        {"flatiter", sizeof(PyArrayIterObject), TARNIK_SIZE_IGNORE},
        {"broadcast", sizeof(PyArrayMultiIterObject), TARNIK_SIZE_IGNORE},
        {"ndarray", sizeof(PyArrayObject_fields), TARNIK_SIZE_IGNORE},
        {"generic", sizeof(PyObject), TARNIK_SIZE_WARN},
        {"number", sizeof(PyObject), TARNIK_SIZE_WARN},
        {"integer", sizeof(PyObject), TARNIK_SIZE_WARN},
        {"signedinteger", sizeof(PyObject), TARNIK_SIZE_WARN},
        {"unsignedinteger", sizeof(PyObject), TARNIK_SIZE_WARN},
        {"inexact", sizeof(PyObject), TARNIK_SIZE_WARN},
        {"floating", sizeof(PyObject), TARNIK_SIZE_WARN},
        {"complexfloating", sizeof(PyObject), TARNIK_SIZE_WARN},
        {"flexible", sizeof(PyObject), TARNIK_SIZE_WARN},
        {"character", sizeof(PyObject), TARNIK_SIZE_WARN},
        {"ufunc", sizeof(PyUFuncObject), TARNIK_SIZE_IGNORE},
    };
    Ref numpy = Ref::steal(PyImport_ImportModule("numpy"));
    if (!numpy)
        return -1;
    for (const ExternalType &entry : numpy_types) {
        PyTypeObject *bound = tarnik_bind_type(numpy.get(), "numpy", entry.name, entry.size, entry.policy);
        if (bound == nullptr)
            return -1;
        if (numpy_ndarray == nullptr && std::strcmp(entry.name, "ndarray") == 0)
            numpy_ndarray = bound;  // kept for the life of the process
        else
            Py_DECREF(bound);
    }
    return 0;
}

int exec_steps(PyObject *module) noexcept
{
    if (make_constants() < 0 || module_exec_adopt(module_record, module) < 0)
        return -1;
    compat::dict_watcher_start();  // for the override and "np" caches
    if (lookup_builtins(builtin_names, builtins_found, int(std::size(builtin_names))) < 0)
        return -1;
    Ref all = Ref::steal(PyList_New(0));
    if (!all || register_classes(module, all.get()) < 0 || view_runtime_ready(module) < 0)
        return -1;
    if (bind_external_types() < 0)
        return -1;
    Ref numpy = Ref::steal(PyImport_ImportModule("numpy"));
    if (!numpy || PyModule_AddObjectRef(module, "np", numpy.get()) < 0)
        return -1;
    Ref test = Ref::steal(PyDict_New());
    if (!test || PyModule_AddObjectRef(module, "__all__", all.get()) < 0 ||
        PyModule_AddObjectRef(module, "__test__", test.get()) < 0)
        return -1;
    return view_runtime_finish(module);
}

using Definition = ModuleDefinition<module_record, &exec_steps>;

}  // namespace
}  // namespace tarnik::vorl

PyMODINIT_FUNC PyInit_vorl(void)
{
    return PyModuleDef_Init(&tarnik::vorl::Definition::definition);
}
