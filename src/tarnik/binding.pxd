# Cython declarations of tarnik/binding.h: binding to entries and classes
# that tarnik's modules publish.  All need the GIL.
cdef extern from "tarnik/binding.h":
    ctypedef enum TarnikSizePolicy:
        TARNIK_SIZE_WARN
        TARNIK_SIZE_IGNORE
    int tarnik_bind_entry(object module, const char *name, const char *signature, void **slot) except -1
    type tarnik_bind_type(object module, const char *module_name, const char *class_name, size_t size,
                          TarnikSizePolicy policy)
    type tarnik_bind_class(object module, const char *module_name, const char *class_name, size_t size,
                           const void **table)
