# cython: language_level=3
"""A third-party Cython extension on tarnik's native interface, through the
declarations tarnik ships (cimport tarnik.views, tarnik.moxen, ...)."""
from cpython.exc cimport PyErr_Occurred

from tarnik.moxen cimport import_moxen, moxen_fabs, moxen_norm
from tarnik.slice_view cimport SliceView, check_view, view_release
from tarnik.views cimport TARNIK_DOUBLE, import_tarnik_views, view_from_object, view_hand_back
from tarnik.vorl cimport DoubleScalarVorlObject, TARNIK_DOUBLE_SCALAR_FN, tarnik_function_capsule, tarnik_vorl_bind

import tarnik.vorl

import_tarnik_views()
import_moxen()
cdef const void *table
cdef type DoubleScalarVorl = tarnik_vorl_bind(tarnik.vorl, b"DoubleScalarVorl", sizeof(DoubleScalarVorlObject),
                                              &table)


def norm(x):
    """The Euclidean norm of a float64 array."""
    cdef SliceView view = view_from_object(x, TARNIK_DOUBLE)
    cdef double result
    check_view(view)
    with nogil:
        result = moxen_norm(view, NULL)
    view_release(&view)
    return result


def absolute(x):
    """|x| of a float64 array, as a view object."""
    cdef SliceView view = view_from_object(x, TARNIK_DOUBLE)
    check_view(view)
    cdef SliceView result = moxen_fabs(view)
    view_release(&view)
    check_view(result)
    return view_hand_back(&result, TARNIK_DOUBLE)  # the view object takes over the acquisition


def evaluate(wrapper, double x):
    """Evaluate a DoubleScalarVorl at x through its table (slot 0)."""
    if not isinstance(wrapper, DoubleScalarVorl):
        raise TypeError("expected a DoubleScalarVorl")
    cdef DoubleScalarVorlObject *w = <DoubleScalarVorlObject *>wrapper
    cdef double y = w.ops.eval(w, x)
    if PyErr_Occurred():
        raise
    return y


cdef double square(double x) noexcept:
    return x * x


def square_capsule():
    """double square(double) as a capsule, for tarnik.native.from_function."""
    return tarnik_function_capsule(<void (*)() noexcept>square, TARNIK_DOUBLE_SCALAR_FN)
