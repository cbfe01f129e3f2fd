# Cython declarations of tarnik/vorl.h: the wrapper classes of tarnik.vorl as
# native code sees them (instance layouts, function types, operation tables).
# Bind a class with tarnik_vorl_bind() and the instance size from these
# structs, then call through the object's table:
#
#     value = (<DoubleScalarVorlObject *>w).ops.eval(<DoubleScalarVorlObject *>w, 2.0)
#     check_slot()
#
# Scalar and pair slots carry no failure value: check_slot() passes on the
# exception a slot left pending.  from_f is typed `object`: a new reference,
# or an exception that Cython raises.  Slots need the GIL.
from cpython.complex cimport Py_complex
from cpython.exc cimport PyErr_Occurred
from cpython.object cimport PyObject
from libc.stdint cimport uint32_t

from tarnik.slice_view cimport SliceView

cdef extern from "tarnik/vorl.h":
    ctypedef struct TrackedVorlObject:
        uint32_t n_f_calls

    ctypedef struct DoublePair:
        double first
        double second

    ctypedef struct ComplexPair:
        Py_complex first
        Py_complex second

    type tarnik_vorl_bind(object vorl, const char *class_name, size_t size, const void **table)
    object tarnik_function_capsule(void (*function)() noexcept, const char *name)
    const char *TARNIK_DOUBLE_SCALAR_FN
    const char *TARNIK_DOUBLE_BISCALAR_FN
    const char *TARNIK_COMPLEX_SCALAR_FN
    const char *TARNIK_COMPLEX_BISCALAR_FN
    const char *TARNIK_VECTOR_FN
    const char *TARNIK_NDARRAY_FN

    ctypedef double (*DoubleScalarFn)(double x)
    ctypedef struct DoubleScalarVorlOps
    ctypedef struct DoubleScalarVorlObject:
        TrackedVorlObject base
        const DoubleScalarVorlOps *ops
    ctypedef struct DoubleScalarVorlOps:
        double (*eval)(DoubleScalarVorlObject *self, double x)
    ctypedef struct CyDoubleScalarVorlObject:
        DoubleScalarVorlObject base
        DoubleScalarFn f
    ctypedef struct PyDoubleScalarVorlObject:
        DoubleScalarVorlObject base
        PyObject *f
    ctypedef struct CyDoubleScalarVorlOps:
        DoubleScalarVorlOps base
        object (*from_f)(DoubleScalarFn f)  # new reference, or raises
        double (*eval_skip)(DoubleScalarVorlObject *self, double x, int skip_dispatch)
    ctypedef struct PyDoubleScalarVorlOps:
        DoubleScalarVorlOps base
        object (*from_f)(object f)  # new reference, or raises
        double (*eval_skip)(DoubleScalarVorlObject *self, double x, int skip_dispatch)

    ctypedef DoublePair (*DoubleBiScalarFn)(double a, double b)
    ctypedef struct DoubleBiScalarVorlOps
    ctypedef struct DoubleBiScalarVorlObject:
        TrackedVorlObject base
        const DoubleBiScalarVorlOps *ops
    ctypedef struct DoubleBiScalarVorlOps:
        DoublePair (*eval)(DoubleBiScalarVorlObject *self, double a, double b)
    ctypedef struct CyDoubleBiScalarVorlObject:
        DoubleBiScalarVorlObject base
        DoubleBiScalarFn f
    ctypedef struct PyDoubleBiScalarVorlObject:
        DoubleBiScalarVorlObject base
        PyObject *f
    ctypedef struct CyDoubleBiScalarVorlOps:
        DoubleBiScalarVorlOps base
        object (*from_f)(DoubleBiScalarFn f)  # new reference, or raises
        DoublePair (*eval_skip)(DoubleBiScalarVorlObject *self, double a, double b, int skip_dispatch)
    ctypedef struct PyDoubleBiScalarVorlOps:
        DoubleBiScalarVorlOps base
        object (*from_f)(object f)  # new reference, or raises
        DoublePair (*eval_skip)(DoubleBiScalarVorlObject *self, double a, double b, int skip_dispatch)

    ctypedef Py_complex (*ComplexScalarFn)(Py_complex x)
    ctypedef struct ComplexScalarVorlOps
    ctypedef struct ComplexScalarVorlObject:
        TrackedVorlObject base
        const ComplexScalarVorlOps *ops
    ctypedef struct ComplexScalarVorlOps:
        Py_complex (*eval)(ComplexScalarVorlObject *self, Py_complex x)
    ctypedef struct CyComplexScalarVorlObject:
        ComplexScalarVorlObject base
        ComplexScalarFn f
    ctypedef struct PyComplexScalarVorlObject:
        ComplexScalarVorlObject base
        PyObject *f
    ctypedef struct CyComplexScalarVorlOps:
        ComplexScalarVorlOps base
        object (*from_f)(ComplexScalarFn f)  # new reference, or raises
        Py_complex (*eval_skip)(ComplexScalarVorlObject *self, Py_complex x, int skip_dispatch)
    ctypedef struct PyComplexScalarVorlOps:
        ComplexScalarVorlOps base
        object (*from_f)(object f)  # new reference, or raises
        Py_complex (*eval_skip)(ComplexScalarVorlObject *self, Py_complex x, int skip_dispatch)

    ctypedef ComplexPair (*ComplexBiScalarFn)(Py_complex a, Py_complex b)
    ctypedef struct ComplexBiScalarVorlOps
    ctypedef struct ComplexBiScalarVorlObject:
        TrackedVorlObject base
        const ComplexBiScalarVorlOps *ops
    ctypedef struct ComplexBiScalarVorlOps:
        ComplexPair (*eval)(ComplexBiScalarVorlObject *self, Py_complex a, Py_complex b)
    ctypedef struct CyComplexBiScalarVorlObject:
        ComplexBiScalarVorlObject base
        ComplexBiScalarFn f
    ctypedef struct PyComplexBiScalarVorlObject:
        ComplexBiScalarVorlObject base
        PyObject *f
    ctypedef struct CyComplexBiScalarVorlOps:
        ComplexBiScalarVorlOps base
        object (*from_f)(ComplexBiScalarFn f)  # new reference, or raises
        ComplexPair (*eval_skip)(ComplexBiScalarVorlObject *self, Py_complex a, Py_complex b, int skip_dispatch)
    ctypedef struct PyComplexBiScalarVorlOps:
        ComplexBiScalarVorlOps base
        object (*from_f)(object f)  # new reference, or raises
        ComplexPair (*eval_skip)(ComplexBiScalarVorlObject *self, Py_complex a, Py_complex b, int skip_dispatch)

    ctypedef SliceView (*DoubleVectorFn)(SliceView x)
    ctypedef struct DoubleVectorVorlOps
    ctypedef struct DoubleVectorVorlObject:
        TrackedVorlObject base
        const DoubleVectorVorlOps *ops
    ctypedef struct DoubleVectorVorlOps:
        SliceView (*eval)(DoubleVectorVorlObject *self, SliceView x)
    ctypedef struct CyDoubleVectorVorlObject:
        DoubleVectorVorlObject base
        DoubleVectorFn f
    ctypedef struct PyDoubleVectorVorlObject:
        DoubleVectorVorlObject base
        PyObject *f
    ctypedef struct CyDoubleVectorVorlOps:
        DoubleVectorVorlOps base
        object (*from_f)(DoubleVectorFn f)  # new reference, or raises
        SliceView (*eval_skip)(DoubleVectorVorlObject *self, SliceView x, int skip_dispatch)
    ctypedef struct PyDoubleVectorVorlOps:
        DoubleVectorVorlOps base
        object (*from_f)(object f)  # new reference, or raises
        SliceView (*eval_skip)(DoubleVectorVorlObject *self, SliceView x, int skip_dispatch)

    ctypedef SliceView (*ComplexVectorFn)(SliceView x)
    ctypedef struct ComplexVectorVorlOps
    ctypedef struct ComplexVectorVorlObject:
        TrackedVorlObject base
        const ComplexVectorVorlOps *ops
    ctypedef struct ComplexVectorVorlOps:
        SliceView (*eval)(ComplexVectorVorlObject *self, SliceView x)
    ctypedef struct CyComplexVectorVorlObject:
        ComplexVectorVorlObject base
        ComplexVectorFn f
    ctypedef struct PyComplexVectorVorlObject:
        ComplexVectorVorlObject base
        PyObject *f
    ctypedef struct CyComplexVectorVorlOps:
        ComplexVectorVorlOps base
        object (*from_f)(ComplexVectorFn f)  # new reference, or raises
        SliceView (*eval_skip)(ComplexVectorVorlObject *self, SliceView x, int skip_dispatch)
    ctypedef struct PyComplexVectorVorlOps:
        ComplexVectorVorlOps base
        object (*from_f)(object f)  # new reference, or raises
        SliceView (*eval_skip)(ComplexVectorVorlObject *self, SliceView x, int skip_dispatch)

    ctypedef PyObject *(*NdArrayFn)(PyObject *x)
    ctypedef struct NdArrayVorlOps
    ctypedef struct NdArrayVorlObject:
        TrackedVorlObject base
        const NdArrayVorlOps *ops
    ctypedef struct NdArrayVorlOps:
        PyObject * (*eval)(NdArrayVorlObject *self, PyObject *x)
    ctypedef struct CyNdArrayVorlObject:
        NdArrayVorlObject base
        NdArrayFn f
    ctypedef struct PyNdArrayVorlObject:
        NdArrayVorlObject base
        PyObject *f
    ctypedef struct CyNdArrayVorlOps:
        NdArrayVorlOps base
        object (*from_f)(NdArrayFn f)  # new reference, or raises
        PyObject * (*eval_skip)(NdArrayVorlObject *self, PyObject *x, int skip_dispatch)
    ctypedef struct PyNdArrayVorlOps:
        NdArrayVorlOps base
        object (*from_f)(object f)  # new reference, or raises
        PyObject * (*eval_skip)(NdArrayVorlObject *self, PyObject *x, int skip_dispatch)


cdef inline int check_slot() except -1:
    """0, or -1 passing on the exception that a scalar or pair slot left
    pending (their results carry no failure value)."""
    return -1 if PyErr_Occurred() != NULL else 0
