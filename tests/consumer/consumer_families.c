#include "consumer.h"

int consumer_families_setup(PyObject *module)
{
    (void)module;
    return 0;
}
