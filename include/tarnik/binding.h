/*
 * tarnik/binding.h: binding to native code that another module of the
 * package publishes.
 *
 *  - Entries: a module publishes a dictionary `__native_api__` from entry name
 *    to a capsule whose name is the entry's signature text, for example
 *    "double (SliceView)".  tarnik_bind_entry() checks the text byte for byte.
 *  - Classes: a wrapper class publishes the address of its native operation
 *    table in a nameless capsule under `__native_ops__` in its own dictionary.
 *    tarnik_bind_type() checks the instance size the caller was compiled
 *    against; tarnik_bind_class() does that and fetches the table.
 *
 * All functions need the GIL and are meant for a module's exec phase.  They
 * return 0 (or a new reference) on success and -1 (or NULL) with a Python
 * exception set on failure.
 *
 * Compiles as C11 and as C++.
 */
#ifndef TARNIK_BINDING_H
#define TARNIK_BINDING_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <string.h>

#include "tarnik/abi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum TarnikSizePolicy {
    TARNIK_SIZE_WARN = 0,   /* a larger instance size issues a RuntimeWarning */
    TARNIK_SIZE_IGNORE = 1  /* a larger instance size is accepted silently */
} TarnikSizePolicy;

/* Fill *slot with the entry `name` of `module`'s __native_api__, provided its
 * capsule carries exactly `signature`.  `signature` must be static data. */
static inline int tarnik_bind_entry(PyObject *module, const char *name,
                                    const char *signature, void **slot)
{
    PyObject *api, *key = TARNIK_NULL, *capsule;
    const char *module_name;
    int result = -1;
    api = PyObject_GetAttrString(module, "__native_api__");
    if (api == TARNIK_NULL)
        return -1;
    module_name = PyModule_GetName(module);
    if (module_name == TARNIK_NULL)
        goto done;
    /* Only an entry that is absent is reported as missing; a lookup that
     * fails (no memory) passes its own error on. */
    capsule = TARNIK_NULL;
    if (TARNIK_IS_INSTANCE_(api, PyDict_Type)) {
        key = PyUnicode_FromString(name);
        if (key == TARNIK_NULL)
            goto done;
        capsule = PyDict_GetItemWithError(api, key); /* borrowed */
        if (capsule == TARNIK_NULL && PyErr_Occurred())
            goto done;
    }
    if (capsule == TARNIK_NULL) {
        PyErr_Format(PyExc_ImportError, "%.200s does not export expected C function %.200s",
                     module_name, name);
        goto done;
    }
    if (!PyCapsule_IsValid(capsule, signature)) {
        const char *actual = TARNIK_TYPE_(capsule) == &PyCapsule_Type ? PyCapsule_GetName(capsule) : TARNIK_NULL;
        PyErr_Format(PyExc_TypeError,
                     "C function %.200s.%.200s has wrong signature (expected %.500s, got %.500s)",
                     module_name, name, signature, actual ? actual : "(null)");
        goto done;
    }
    *slot = PyCapsule_GetPointer(capsule, signature);
    result = *slot ? 0 : -1;
done:
    TARNIK_DECREF_(key);
    TARNIK_DECREF_(api);
    return result;
}

/* Return the type `class_name` of `module` (new reference) after checking
 * that its instances are at least `size` bytes, the size the caller was
 * compiled against. */
static inline PyTypeObject *tarnik_bind_type(PyObject *module, const char *module_name,
                                             const char *class_name, size_t size,
                                             TarnikSizePolicy policy)
{
    PyObject *object;
    PyTypeObject *type;
    Py_ssize_t basic, item, alignment, expected = TARNIK_STATIC_CAST(Py_ssize_t, size);
    object = PyObject_GetAttrString(module, class_name);
    if (object == TARNIK_NULL)
        return TARNIK_NULL;
    if (!TARNIK_IS_INSTANCE_(object, PyType_Type)) {
        PyErr_Format(PyExc_TypeError, "%.200s.%.200s is not a type object", module_name, class_name);
        TARNIK_DECREF_(object);
        return TARNIK_NULL;
    }
    type = TARNIK_CAST(PyTypeObject *, object);
    basic = type->tp_basicsize;
    item = type->tp_itemsize;
    alignment = expected % 8 ? expected % 8 : 8;
    if (item && item < alignment)
        item = alignment;
    if (basic + item < expected) {
        PyErr_Format(PyExc_ValueError,
                     "%.200s.%.200s size changed, may indicate binary incompatibility. "
                     "Expected %zd from C header, got %zd from PyObject",
                     module_name, class_name, expected, basic);
        TARNIK_DECREF_(object);
        return TARNIK_NULL;
    }
    if (policy == TARNIK_SIZE_WARN && basic > expected &&
        PyErr_WarnFormat(PyExc_RuntimeWarning, 0,
                         "%s.%s size changed, may indicate binary incompatibility. "
                         "Expected %zd from C header, got %zd from PyObject",
                         module_name, class_name, expected, basic) < 0) {
        TARNIK_DECREF_(object);
        return TARNIK_NULL;
    }
    return type;
}

/* Bind a wrapper class of tarnik.vorl: check its instance size (warn policy),
 * then take its native operation table from the nameless capsule under
 * `__native_ops__` in the class's own dictionary.  A class without one is an
 * ImportError.  Returns the type (new reference); *table receives the table. */
static inline PyTypeObject *tarnik_bind_class(PyObject *module, const char *module_name,
                                              const char *class_name, size_t size,
                                              const void **table)
{
    PyObject *key, *dict, *capsule = TARNIK_NULL;
    PyTypeObject *type = tarnik_bind_type(module, module_name, class_name, size, TARNIK_SIZE_WARN);
    if (type == TARNIK_NULL)
        return TARNIK_NULL;
    /* The class's own dictionary: PyType_GetDict (3.12+) is the public way. */
#if PY_VERSION_HEX >= 0x030C0000
    dict = PyType_GetDict(type); /* new reference */
#else
    dict = type->tp_dict;
    if (dict != TARNIK_NULL)
        TARNIK_INCREF_(dict);
#endif
    if (dict != TARNIK_NULL) {
        key = PyUnicode_FromString("__native_ops__");
        capsule = key != TARNIK_NULL ? PyDict_GetItemWithError(dict, key) : TARNIK_NULL; /* borrowed */
        if (capsule != TARNIK_NULL)
            TARNIK_INCREF_(capsule); /* outlives the dictionary reference */
        TARNIK_DECREF_(key);
        TARNIK_DECREF_(dict);
        if (capsule == TARNIK_NULL && PyErr_Occurred()) {
            TARNIK_DECREF_(TARNIK_CAST(PyObject *, type));
            return TARNIK_NULL;
        }
    }
    if (capsule == TARNIK_NULL) {
        PyErr_Format(PyExc_ImportError, "%.200s.%.200s has no native operation table",
                     module_name, class_name);
        TARNIK_DECREF_(TARNIK_CAST(PyObject *, type));
        return TARNIK_NULL;
    }
    *table = PyCapsule_GetPointer(capsule, TARNIK_NULL);
    TARNIK_DECREF_(capsule); /* the class's dictionary keeps it */
    if (*table == TARNIK_NULL) {
        TARNIK_DECREF_(TARNIK_CAST(PyObject *, type));
        return TARNIK_NULL;
    }
    return type;
}

#ifdef __cplusplus
}
#endif

#endif /* TARNIK_BINDING_H */
