# Cython declarations of tarnik/slice_view.h: the strided view record and the
# acquisition counting every tarnik module shares.  Ownership rules are those
# of the header: a returned view carries one acquisition (release it with
# view_release or return it), a view argument is lent.
from cpython.object cimport PyObject
from libc.stdint cimport int64_t

cdef extern from "tarnik/slice_view.h" nogil:
    enum: SLICE_VIEW_MAX_DIMS

    ctypedef struct SliceView:
        PyObject *owner       # view owner, Py_None (the None view) or NULL (the empty view)
        char *data            # element i at data + i * strides[0]
        int64_t shape[8]
        int64_t strides[8]
        int64_t suboffsets[8]

    SliceView slice_view_empty()
    bint slice_view_is_owner(PyObject *object)
    void view_retain(SliceView view)
    void view_release(SliceView *holder)
    SliceView slice_view_part(SliceView view, int64_t start, int64_t count)

cdef inline int check_view(SliceView view) except -1:
    """0 for a view, -1 (passing on the exception already set) for the empty
    view that a failing function returns."""
    return -1 if view.owner == NULL else 0
