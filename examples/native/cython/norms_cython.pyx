# cython: language_level=3
"""A third-party Cython extension on tarnik's native interface, through the
declarations tarnik ships (cimport tarnik.views, tarnik.moxen, ...)."""
from tarnik.moxen cimport import_moxen, moxen_fabs, moxen_norm
from tarnik.slice_view cimport SliceView, check_view, view_release
from tarnik.views cimport TARNIK_DOUBLE, import_tarnik_views, view_from_object, view_hand_back
from tarnik.vorl cimport (CyDoubleScalarVorlObject, CyDoubleScalarVorlOps, DoubleScalarVorlObject,
                          TARNIK_DOUBLE_SCALAR_FN, check_slot, tarnik_function_capsule, tarnik_vorl_bind)

import tarnik.vorl

# setup.py defines TARNIK_SHARED_BINDINGS for every file of the module: the
# kernels bound here are the ones helper.c calls.
cdef extern from "helper.h":
    double helper_largest_magnitude(SliceView x) nogil

import_tarnik_views()
import_moxen()
cdef const void *table
cdef type DoubleScalarVorl = tarnik_vorl_bind(tarnik.vorl, b"DoubleScalarVorl", sizeof(DoubleScalarVorlObject),
                                              &table)
cdef const void *cy_table
cdef type CyDoubleScalarVorl = tarnik_vorl_bind(tarnik.vorl, b"CyDoubleScalarVorl",
                                                sizeof(CyDoubleScalarVorlObject), &cy_table)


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
    check_slot()  # raises what the slot left pending
    return y


def largest_magnitude(x):
    """max |x| of a float64 array, computed in helper.c."""
    cdef SliceView view = view_from_object(x, TARNIK_DOUBLE)
    cdef double result
    check_view(view)
    with nogil:
        result = helper_largest_magnitude(view)
    view_release(&view)
    return result


cdef double square(double x) noexcept:
    return x * x


def square_capsule():
    """double square(double) as a capsule, for tarnik.native.from_function."""
    return tarnik_function_capsule(<void (*)() noexcept>square, TARNIK_DOUBLE_SCALAR_FN)


cdef double cube(double x) noexcept:
    return x * x * x


def make_cube():
    """A CyDoubleScalarVorl around cube, made by the class's from_f."""
    return (<const CyDoubleScalarVorlOps *>cy_table).from_f(cube)
