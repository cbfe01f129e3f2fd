#include "consumer.h"
#include "tarnik/vorl.h"

int consumer_vorl_setup(PyObject *module)
{
    (void)module;
    return 0;
}
