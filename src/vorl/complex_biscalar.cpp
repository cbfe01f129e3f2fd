// The complex bi-scalar family: (a, b) -> ComplexPair.
//
// The complex counterpart of the double bi-scalar family: the same 2-tuple
// conversion of Python results, with the complex conversion for each item.
#include "family.hpp"

namespace tarnik::vorl {
namespace {

// Teaches the shared Family template how a function of two complex numbers that returns a pair
// meets Python. A call binds a and b, converts them to Py_complex, runs the native function or
// Python callable, tests failed(), and only then builds the result tuple. The methods hold no
// state, so an error travels as the pending Python exception while failure() merely fills the
// return value.
struct ComplexBiScalarTraits {
    using Base = ComplexBiScalarVorlObject;
    using Cy = CyComplexBiScalarVorlObject;
    using Py = PyComplexBiScalarVorlObject;
    using BaseOps = ComplexBiScalarVorlOps;
    using CyOps = CyComplexBiScalarVorlOps;
    using PyOps = PyComplexBiScalarVorlOps;
    using Fn = ComplexBiScalarFn;
    using Arg = Py_complex;
    using Result = ComplexPair;
    using Params = vorl::Params<Py_complex, Py_complex>;

    static constexpr FamilyNames names = TARNIK_VORL_FAMILY_NAMES(ComplexBiScalar);
    static constexpr const char *params[] = {"a", "b"};
    // Makes methods() install eval as a fastcall with keywords, so eval(b=2, a=1) binds a=1 and
    // b=2; own_eval() picks its function by the same flag, which keeps the override check in step.
    static constexpr bool eval_binds_keywords = true;
    static constexpr bool result_signals_failure = false;
    static constexpr const char *cy_eval_doc = TARNIK_EVAL_DOC(
        "eval($self, /, a, b)",
        "Evaluate the wrapped native function at (a, b) and return its pair as\n"
        "a tuple of two complex numbers.\n\n"
        "a and b, positional or by keyword, are read as complex numbers.");
    static constexpr const char *py_eval_doc = TARNIK_EVAL_DOC(
        "eval($self, /, a, b)",
        "Call the wrapped callable f with a and b as complex numbers and return\n"
        "its pair as a tuple of two complex numbers.\n\n"
        "a and b, positional or by keyword, are read as complex numbers.  f\n"
        "must return a tuple (or tuple subclass) of exactly two numbers.");

    static int arg_from_python(PyObject *object, Py_complex &out) noexcept { return complex_from_python(object, out); }
    static void arg_release(Py_complex &) noexcept {}
    static PyObject *arg_to_python(Py_complex x) noexcept { return PyComplex_FromCComplex(x); }
    static int result_from_python(PyObject *object, ComplexPair &out) noexcept
    {
        // A bad second item can leave out half written; py_native and try_override discard it and
        // hand back failure() instead.
        return pair_from_python(object, out.first, out.second, &complex_from_python);
    }
    static int override_result(PyObject *object, ComplexPair &out) noexcept
    {
        return result_from_python(object, out);
    }
    static PyObject *result_to_python(ComplexPair &result) noexcept
    {
        return tuple_of_two(Ref::steal(PyComplex_FromCComplex(result.first)),
                            Ref::steal(PyComplex_FromCComplex(result.second)));
    }
    // The pair (0j, 0j) is a legal result, so the value is ignored and the pending exception
    // decides.
    static bool failed(const ComplexPair &) noexcept { return PyErr_Occurred() != nullptr; }
    static ComplexPair failure() noexcept { return ComplexPair{{0.0, 0.0}, {0.0, 0.0}}; }
};

}  // namespace

extern const FamilyRows complex_biscalar_family = Family<ComplexBiScalarTraits>::rows();

}  // namespace tarnik::vorl
