// Publication of native operation tables (per class) and native entries
// (per module), and the pickling refusal of every class.  Binding lives in the public tarnik/binding.h, so third-party
// modules and ours share one definition of the checks.
#include "interop.hpp"

namespace tarnik {

// The text is part of the documented surface of every class (the wrappers,
// view objects, result arrays), which callers may rely on.
PyObject *refuse_pickling(const char *qualname) noexcept
{
    PyErr_SetString(PyExc_TypeError, "no default __reduce__ due to non-trivial __cinit__");
    if (qualname != nullptr)
        add_traceback(qualname);
    return nullptr;
}

int publish_table(PyTypeObject *type, const void *table) noexcept
{
    Ref capsule = Ref::steal(PyCapsule_New(const_cast<void *>(table), nullptr, nullptr));
    if (!capsule || PyDict_SetItemString(type->tp_dict, "__native_ops__", capsule.get()) < 0)
        return -1;
    PyType_Modified(type);
    return 0;
}

int publish_entry(PyObject *module, const char *name, void *function, const char *signature) noexcept
{
    Ref api = Ref::steal(PyObject_GetAttrString(module, "__native_api__"));
    if (!api) {
        PyErr_Clear();
        api = Ref::steal(PyDict_New());
        if (!api || PyObject_SetAttrString(module, "__native_api__", api.get()) < 0)
            return -1;
    }
    Ref capsule = Ref::steal(PyCapsule_New(function, signature, nullptr));
    if (!capsule || PyDict_SetItemString(api.get(), name, capsule.get()) < 0)
        return -1;
    return 0;
}

}  // namespace tarnik
