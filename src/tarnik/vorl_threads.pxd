# Cython declarations of tarnik/vorl_threads.h: tarnik.vorl wrappers
# evaluated from threads that do not hold the GIL.  Call
# import_tarnik_vorl_threads() once (at module import), vorl_share(w) once per
# wrapper before the workers start, then, inside `with nogil:` or on any
# thread:
#
#     if vorl_eval_double_scalar(<DoubleScalarVorlObject *>w, x, &y, &error) < 0: ...
#     if vorl_eval_double_scalar_n(<DoubleScalarVorlObject *>w, n, xs, ys, &error) != n: ...
#
# and, back with the GIL, tarnik_restore_error(error) to raise a handed-over
# exception.  Exact Cy wrappers of the scalar families run without the GIL;
# every other wrapper takes it for each evaluation (or batch).
from cpython.complex cimport Py_complex
from cpython.object cimport PyObject
from libc.stdint cimport int64_t

from tarnik.slice_view cimport SliceView
from tarnik.vorl cimport (ComplexBiScalarVorlObject, ComplexPair, ComplexScalarVorlObject,
                          ComplexVectorVorlObject, DoubleBiScalarVorlObject, DoublePair,
                          DoubleScalarVorlObject, DoubleVectorVorlObject, NdArrayVorlObject)

cdef extern from "tarnik/vorl_threads.h":
    int import_tarnik_vorl_threads() except -1
    int vorl_share(object wrapper) except -1
    void tarnik_restore_error(PyObject *error)

    int vorl_eval_double_scalar(DoubleScalarVorlObject *self, double x, double *result,
                                PyObject **error) nogil
    int vorl_eval_double_biscalar(DoubleBiScalarVorlObject *self, double a, double b, DoublePair *result,
                                  PyObject **error) nogil
    int vorl_eval_complex_scalar(ComplexScalarVorlObject *self, Py_complex x, Py_complex *result,
                                 PyObject **error) nogil
    int vorl_eval_complex_biscalar(ComplexBiScalarVorlObject *self, Py_complex a, Py_complex b,
                                   ComplexPair *result, PyObject **error) nogil
    int vorl_eval_double_vector(DoubleVectorVorlObject *self, SliceView x, SliceView *result,
                                PyObject **error) nogil
    int vorl_eval_complex_vector(ComplexVectorVorlObject *self, SliceView x, SliceView *result,
                                 PyObject **error) nogil
    int vorl_eval_ndarray(NdArrayVorlObject *self, PyObject *x, PyObject **result, PyObject **error) nogil

    int64_t vorl_eval_double_scalar_n(DoubleScalarVorlObject *self, int64_t n, const double *x,
                                      double *result, PyObject **error) nogil
    int64_t vorl_eval_double_biscalar_n(DoubleBiScalarVorlObject *self, int64_t n, const double *a,
                                        const double *b, DoublePair *result, PyObject **error) nogil
    int64_t vorl_eval_complex_scalar_n(ComplexScalarVorlObject *self, int64_t n, const Py_complex *x,
                                       Py_complex *result, PyObject **error) nogil
    int64_t vorl_eval_complex_biscalar_n(ComplexBiScalarVorlObject *self, int64_t n, const Py_complex *a,
                                         const Py_complex *b, ComplexPair *result, PyObject **error) nogil
