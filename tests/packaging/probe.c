/* A tiny third-party extension module, built by the discovery tests against
 * the installed headers through each route a consumer build takes: the CMake
 * package, tarnik.pc and `python -m tarnik --cflags`.  It binds a wrapper
 * class and every kernel entry, as a real consumer would. */
#include "tarnik/moxen.h"
#include "tarnik/vorl.h"

static const CyDoubleScalarVorlOps *cy_double_scalar_ops;

static double cube(double x) { return x * x * x; }

/* A CyDoubleScalarVorl around cube(), made through the class's from_f. */
static PyObject *make_cube(PyObject *module, PyObject *unused)
{
    (void)module;
    (void)unused;
    return cy_double_scalar_ops->from_f(cube);
}

static int probe_exec(PyObject *module)
{
    const void *table = NULL;
    PyTypeObject *type;
    PyObject *vorl = PyImport_ImportModule("tarnik.vorl");
    (void)module;
    if (vorl == NULL)
        return -1;
    type = tarnik_vorl_bind(vorl, "CyDoubleScalarVorl", sizeof(CyDoubleScalarVorlObject), &table);
    Py_DECREF(vorl);
    if (type == NULL)
        return -1;
    Py_DECREF(type); /* the table is static data of tarnik.vorl, valid for the process */
    cy_double_scalar_ops = (const CyDoubleScalarVorlOps *)table;
    return import_moxen(); /* binds all 45 entries, each checked against its signature */
}

static PyMethodDef probe_methods[] = {
    {"make_cube", make_cube, METH_NOARGS, "make_cube()\n--\n\nA CyDoubleScalarVorl around x**3."},
    {NULL, NULL, 0, NULL},
};

static PyModuleDef_Slot probe_slots[] = {
    {Py_mod_exec, (void *)probe_exec},
    {0, NULL},
};

static struct PyModuleDef probe_module = {
    PyModuleDef_HEAD_INIT, "tarnik_probe", NULL, 0, probe_methods, probe_slots, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit_tarnik_probe(void) { return PyModuleDef_Init(&probe_module); }
