# Cython declarations of tarnik/quillet.h: the closeness option record.
from libc.stdint cimport int32_t

cdef extern from "tarnik/quillet.h" nogil:
    ctypedef struct CloseOptions:
        int32_t count
        double rtol
        double atol
    double QUILLET_DEFAULT_RTOL
    double QUILLET_DEFAULT_ATOL
