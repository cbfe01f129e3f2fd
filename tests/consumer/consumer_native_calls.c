/* tarnik_consumer: the second file of a module that shares one binding of
 * the view runtime and the kernels (bound in consumer_native.c).  It calls
 * through the shared pointers without binding anything itself. */
#define TARNIK_SHARED_BINDINGS
#define TARNIK_NO_IMPORT
#include "consumer_native.h"
#include "tarnik/moxen.h"
#include "tarnik/views.h"

PyObject *consumer_native_norm(PyObject *self, PyObject *x)
{
    SliceView view = view_from_object(x, TARNIK_DOUBLE);
    double norm;
    (void)self;
    if (view.owner == NULL)
        return NULL;
    norm = moxen_norm(view, NULL);
    view_release(&view);
    return PyFloat_FromDouble(norm);
}

/* native_fabs(x, hand_back=False): the result handed back with
 * view_to_object and view_release, or with view_hand_back. */
PyObject *consumer_native_fabs(PyObject *self, PyObject *args)
{
    PyObject *x, *result;
    int hand_back = 0;
    SliceView view, absolute;
    (void)self;
    if (!PyArg_ParseTuple(args, "O|p", &x, &hand_back))
        return NULL;
    view = view_from_object(x, TARNIK_DOUBLE);
    if (view.owner == NULL)
        return NULL;
    absolute = moxen_fabs(view);
    view_release(&view);
    if (absolute.owner == NULL)
        return NULL;
    if (hand_back) {
        result = view_hand_back(&absolute, TARNIK_DOUBLE);
        if (absolute.owner != NULL)
            return PyErr_Format(PyExc_SystemError, "view_hand_back left its view");
        return result;
    }
    result = view_to_object(absolute, TARNIK_DOUBLE);
    view_release(&absolute);
    return result;
}
