/* tarnik_consumer: binders compiled as if against newer headers, to show
 * that they refuse an installed tarnik whose native interface is older
 * (minor version 99) or of another major version (2).
 *
 *   abi_newer_minor(binder), abi_other_major(binder)
 *       binder: "moxen", "views", "into", "vorl" or "vorl_threads"; raises the
 *       binder's ImportError */
#include "tarnik/abi.h"

#undef TARNIK_ABI_VERSION_MINOR
#define TARNIK_ABI_VERSION_MINOR 99
#include "tarnik/into.h"
#include "tarnik/moxen.h"
#include "tarnik/views.h"
#include "tarnik/vorl.h"
#include "tarnik/vorl_threads.h"

static int bind_newer_minor(const char *binder)
{
    PyObject *vorl;
    PyTypeObject *type;
    const void *table;
    if (strcmp(binder, "moxen") == 0)
        return import_moxen();
    if (strcmp(binder, "views") == 0)
        return import_tarnik_views();
    if (strcmp(binder, "into") == 0)
        return import_into();
    if (strcmp(binder, "vorl_threads") == 0)
        return import_tarnik_vorl_threads();
    vorl = PyImport_ImportModule("tarnik.vorl");
    if (vorl == NULL)
        return -1;
    type = tarnik_vorl_bind(vorl, "CyDoubleScalarVorl", sizeof(CyDoubleScalarVorlObject), &table);
    Py_DECREF(vorl);
    Py_XDECREF(type);
    return type == NULL ? -1 : 0;
}

static PyObject *abi_newer_minor(PyObject *self, PyObject *binder)
{
    (void)self;
    if (!PyUnicode_Check(binder) || bind_newer_minor(PyUnicode_AsUTF8(binder)) < 0)
        return NULL;
    Py_RETURN_NONE;
}

/* A major version is checked the same way; the check itself is one call. */
static PyObject *abi_other_major(PyObject *self, PyObject *unused)
{
    (void)self;
    (void)unused;
    if (tarnik_abi_check_("a module built for major version 2", 2, 0) < 0)
        return NULL;
    Py_RETURN_NONE;
}

static PyMethodDef abi_functions[] = {
    {"abi_newer_minor", abi_newer_minor, METH_O, "Bind with headers of minor version 99."},
    {"abi_other_major", abi_other_major, METH_NOARGS, "Check against major version 2."},
    {NULL, NULL, 0, NULL},
};

int consumer_abi_setup(PyObject *module)
{
    return PyModule_AddFunctions(module, abi_functions);
}
