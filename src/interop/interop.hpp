// Private header of the interop layer that every tarnik module compiles in:
// traceback entries, publication of native tables and entries, and the
// module setup steps that tarnik.vorl and tarnik.ops.moxen share.
//
// All functions need the GIL unless stated otherwise.  Functions returning
// int give 0 on success and -1 with a Python exception set on failure.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>

#include "ref.hpp"
#include "tarnik/binding.h"

namespace tarnik {

// Add a traceback entry named `qualname` (static text, for example
// "tarnik.vorl.PyDoubleScalarVorl.eval") to the pending exception.  The code
// objects behind the entries are cached per name and line, since this runs on
// every failure path.  Does nothing when no exception is pending.
// `file` and `line` are what the entry shows (TARNIK_TRACEBACK fills them).
void add_traceback(const char *qualname, const char *file = "<native>", int line = 0) noexcept;

#define TARNIK_TRACEBACK(qualname) ::tarnik::add_traceback((qualname), __FILE_NAME__, __LINE__)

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

}  // namespace tarnik
