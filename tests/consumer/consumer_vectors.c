#include "consumer.h"

int consumer_vectors_setup(PyObject *module)
{
    (void)module;
    return 0;
}
