// The complex scalar family: complex -> complex.
//
// Arguments and results go through the complex conversion, so a callable
// may return a float or an int (imaginary part 0).
#include "family.hpp"

namespace tarnik::vorl {
namespace {

struct ComplexScalarTraits {
    using Base = ComplexScalarVorlObject;
    using Cy = CyComplexScalarVorlObject;
    using Py = PyComplexScalarVorlObject;
    using BaseOps = ComplexScalarVorlOps;
    using CyOps = CyComplexScalarVorlOps;
    using PyOps = PyComplexScalarVorlOps;
    using Fn = ComplexScalarFn;
    using Arg = Py_complex;
    using Result = Py_complex;
    using Params = vorl::Params<Py_complex>;

    static constexpr FamilyNames names = TARNIK_VORL_FAMILY_NAMES(ComplexScalar);
    static constexpr const char *params[] = {"x"};
    static constexpr bool eval_binds_keywords = false;
    static constexpr bool result_signals_failure = false;

    static int arg_from_python(PyObject *object, Py_complex &out) noexcept { return complex_from_python(object, out); }
    static void arg_release(Py_complex &) noexcept {}
    static PyObject *arg_to_python(Py_complex x) noexcept { return PyComplex_FromCComplex(x); }
    static int result_from_python(PyObject *object, Py_complex &out) noexcept { return complex_from_python(object, out); }
    static int override_result(PyObject *object, Py_complex &out) noexcept { return complex_from_python(object, out); }
    static PyObject *result_to_python(Py_complex &result) noexcept { return PyComplex_FromCComplex(result); }
    static bool failed(const Py_complex &) noexcept { return PyErr_Occurred() != nullptr; }
    static Py_complex failure() noexcept { return Py_complex{0.0, 0.0}; }
};

}  // namespace

extern const FamilyRows complex_scalar_family = Family<ComplexScalarTraits>::rows();

}  // namespace tarnik::vorl
