// The interpreter internals tarnik reads, in one place.
//
// Everything else in tarnik uses the documented C API.  The few fields and
// private functions below are either deprecated or not part of it; each
// function says what it reads and what replaces it in later versions, so a
// new interpreter version is supported by changing this file (and the caches
// that rely on it, see docs/python-3.14.md).  Supported: CPython 3.11 to 3.13.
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
#elif PY_VERSION_HEX >= 0x030E0000
// 3.14 dictionaries have no version tag (PyDictObject.ma_version_tag is gone):
// the override and module-global caches need the road of docs/python-3.14.md.
#error "tarnik does not support CPython 3.14 yet: see docs/python-3.14.md"
#endif

namespace tarnik::compat {

// ---- dictionaries -------------------------------------------------------------

// The version tag of `dict` (a dict object): it takes a new, process-unique
// value on every modification of that dictionary, so an equal tag means
// "unchanged since".  Deprecated in 3.12 (the deprecation warning is
// silenced here and only here) and removed in 3.14, which has no replacement
// field: there a dictionary watcher (PyDict_AddWatcher, since 3.12) that
// counts the changes of the watched dictionaries takes its place.
// On 3.12 and 3.13 the low bits also carry the dictionary's watcher flags;
// those only make an unchanged dictionary look changed, never the reverse.
inline uint64_t dict_version(PyObject *dict) noexcept
{
#if PY_VERSION_HEX >= 0x030C0000
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    return reinterpret_cast<PyDictObject *>(dict)->ma_version_tag;
#if PY_VERSION_HEX >= 0x030C0000
#pragma GCC diagnostic pop
#endif
}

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
// positive.  _PyLong_Sign is private; 3.14 has the public PyLong_GetSign.
inline int long_sign(PyObject *value) noexcept
{
    return _PyLong_Sign(value);
}

}  // namespace tarnik::compat
