# Cython declarations of tarnik/views.h: the view runtime for modules outside
# tarnik.  Call import_tarnik_views() once (at module import) before anything
# else.  view_from_object and view_to_object need the GIL; new_result_array
# takes it itself.
from libc.stdint cimport int64_t

from tarnik.slice_view cimport SliceView

cdef extern from "tarnik/views.h":
    ctypedef enum TarnikElementType:
        TARNIK_DOUBLE
        TARNIK_DOUBLE_COMPLEX
        TARNIK_INT
        TARNIK_UNSIGNED_LONG
        TARNIK_FLOAT

    enum:
        TARNIK_VIEW_READONLY
        TARNIK_VIEW_ROWS

    ctypedef struct TarnikViewShape:
        int64_t ndim
        int64_t extents[2]

    int import_tarnik_views() except -1
    SliceView view_from_object(object obj, TarnikElementType type)
    SliceView new_result_array(int64_t n, TarnikElementType type) nogil
    object view_to_object(SliceView view, TarnikElementType type)
    object view_hand_back(SliceView *holder, TarnikElementType type)
    SliceView view_from_object_flags(object obj, TarnikElementType type, int flags,
                                     TarnikViewShape *shape)
