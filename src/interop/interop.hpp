// Private header of the module plumbing that every tarnik module compiles in
// (src/interop): traceback entries, publication of native tables and entries,
// and the module setup steps the modules share.  The strided-view runtime
// (src/views) is built on it; nothing here knows about views.
//
// All functions need the GIL unless stated otherwise.  Functions returning
// int give 0 on success and -1 with a Python exception set on failure.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

#include "python_compat.hpp"  // also refuses interpreters tarnik does not support
#include "ref.hpp"
#include "tarnik/binding.h"

// The Py_mod_gil slot of every tarnik module (3.13+): the module relies on
// the GIL, so that a free-threaded interpreter never loads it silently (it
// turns the GIL on, with a warning).  The build refuses such interpreters
// anyway (python_compat.hpp).
#if PY_VERSION_HEX >= 0x030D0000
#define TARNIK_MOD_GIL_SLOT {Py_mod_gil, Py_MOD_GIL_USED},
#else
#define TARNIK_MOD_GIL_SLOT
#endif

namespace tarnik {

// Add a traceback entry named `qualname` (static text, for example
// "tarnik.vorl.PyDoubleScalarVorl.eval") to the pending exception.  The code
// objects behind the entries are cached per name and line, since this runs on
// every failure path.  Does nothing when no exception is pending.
// `file` and `line` are what the entry shows (TARNIK_TRACEBACK fills them).
void add_traceback(const char *qualname, const char *file = "<native>", int line = 0) noexcept;

#define TARNIK_TRACEBACK(qualname) ::tarnik::add_traceback((qualname), __FILE_NAME__, __LINE__)

// Holds the GIL for its scope, on any thread and whether or not the thread
// held it already: PyGILState_Ensure() on construction, PyGILState_Release()
// on destruction.
class Gil {
public:
    Gil() noexcept : state_(PyGILState_Ensure()) {}
    ~Gil() { PyGILState_Release(state_); }
    Gil(const Gil &) = delete;
    Gil &operator=(const Gil &) = delete;

private:
    PyGILState_STATE state_;
};

// The refusal every tarnik class gives to pickling and copying: TypeError
// "no default __reduce__ due to non-trivial __cinit__", with a traceback entry
// when `qualname` is given.  Returns null.
PyObject *refuse_pickling(const char *qualname = nullptr) noexcept;

// Store a nameless capsule holding `table` under `__native_ops__` in the
// dictionary of the readied class `type`.
int publish_table(PyTypeObject *type, const void *table) noexcept;

// Add the entry `name` (capsule named `signature`, which must be static data)
// to the module's `__native_api__` dictionary, creating it on first use.
int publish_entry(PyObject *module, const char *name, void *function,
                  const char *signature) noexcept;

// Every class tarnik defines natively is a static type object: zero-filled
// storage that its module fills in its first exec, before PyType_Ready, and
// keeps for the life of the process.  static_type() is the one way to start
// filling one: it gives the reference count a static type starts with (1,
// never dropped, as PyVarObject_HEAD_INIT gives it), the name, instance size,
// flags and base; the caller then sets the slots.  Filling a type that is
// ready already would undo PyType_Ready, so an exec that runs again (after a
// failed import) fills only the types that are not ready.
inline PyTypeObject static_type(const char *name, Py_ssize_t basicsize, unsigned long flags,
                                PyTypeObject *base = nullptr) noexcept
{
    PyTypeObject type{};
    Py_SET_REFCNT(reinterpret_cast<PyObject *>(&type), 1);
    type.tp_name = name;
    type.tp_basicsize = basicsize;
    type.tp_flags = flags;
    type.tp_base = base;
    return type;
}

// Process-wide record of one of tarnik's multi-phase modules.  Written only
// by its create and exec slots.
struct ModuleRecord {
    const char *short_name;  // "vorl"
    const char *full_name;   // "tarnik.vorl"
    const char *init_name;   // "init tarnik.vorl": traceback entry of a failed exec
    PyObject *module = nullptr;  // strong; set once exec has taken it
    int64_t interpreter_id = -1;
};

// Create slot: the one-interpreter check, the existing module, or a new
// module carrying the loader, origin, parent and search path of its module spec.  Returns a new reference.
PyObject *module_create(ModuleRecord &record, PyObject *spec) noexcept;

// Take the module into the record, set `__builtins__` and register it in
// sys.modules under its full name when nothing is there yet.
int module_exec_adopt(ModuleRecord &record, PyObject *module) noexcept;

// Look up builtins by name into `out` (new references); a missing one raises
// NameError "name '%U' is not defined".
int lookup_builtins(const char *const names[], PyObject *out[], int count) noexcept;

// The version check of exec: a RuntimeWarning "compiletime version %s of
// module '%.100s' does not match runtime version %s" unless `running` (an
// interpreter version text as Py_GetVersion gives it) begins with the
// major.minor version the module was built for (PY_MAJOR_VERSION and
// PY_MINOR_VERSION of the build) and a non-digit.  -1 when the warning was
// raised as an error, 0 otherwise.
int warn_version_mismatch(const char *full_name, const char *running) noexcept;

// The exec slot of a tarnik module: the re-initialisation rule and version
// warning, then `steps` (which adopts the module first); a failure of the
// steps gets the traceback entry "init <full name>" (when the module was
// adopted), releases the module object and raises ImportError when no
// exception is pending.  A refused re-initialisation gets the "init" entry but
// leaves the module already imported alone.
int module_exec(ModuleRecord &record, PyObject *module, int (*steps)(PyObject *module) noexcept) noexcept;

// The definition of a tarnik module: multi-phase, named `record.short_name`,
// no docstring, no per-module state (it is process-wide), no Python-callable
// functions; its create slot is module_create and its exec slot module_exec
// with `steps`, both on `record`; it needs the GIL (Py_mod_gil).  PyInit_<name> returns
// PyModuleDef_Init(&ModuleDefinition<record, steps>::definition).
template <ModuleRecord &record, int (*steps)(PyObject *module) noexcept>
struct ModuleDefinition {
    static PyObject *create(PyObject *spec, PyModuleDef *) noexcept { return module_create(record, spec); }
    static int exec(PyObject *module) noexcept { return module_exec(record, module, steps); }

    static inline PyModuleDef_Slot slots[] = {
        {Py_mod_create, reinterpret_cast<void *>(&create)},
        {Py_mod_exec, reinterpret_cast<void *>(&exec)},
        TARNIK_MOD_GIL_SLOT
        {0, nullptr},
    };
    static inline PyModuleDef definition = {
        PyModuleDef_HEAD_INIT, record.short_name, nullptr, 0, nullptr, slots, nullptr, nullptr, nullptr,
    };
};

}  // namespace tarnik
