// The double-scalar family: double -> double.
#include "family.hpp"

namespace tarnik::vorl {
namespace {

// Plugs plain double functions into the shared Family template by converting x and the result
// between Python numbers and double. Native callers pass doubles straight through the table slots;
// Python callers go through these conversions on the way in and out. Errors are reported by the
// pending exception alone.
struct DoubleScalarTraits {
    using Base = DoubleScalarVorlObject;
    using Cy = CyDoubleScalarVorlObject;
    using Py = PyDoubleScalarVorlObject;
    using BaseOps = DoubleScalarVorlOps;
    using CyOps = CyDoubleScalarVorlOps;
    using PyOps = PyDoubleScalarVorlOps;
    using Fn = DoubleScalarFn;
    using Arg = double;
    using Result = double;
    using Params = vorl::Params<double>;

    static constexpr FamilyNames names = TARNIK_VORL_FAMILY_NAMES(DoubleScalar);
    static constexpr const char *params[] = {"x"};
    static constexpr bool eval_binds_keywords = false;
    // Lets cy_native return f(x) directly, without inspecting it; the Python entry points test
    // failed() afterwards.
    static constexpr bool result_signals_failure = false;
    static constexpr const char *cy_eval_doc = TARNIK_EVAL_DOC(
        "eval($self, x, /)",
        "Evaluate the wrapped native function at x and return the result as a\n"
        "float.\n\n"
        "x is read as a float: a float, an int, or an object with __float__ or\n"
        "__index__.");
    static constexpr const char *py_eval_doc = TARNIK_EVAL_DOC(
        "eval($self, x, /)",
        "Call the wrapped callable f with x as a float and return f's result as\n"
        "a float.\n\n"
        "x is read as a float: a float, an int, or an object with __float__ or\n"
        "__index__; so is f's result.");

    static int arg_from_python(PyObject *object, double &out) noexcept { return double_from_python(object, out); }
    static void arg_release(double &) noexcept {}
    static PyObject *arg_to_python(double x) noexcept { return PyFloat_FromDouble(x); }
    static int result_from_python(PyObject *object, double &out) noexcept { return double_from_python(object, out); }
    static int override_result(PyObject *object, double &out) noexcept { return double_from_python(object, out); }
    static PyObject *result_to_python(double &result) noexcept { return PyFloat_FromDouble(result); }
    // Results such as 0.0, -1.0 and NaN are legitimate, so the argument is ignored. An exception
    // already pending before the call would make a good result count as failed.
    static bool failed(double) noexcept { return PyErr_Occurred() != nullptr; }
    static double failure() noexcept { return 0.0; }
};

using DoubleScalar = Family<DoubleScalarTraits>;

}  // namespace

// rows() records only addresses, which lets it be constexpr; the three type objects stay
// zero-filled until the prepare function in the table has run.
extern const FamilyRows double_scalar_family = DoubleScalar::rows();

}  // namespace tarnik::vorl
