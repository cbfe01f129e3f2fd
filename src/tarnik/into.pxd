# Cython declarations of tarnik/into.h: the 8 kernels of tarnik.ops.into,
# which write into a view the caller supplies, in publication order.  Call
# import_into() once (at module import) before any kernel.  The kernels never
# take the GIL, make no Python object and return a status (IntoStatus);
# their contracts (element types, overlap, order of the checks) are stated in
# the header.
from tarnik.moxen cimport ArgsortOptions
from tarnik.slice_view cimport SliceView
from tarnik.views cimport TarnikElementType

cdef extern from "tarnik/into.h" nogil:
    enum: INTO_ENTRY_COUNT

    ctypedef enum IntoStatus:
        INTO_OK
        INTO_WRONG_TYPE
        INTO_WRONG_LENGTH
        INTO_OVERLAP
        INTO_NO_MEMORY
        INTO_BAD_POSITIONS

    const char *into_status_text(int status)

cdef extern from "tarnik/into.h":
    int import_into() except -1

cdef extern from "tarnik/into.h" nogil:
    int into_sign(SliceView x, SliceView out, TarnikElementType out_type)
    int into_csign(SliceView x, SliceView out, TarnikElementType out_type)
    int into_fabs(SliceView x, SliceView out, TarnikElementType out_type)
    int into_cabs(SliceView x, SliceView out, TarnikElementType out_type)
    int into_sqrt(SliceView x, SliceView out, TarnikElementType out_type)
    int into_csqrt(SliceView x, SliceView out, TarnikElementType out_type)
    int into_argsort(SliceView x, SliceView out, TarnikElementType out_type,
                     ArgsortOptions *optional_args)
    int into_permute(SliceView xs, SliceView positions, SliceView out, TarnikElementType out_type)
