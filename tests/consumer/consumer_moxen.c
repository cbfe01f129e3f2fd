#include "consumer.h"

int consumer_moxen_setup(PyObject *module)
{
    (void)module;
    return 0;
}
