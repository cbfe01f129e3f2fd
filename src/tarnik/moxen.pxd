# Cython declarations of tarnik/moxen.h: the 45 kernels of tarnik.ops.moxen,
# in publication order.  Call import_moxen() once (at module import) before
# any kernel.  Kernels may run without the GIL; their contracts (ownership of
# returned views, errors, when they take the GIL) are stated in the header.
from cpython.complex cimport Py_complex
from libc.stdint cimport int32_t, uint32_t

from tarnik.quillet cimport CloseOptions
from tarnik.slice_view cimport SliceView

cdef extern from "tarnik/moxen.h" nogil:
    enum: MOXEN_ENTRY_COUNT

    ctypedef struct NormOptions:
        int32_t count
        double order

    ctypedef struct ArgsortOptions:
        int32_t count
        int32_t reverse

    ctypedef struct IndexPair:
        uint32_t first
        uint32_t second

cdef extern from "tarnik/moxen.h":
    int import_moxen() except -1

cdef extern from "tarnik/moxen.h" nogil:
    int moxen_cequal(SliceView xs, SliceView ys)
    int moxen_allclose(SliceView xs, SliceView ys, CloseOptions *optional_args)
    int moxen_callclose(SliceView xs, SliceView ys, CloseOptions *optional_args)
    int moxen_anyclose(SliceView xs, SliceView ys, CloseOptions *optional_args)
    int moxen_canyclose(SliceView xs, SliceView ys, CloseOptions *optional_args)
    SliceView moxen_sign(SliceView x)
    SliceView moxen_csign(SliceView x)
    SliceView moxen_fabs(SliceView x)
    SliceView moxen_cabs(SliceView x)
    double moxen_width(SliceView x)
    double moxen_cwidth(SliceView x)
    SliceView moxen_sqrt(SliceView x)
    SliceView moxen_csqrt(SliceView x)
    double moxen_norm(SliceView x, NormOptions *optional_args)
    double moxen_cnorm(SliceView x, NormOptions *optional_args)
    SliceView moxen_permute(SliceView xs, SliceView positions)
    Py_complex moxen_cprod(SliceView x)
    double moxen_mean(SliceView x)
    double moxen_min(SliceView x)
    double moxen_max(SliceView x)
    uint32_t moxen_argmin(SliceView x)
    uint32_t moxen_argmax(SliceView x)
    IndexPair moxen_argminmax(SliceView x)
    void moxen_sort(SliceView x)
    SliceView moxen_argsort(SliceView x, ArgsortOptions *optional_args)
    int moxen_equal_0(SliceView xs, SliceView ys)
    int moxen_equal_1(SliceView xs, SliceView ys)
    int moxen_equal_2(SliceView xs, SliceView ys)
    int moxen_equal_3(SliceView xs, SliceView ys)
    int moxen_equal_4(SliceView xs, SliceView ys)
    int moxen_equal_5(SliceView xs, SliceView ys)
    int32_t moxen_sum_0(SliceView x)
    uint32_t moxen_sum_1(SliceView x)
    int32_t moxen_sum_2(SliceView x)
    uint32_t moxen_sum_3(SliceView x)
    float moxen_sum_4(SliceView x)
    double moxen_sum_5(SliceView x)
    Py_complex moxen_sum_6(SliceView x)
    int32_t moxen_prod_0(SliceView x)
    uint32_t moxen_prod_1(SliceView x)
    int32_t moxen_prod_2(SliceView x)
    uint32_t moxen_prod_3(SliceView x)
    float moxen_prod_4(SliceView x)
    double moxen_prod_5(SliceView x)
    Py_complex moxen_prod_6(SliceView x)
