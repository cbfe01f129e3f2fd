# Cython declarations of tarnik/abi.h: the native interface version.
cdef extern from "tarnik/abi.h":
    enum:
        TARNIK_ABI_VERSION_MAJOR
        TARNIK_ABI_VERSION_MINOR
        TARNIK_ABI_VERSION
    int tarnik_abi_check(const char *what) except -1
