// Kernel calls through the binding that module.cpp made: this file defines
// TARNIK_NO_IMPORT and binds nothing itself.
#define TARNIK_SHARED_BINDINGS
#define TARNIK_NO_IMPORT
#include "tarnik/moxen.h"
#include "tarnik/views.h"

#include "norms.hpp"

namespace norms {

// Releases a view on every path.
struct HeldView {
    SliceView view;
    ~HeldView() { view_release(&view); }
};

PyObject *norm(PyObject *, PyObject *x)
{
    HeldView held{view_from_object(x, TARNIK_DOUBLE)};
    if (held.view.owner == nullptr)
        return nullptr;
    double result;
    Py_BEGIN_ALLOW_THREADS  // the kernel needs no GIL
    result = moxen_norm(held.view, nullptr);
    Py_END_ALLOW_THREADS
    return PyFloat_FromDouble(result);
}

PyObject *absolute(PyObject *, PyObject *x)
{
    HeldView held{view_from_object(x, TARNIK_DOUBLE)};
    if (held.view.owner == nullptr)
        return nullptr;
    HeldView result{moxen_fabs(held.view)};
    if (result.view.owner == nullptr)
        return nullptr;
    return view_to_object(result.view, TARNIK_DOUBLE);
}

}  // namespace norms
