// The complex scalar family: complex -> complex.
//
// Arguments and results go through the complex conversion, so a callable
// may return a float or an int (imaginary part 0).
#include "family.hpp"

namespace tarnik::vorl {
namespace {

// Adapts one-argument complex functions to the shared Family template, with a single conversion
// serving the argument, the callable's result and an override's result alike. Python's eval and
// __call__ convert x, run the wrapped function, check failed(), then box the number. No state is
// kept between calls.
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
    // With false, eval becomes a METH_O method that takes exactly one positional argument, so
    // eval(x=1j) raises TypeError; calling the wrapper still accepts x=1j, since __call__ binds
    // through params.
    static constexpr bool eval_binds_keywords = false;
    static constexpr bool result_signals_failure = false;
    static constexpr const char *cy_eval_doc = TARNIK_EVAL_DOC(
        "eval($self, x, /)",
        "Evaluate the wrapped native function at x and return the result as a\n"
        "complex.\n\n"
        "x is read as a complex number: a complex, an object with __complex__,\n"
        "or a real number (imaginary part 0).");
    static constexpr const char *py_eval_doc = TARNIK_EVAL_DOC(
        "eval($self, x, /)",
        "Call the wrapped callable f with x as a complex and return f's result\n"
        "as a complex.\n\n"
        "x and f's result are read as complex numbers: a complex, an object\n"
        "with __complex__, or a real number (imaginary part 0).");

    static int arg_from_python(PyObject *object, Py_complex &out) noexcept { return complex_from_python(object, out); }
    // ArgHolder's destructor calls this for each argument it converted; a Py_complex is two plain
    // doubles that own nothing, so there is nothing to free.
    static void arg_release(Py_complex &) noexcept {}
    static PyObject *arg_to_python(Py_complex x) noexcept { return PyComplex_FromCComplex(x); }
    static int result_from_python(PyObject *object, Py_complex &out) noexcept { return complex_from_python(object, out); }
    static int override_result(PyObject *object, Py_complex &out) noexcept { return complex_from_python(object, out); }
    static PyObject *result_to_python(Py_complex &result) noexcept { return PyComplex_FromCComplex(result); }
    static bool failed(const Py_complex &) noexcept { return PyErr_Occurred() != nullptr; }
    // Equal to a genuine result of 0j, so it means failure only together with a pending exception.
    static Py_complex failure() noexcept { return Py_complex{0.0, 0.0}; }
};

}  // namespace

extern const FamilyRows complex_scalar_family = Family<ComplexScalarTraits>::rows();

}  // namespace tarnik::vorl
