/*
 * tarnik/abi.h: the version of tarnik's native interface, and the few
 * helpers every public header shares.
 *
 * Versioning.  TARNIK_ABI_VERSION_MAJOR and _MINOR describe the native
 * interface these headers declare: instance layouts, table slots, entry
 * signatures and the SliceView record with its owner head.
 *  - The major version changes when a module compiled against the old
 *    headers could misbehave with the new package: a layout, a slot, a
 *    signature or a contract changed or went away.
 *  - The minor version changes when something is added that old modules do
 *    not use: a new entry, a slot appended to a table, a new header function.
 * A module compiled against MAJOR.MINOR works with an installed package of
 * the same major version and a minor version of at least MINOR.  Every
 * binder of these headers (import_moxen(), import_tarnik_views(),
 * tarnik_vorl_bind()) checks that before it binds anything and fails with an
 * ImportError naming both versions.  The installed package's version is
 * tarnik.native.__abi_version__.
 *
 * Compiles as C11 and as C++.
 */
#ifndef TARNIK_ABI_H
#define TARNIK_ABI_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <string.h>

#define TARNIK_ABI_VERSION_MAJOR 1
#define TARNIK_ABI_VERSION_MINOR 1
#define TARNIK_ABI_VERSION (TARNIK_ABI_VERSION_MAJOR * 0x10000 + TARNIK_ABI_VERSION_MINOR)

/* Casts and the null pointer, spelt as each language wants them, so that the
 * headers compile cleanly under -Wold-style-cast and
 * -Wzero-as-null-pointer-constant. */
#ifdef __cplusplus
#define TARNIK_CAST(type, value) reinterpret_cast<type>(value)
#define TARNIK_STATIC_CAST(type, value) static_cast<type>(value)
#define TARNIK_NULL nullptr
#else
#define TARNIK_CAST(type, value) ((type)(value))
#define TARNIK_STATIC_CAST(type, value) ((type)(value))
#define TARNIK_NULL NULL
#endif

/* The interpreter's object macros (Py_INCREF, Py_TYPE, PyTuple_Check, ...)
 * cast their argument C-style, and a C++ module's -Wold-style-cast reports
 * that wherever they expand: inside these headers' inline functions too,
 * unless the interpreter's headers are system headers.  The headers' bodies
 * use these instead, which do the same for a PyObject * without a cast: in
 * C++ the inline functions behind the reference-count macros, called by
 * their parenthesised names so that no macro expands (the exported functions
 * where those take other parameters: debug and limited-API builds), and the
 * type field read in place.  TARNIK_DECREF_ accepts NULL. */
#define TARNIK_TYPE_(object) ((object)->ob_type)
#if !defined(__cplusplus)
#define TARNIK_INCREF_(object) Py_INCREF(object)
#define TARNIK_DECREF_(object) Py_XDECREF(object)
#elif defined(Py_REF_DEBUG) || defined(Py_LIMITED_API)
#define TARNIK_INCREF_(object) Py_IncRef(object)
#define TARNIK_DECREF_(object) Py_DecRef(object)
#else
#define TARNIK_INCREF_(object) (Py_INCREF)(object)
#define TARNIK_DECREF_(object) (Py_XDECREF)(object)
#endif
#define TARNIK_IS_INSTANCE_(object, type) PyType_IsSubtype(TARNIK_TYPE_(object), &(type))

/* Bindings shared by the files of one module.  By default every file that
 * includes a header gets its own copy of the bound pointers (and must call
 * the binder itself, or call nothing).  A module of several files defines
 * TARNIK_SHARED_BINDINGS in all of them and TARNIK_NO_IMPORT in all but the
 * one that calls the binders; that one file then holds the pointers and the
 * others use them.  The shared pointers are hidden symbols of the module. */
#if defined(TARNIK_SHARED_BINDINGS)
#if defined(__GNUC__)
#define TARNIK_BINDING_VISIBILITY_ __attribute__((visibility("hidden")))
#else
#define TARNIK_BINDING_VISIBILITY_
#endif
#if defined(TARNIK_NO_IMPORT)
#define TARNIK_BINDING extern TARNIK_BINDING_VISIBILITY_
#else
#define TARNIK_BINDING TARNIK_BINDING_VISIBILITY_
#endif
#else
#define TARNIK_BINDING static
#endif

/* The pointer a capsule holds, as the function pointer it stands for.  ISO C
 * has no cast between object and function pointers; both are one machine
 * address on every platform CPython supports, so the bytes are copied. */
#define TARNIK_FUNCTION_FROM_POINTER(slot, pointer)                   \
    do {                                                              \
        void *tarnik_pointer_ = (pointer);                            \
        memcpy(&(slot), &tarnik_pointer_, sizeof(tarnik_pointer_));   \
    } while (0)

#ifdef __cplusplus
extern "C" {
#endif

/* Check the installed package's native interface against the one `what`
 * (a module name, for the message) was compiled with.  0, or -1 with
 * ImportError set.  Needs the GIL. */
static inline int tarnik_abi_check_(const char *what, long major, long minor)
{
    PyObject *module, *version;
    long installed_major = -1, installed_minor = -1;
    module = PyImport_ImportModule("tarnik.native");
    if (module == TARNIK_NULL)
        return -1;
    version = PyObject_GetAttrString(module, "__abi_version__");
    TARNIK_DECREF_(module);
    if (version == TARNIK_NULL)
        return -1;
    if (TARNIK_IS_INSTANCE_(version, PyTuple_Type) && PyTuple_Size(version) == 2) {
        installed_major = PyLong_AsLong(PyTuple_GetItem(version, 0));
        installed_minor = PyLong_AsLong(PyTuple_GetItem(version, 1));
    }
    TARNIK_DECREF_(version);
    if (PyErr_Occurred())
        return -1;
    if (installed_major != major || installed_minor < minor) {
        PyErr_Format(PyExc_ImportError,
                     "%s was compiled against tarnik native interface %ld.%ld, but the installed "
                     "tarnik provides %ld.%ld; rebuild it against the installed tarnik",
                     what, major, minor, installed_major, installed_minor);
        return -1;
    }
    return 0;
}

#define tarnik_abi_check(what) \
    tarnik_abi_check_((what), TARNIK_ABI_VERSION_MAJOR, TARNIK_ABI_VERSION_MINOR)

#ifdef __cplusplus
}
#endif

#endif /* TARNIK_ABI_H */
