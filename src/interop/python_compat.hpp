// The interpreter internals tarnik reads, in one place.
//
// Everything else in tarnik uses the documented C API.  The few fields and
// private functions below are either deprecated or not part of it; each
// function says what it reads and what replaces it in later versions, so a
// new interpreter version is supported by changing this file (and the caches
// that rely on it, see docs/python-versions.md).  Supported: CPython 3.11 to
// 3.15, builds with the GIL only.
//
// All functions need the GIL, borrow their arguments and never set an error.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#if PY_VERSION_HEX < 0x030B0000
#error "tarnik needs CPython 3.11 or newer"
#elif PY_VERSION_HEX >= 0x03100000
// A new interpreter version: check what it removes and deprecates against
// this file, then raise the bound here, in CMakeLists.txt and in pyproject.toml.
#error "tarnik supports CPython 3.11 to 3.15: see docs/python-versions.md"
#endif

#ifdef Py_GIL_DISABLED
// Call counters, the override and module-global caches, the view owners'
// acquisition counts and the one-interpreter record are plain data guarded
// by the GIL; without it they race.  What would change: docs/free-threading.md.
#error "tarnik needs a CPython build with the GIL; free-threaded builds (Py_GIL_DISABLED) are not supported: see docs/free-threading.md"
#endif

#if defined(TARNIK_PYTHON_DEBUG) && !defined(Py_DEBUG)
// The interpreter is a debug build but its headers were read with a release
// build's pyconfig.h: the modules would load, yet without the debug build's
// checks, and their references would be missing from sys.gettotalrefcount.
#error "the interpreter is a debug build (Py_DEBUG) but its headers came with a release pyconfig.h"
#endif

namespace tarnik::compat {

// ---- dictionaries -------------------------------------------------------------

// A stamp of a dictionary's contents, for caches of what a lookup in it
// found: two stamps of the same address are equal only when the dictionary
// there has not changed in between (nor been replaced by another one), once
// the first stamp came from dict_watch.  A null dictionary has a fixed stamp.
//
// 3.11 takes the dictionary's version tag (ma_version_tag), process-unique
// and new on every modification.  From 3.12 on, where that tag is deprecated
// (and gone in 3.14), a dictionary watcher counts every event of the watched
// dictionaries (an item added, changed or deleted, the dictionary cleared,
// cloned or deallocated) in one process-wide counter, and the stamp is the
// address with the counter.  A deallocation moves the counter, so a new
// dictionary at an old address never passes for the old one; events of other
// watched dictionaries also move it, which costs an extra lookup, never a
// skipped one.  The counter needs the GIL, like every cache that compares it.
struct DictStamp {
    const void *dict = nullptr;
    uint64_t version = ~uint64_t(0);
    friend bool operator==(const DictStamp &, const DictStamp &) = default;
};

#if PY_VERSION_HEX >= 0x030C0000

inline uint64_t dict_changes = 1;
inline int dict_watcher = -1;  // -1: none; every stamp is then new

inline int count_dict_change(PyDict_WatchEvent, PyObject *, PyObject *, PyObject *) noexcept
{
    ++dict_changes;
    return 0;
}

// Register the watcher (once per process; tarnik runs in one interpreter).
// An interpreter whose watcher slots are all taken gets none: stamps then
// never repeat, and the caches look every time.  Never sets an error.
inline void dict_watcher_start() noexcept
{
    if (dict_watcher >= 0)
        return;
    dict_watcher = PyDict_AddWatcher(&count_dict_change);
    if (dict_watcher < 0)
        PyErr_Clear();
    ++dict_changes;  // no stamp taken before is trusted after
}

inline DictStamp dict_stamp(PyObject *dict) noexcept
{
    if (dict == nullptr)
        return {nullptr, 0};
    return {dict, dict_watcher >= 0 ? dict_changes : ++dict_changes};
}

// Watch `dict` from now on and return its stamp.
inline DictStamp dict_watch(PyObject *dict) noexcept
{
    if (dict != nullptr && dict_watcher >= 0 && PyDict_Watch(dict_watcher, dict) < 0) {
        PyErr_Clear();
        return {dict, ++dict_changes};  // not a dict: never trusted
    }
    return dict_stamp(dict);
}

#else

inline void dict_watcher_start() noexcept {}

inline DictStamp dict_stamp(PyObject *dict) noexcept
{
    if (dict == nullptr)
        return {nullptr, 0};
    return {dict, reinterpret_cast<PyDictObject *>(dict)->ma_version_tag};
}

inline DictStamp dict_watch(PyObject *dict) noexcept { return dict_stamp(dict); }

#endif

// ---- types ------------------------------------------------------------------------

// The version tag of `type`, or 0 when it has no valid one.  The interpreter
// resets the tag of a type and of all its subclasses whenever an attribute of
// the type is set or deleted or its __bases__ (and so its MRO) change, and
// gives out a fresh, never reused tag at the next attribute lookup: an equal
// non-zero tag means "nothing in the MRO changed since", the guarantee its
// own attribute caches rely on.  0 is never valid and must not be trusted:
// a type has it right after a change, and keeps it for good once it has run
// out of tags (3.13: after 1000 changes of the same class).
// tp_version_tag is documented as internal; 3.11 and 3.12 also flag
// validity with Py_TPFLAGS_VALID_VERSION_TAG, which 3.13 no longer sets.
// PyUnstable_Type_AssignVersionTag (3.12+) is the public way to ask for a
// tag where waiting for the next lookup is not enough.
inline uint64_t type_version(PyTypeObject *type) noexcept
{
#if PY_VERSION_HEX < 0x030D0000
    if (!PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG))
        return 0;
#endif
    return type->tp_version_tag;
}

// ---- objects ------------------------------------------------------------------

// The address of the instance dictionary slot of `object`, whose type has a
// negative tp_dictoffset (3.11+: Python classes keep their dictionary before
// the object, Py_TPFLAGS_MANAGED_DICT).  The dictionary is made from the
// instance's inline attribute values when it does not exist yet; null when
// that fails (the error is cleared).  _PyObject_GetDictPtr is private;
// PyObject_GenericGetDict (public, a new reference per call) replaces it.
inline PyObject **managed_dict_slot(PyObject *object) noexcept
{
    return _PyObject_GetDictPtr(object);
}

// A new zero-filled instance of the GC type `type` with `extra` bytes after
// its `size` (= tp_basicsize) bytes, not yet tracked by the collector; null
// with MemoryError on failure.  3.12 has PyUnstable_Object_GC_NewWithExtraData
// for it.  3.11 has no public way: the object is allocated as an instance of
// a twin type that differs only in its basic size (the GC allocator reads
// nothing else of the type but its flags), and then takes its real type.
// The twin is never readied and never owns an object.
inline PyObject *gc_new_with_extra(PyTypeObject *type, std::size_t size, std::size_t extra) noexcept
{
#if PY_VERSION_HEX >= 0x030C0000
    (void)size;
    return PyUnstable_Object_GC_NewWithExtraData(type, extra);
#else
    static PyTypeObject twin = [] {
        PyTypeObject t{};
        t.tp_name = "tarnik.<allocation>";
        t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
        return t;
    }();
    twin.tp_basicsize = Py_ssize_t(size + extra);
    PyObject *object = _PyObject_GC_New(&twin);
    if (object == nullptr)
        return nullptr;
    std::memset(reinterpret_cast<char *>(object) + sizeof(PyObject), 0, size + extra - sizeof(PyObject));
    Py_SET_TYPE(object, type);
    return object;
#endif
}

// ---- integers ----------------------------------------------------------------

// -1, 0 or 1 as the int (or int subclass) `value` is negative, zero or
// positive.  _PyLong_Sign is private (and deprecated in 3.14); 3.14 has the
// public PyLong_GetSign.
inline int long_sign(PyObject *value) noexcept
{
#if PY_VERSION_HEX >= 0x030E0000
    int sign = 0;
    if (PyLong_GetSign(value, &sign) < 0)
        PyErr_Clear();  // not an int: cannot happen for the documented argument
    return sign;
#else
    return _PyLong_Sign(value);
#endif
}

// ---- threads and exceptions --------------------------------------------------

// Whether this thread holds the GIL.  From 3.12 on the interpreter keeps
// the thread's attached state in a thread-local, one read; 3.11 keeps only
// the holder's, which PyGILState_Check compares with this thread's.
inline bool holds_gil() noexcept
{
#if PY_VERSION_HEX >= 0x030D0000
    return PyThreadState_GetUnchecked() != nullptr;
#elif PY_VERSION_HEX >= 0x030C0000
    return _PyThreadState_UncheckedGet() != nullptr;
#else
    return PyGILState_Check() != 0;
#endif
}

// The pending exception as one new reference with its traceback attached
// (null when none is pending); the error indicator is cleared.
inline PyObject *take_exception() noexcept
{
#if PY_VERSION_HEX >= 0x030C0000
    return PyErr_GetRaisedException();
#else
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback != nullptr && value != nullptr)
        PyException_SetTraceback(value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return value;
#endif
}

}  // namespace tarnik::compat
