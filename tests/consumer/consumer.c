/* tarnik_consumer: module definition; the topics add their functions. */
#include "consumer.h"

/* Creates the module and runs each topic's setup on it in turn, so an import yields either the
   filled module or NULL. */
static struct PyModuleDef consumer_module = {
    PyModuleDef_HEAD_INIT, "tarnik_consumer", "The tests' consumer of tarnik's public native interfaces.", -1,
    NULL, NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit_tarnik_consumer(void)
{
    PyObject *module = PyModule_Create(&consumer_module);
    if (module == NULL)
        return NULL;
    /* The chain stops at the first setup that returns a negative value, and the half-filled module
       is then released rather than handed to the importer. */
    if (consumer_vorl_setup(module) < 0 || consumer_views_setup(module) < 0 ||
        consumer_moxen_setup(module) < 0 || consumer_layouts_setup(module) < 0 ||
        consumer_native_setup(module) < 0 || consumer_abi_setup(module) < 0 ||
        consumer_unbound_setup(module) < 0 || consumer_threads_setup(module) < 0 ||
        consumer_vorl_threads_setup(module) < 0 || consumer_rows_setup(module) < 0 ||
        consumer_sort_rows_setup(module) < 0 || consumer_into_setup(module) < 0) {
        Py_DECREF(module);
        return NULL;
    }
    return module;
}
