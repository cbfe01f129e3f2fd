/* tarnik._consumer: the second file of a module that shares one binding of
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

PyObject *consumer_native_fabs(PyObject *self, PyObject *x)
{
    SliceView view = view_from_object(x, TARNIK_DOUBLE), absolute;
    PyObject *result;
    (void)self;
    if (view.owner == NULL)
        return NULL;
    absolute = moxen_fabs(view);
    view_release(&view);
    if (absolute.owner == NULL)
        return NULL;
    result = view_to_object(absolute, TARNIK_DOUBLE);
    view_release(&absolute);
    return result;
}
