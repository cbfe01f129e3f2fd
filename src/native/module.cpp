// tarnik.native: module definition, create and exec, and the view runtime's
// entries for outside modules.
//
// Like every tarnik module it is created once per process and its state is
// written only by exec.  Its copy of the view runtime is the one outside
// modules use through tarnik/views.h; views it makes are ordinary views, so
// they cross into tarnik.vorl and tarnik.ops.moxen like any other.
#include "native.hpp"
#include "tarnik/abi.h"
#define TARNIK_VIEWS_PROVIDER
#include "tarnik/views.h"

namespace tarnik::native {
namespace {

// Shared by both module slots: create_module() passes it to module_create(), then exec_module()
// and exec_steps() use the same object, so it must outlive them all and stay one per process.
ModuleRecord record{"native", "tarnik.native", "init tarnik.native"};

// The switch has no default because the value comes from a caller across a C interface and may
// match no enumerator. Such a value falls through to nullptr, which each entry tests before it
// dereferences the result. A new element type needs a case here, or every entry rejects it with
// ValueError.
const ElementType *element_of(TarnikElementType type) noexcept
{
    switch (type) {
    case TARNIK_DOUBLE: return &element_double;
    case TARNIK_DOUBLE_COMPLEX: return &element_double_complex;
    case TARNIK_INT: return &element_int;
    case TARNIK_UNSIGNED_LONG: return &element_unsigned_long;
    case TARNIK_FLOAT: return &element_float;
    }
    return nullptr;
}

// Sets a Python exception, so the calling thread must hold the GIL. The cast to int matches the %d
// in the variadic call.
void unknown_element(TarnikElementType type) noexcept
{
    PyErr_Format(PyExc_ValueError, "%d is not a TarnikElementType", int(type));
}

// ---- the entries ---------------------------------------------------------------------------

SliceView entry_view_from_object(PyObject *object, TarnikElementType type) noexcept
{
    const ElementType *element = element_of(type);
    if (element == nullptr) {
        unknown_element(type);
        return slice_view_empty();
    }
    return view_from_object(object, *element);
}

SliceView entry_new_result_array(int64_t n, TarnikElementType type) noexcept
{
    const ElementType *element = element_of(type);
    if (element == nullptr) {
        // PyErr_Format needs the GIL, and this entry does not count on its caller holding it, so
        // it is taken here before the error is set. The other entries report a bad type without
        // this step and so need a caller that already holds it.
        Gil gil;
        unknown_element(type);
        return slice_view_empty();
    }
    return new_result_array(n, *element);
}

PyObject *entry_view_to_object(SliceView view, TarnikElementType type) noexcept
{
    const ElementType *element = element_of(type);
    if (element == nullptr) {
        unknown_element(type);
        return nullptr;
    }
    return view_to_object(view, *element);
}

PyObject *entry_view_hand_back(SliceView *holder, TarnikElementType type) noexcept
{
    const ElementType *element = element_of(type);
    if (element == nullptr) {
        // The holder is given up even when the type is unknown, so a failed hand back leaves the
        // caller no view to release. entry_view_to_object() differs: on the same error it leaves
        // the view alone.
        view_release(holder);
        unknown_element(type);
        return nullptr;
    }
    return view_hand_back(holder, *element);
}

SliceView entry_view_from_object_flags(PyObject *object, TarnikElementType type, int flags,
                                       TarnikViewShape *shape) noexcept
{
    const ElementType *element = element_of(type);
    if (element == nullptr) {
        unknown_element(type);
        return slice_view_empty();
    }
    // Masking off the two known bits leaves zero for neither, either or both of them. Any other
    // bit survives the mask and raises ValueError, so a flag this build does not know is refused
    // rather than ignored.
    if (flags & ~(TARNIK_VIEW_READONLY | TARNIK_VIEW_ROWS)) {
        PyErr_Format(PyExc_ValueError, "view_from_object_flags() got unknown flags %d", flags);
        return slice_view_empty();
    }
    ViewRequest request{(flags & TARNIK_VIEW_READONLY) != 0, (flags & TARNIK_VIEW_ROWS) != 0};
    // Starts as one dimension with zero extents, so the fields have defined values before the call
    // fills them.
    ViewShape found{1, {0, 0}};
    SliceView view = view_from_object_with(object, *element, request, &found);
    // A null owner marks a failed view, and then the caller's shape keeps its old contents.
    // Callers that don't need the shape may pass null.
    if (shape != nullptr && view.owner != nullptr)
        *shape = TarnikViewShape{found.ndim, {found.extents[0], found.extents[1]}};
    return view;
}

// Checked against the header's types, so an entry whose signature drifted
// does not compile.
constexpr TarnikViewFromObjectFn from_object_entry = &entry_view_from_object;
constexpr TarnikNewResultArrayFn result_array_entry = &entry_new_result_array;
constexpr TarnikViewToObjectFn to_object_entry = &entry_view_to_object;
constexpr TarnikViewHandBackFn hand_back_entry = &entry_view_hand_back;
constexpr TarnikViewFromObjectFlagsFn from_object_flags_entry = &entry_view_from_object_flags;

// The cast to void * drops the function type, so each pointer must stay paired with the signature
// constant of its own entry. The chain stops at the first failure and returns -1, leaving the
// entries already published in the module.
int publish_entries(PyObject *module) noexcept
{
    if (publish_entry(module, "view_from_object", reinterpret_cast<void *>(from_object_entry),
                      TARNIK_SIG_VIEW_FROM_OBJECT) < 0 ||
        publish_entry(module, "new_result_array", reinterpret_cast<void *>(result_array_entry),
                      TARNIK_SIG_NEW_RESULT_ARRAY) < 0 ||
        publish_entry(module, "view_to_object", reinterpret_cast<void *>(to_object_entry),
                      TARNIK_SIG_VIEW_TO_OBJECT) < 0 ||
        publish_entry(module, "view_hand_back", reinterpret_cast<void *>(hand_back_entry),
                      TARNIK_SIG_VIEW_HAND_BACK) < 0 ||
        publish_entry(module, "view_from_object_flags", reinterpret_cast<void *>(from_object_flags_entry),
                      TARNIK_SIG_VIEW_FROM_OBJECT_FLAGS) < 0 ||
        publish_thread_entries(module) < 0)
        return -1;
    // A failed build gives an empty Ref and returns -1 with the exception set.
    // PyModule_AddObjectRef takes its own reference, so the Ref still drops the one it holds.
    Ref version = Ref::steal(Py_BuildValue("(ii)", TARNIK_ABI_VERSION_MAJOR, TARNIK_ABI_VERSION_MINOR));
    return version ? PyModule_AddObjectRef(module, "__abi_version__", version.get()) : -1;
}

// ---- module --------------------------------------------------------------------------------

PyObject *create_module(PyObject *spec, PyModuleDef *) noexcept
{
    return module_create(record, spec);
}

// The public name of the view object type.  Every module's copy of the
// runtime keeps the type name tarnik.interop.View (the copies recognise each
// other by it), and all copies are one class to isinstance.
int publish_view_type(PyObject *module) noexcept
{
    return PyModule_AddObjectRef(module, "View", reinterpret_cast<PyObject *>(views::view_object_type()));
}

// The steps run left to right and the first failure skips the rest. The record adopts the module
// before anything is added to it, and the view type is published only once view_runtime_ready()
// has succeeded.
int exec_steps(PyObject *module) noexcept
{
    if (module_exec_adopt(record, module) < 0 || publish_entries(module) < 0 ||
        view_runtime_ready(module) < 0 || publish_view_type(module) < 0 ||
        PyModule_AddFunctions(module, functions) < 0 ||
        PyModule_AddFunctions(module, callable_functions) < 0 ||
        view_runtime_finish(module) < 0)
        return -1;
    return 0;
}

int exec_module(PyObject *module) noexcept
{
    return module_exec(record, module, &exec_steps);
}

// TARNIK_MOD_GIL_SLOT has no comma after it, so the macro must bring its own or expand to nothing.
// The zero entry ends the array.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_create, reinterpret_cast<void *>(create_module)},
    {Py_mod_exec, reinterpret_cast<void *>(exec_module)},
    TARNIK_MOD_GIL_SLOT
    {0, nullptr},
};

// The size of 0 asks for no per-module state, and the method table is null because exec_steps()
// adds the functions itself.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "native",
    "Native interface of tarnik for other native modules: the view runtime's entries and the\n"
    "threaded road of the wrappers in __native_api__, the interface version __abi_version__,\n"
    "from_function(), low_level_callable() and function_capsule(), which hand wrappers to\n"
    "native code, and View, the type of the view objects every tarnik module hands to Python.",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace tarnik::native

// Returns the definition rather than a module: the import machinery then runs the create and exec
// slots. The name after PyInit_ must match the last part of the module's dotted name.
PyMODINIT_FUNC PyInit_native(void)
{
    return PyModuleDef_Init(&tarnik::native::module_def);
}
