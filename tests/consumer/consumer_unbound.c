/* tarnik_consumer: a file that includes tarnik/moxen.h, tarnik/views.h and
 * tarnik/vorl_threads.h but never binds them, as the second file of a module
 * that forgot to.
 *
 *   unbound_call(what): "kernel" calls moxen_sum_5, "views" calls
 *       new_result_array, "road" calls vorl_eval_double_scalar; all stop the
 *       process with a message. */
#include <string.h>

#include "tarnik/moxen.h"
#include "tarnik/views.h"
#include "tarnik/vorl_threads.h"

static PyObject *unbound_call(PyObject *self, PyObject *what)
{
    (void)self;
    if (PyUnicode_Check(what) && strcmp(PyUnicode_AsUTF8(what), "kernel") == 0) {
        moxen_sum_5(slice_view_empty());
    } else if (PyUnicode_Check(what) && strcmp(PyUnicode_AsUTF8(what), "road") == 0) {
        double y;
        (void)vorl_eval_double_scalar(NULL, 1.0, &y, NULL);
    } else {
        SliceView view = new_result_array(1, TARNIK_DOUBLE);
        view_release(&view);
    }
    Py_RETURN_NONE;
}

static PyMethodDef unbound_functions[] = {
    {"unbound_call", unbound_call, METH_O, "Call a kernel or view function never bound here."},
    {NULL, NULL, 0, NULL},
};

int consumer_unbound_setup(PyObject *module)
{
    return PyModule_AddFunctions(module, unbound_functions);
}
