// The double bi-scalar family: (a, b) -> DoublePair.
//
// Python results become pairs through the 2-tuple conversion (items in
// order; a bad first item stops before the second is looked at).  Python
// `eval` binds a and b like __call__, keywords included.
#include "family.hpp"

namespace tarnik::vorl {
namespace {

// Supplies the conversions that let the shared Family template wrap functions from two doubles to
// a pair of doubles. Python arguments become doubles before the wrapped function runs, and its
// pair becomes a tuple of two floats once failed() finds no exception. For a Python callable or
// override the direction reverses: the doubles are boxed for the call and the returned tuple is
// unpacked.
struct DoubleBiScalarTraits {
    using Base = DoubleBiScalarVorlObject;
    using Cy = CyDoubleBiScalarVorlObject;
    using Py = PyDoubleBiScalarVorlObject;
    using BaseOps = DoubleBiScalarVorlOps;
    using CyOps = CyDoubleBiScalarVorlOps;
    using PyOps = PyDoubleBiScalarVorlOps;
    using Fn = DoubleBiScalarFn;
    using Arg = double;
    using Result = DoublePair;
    using Params = vorl::Params<double, double>;

    static constexpr FamilyNames names = TARNIK_VORL_FAMILY_NAMES(DoubleBiScalar);
    // Order is position, and the length must match Params: bind_arguments reads one name per slot,
    // so a call with (1.0, b=2.0) fills slot 0 from the positional argument and looks up "b" for
    // slot 1.
    static constexpr const char *params[] = {"a", "b"};
    static constexpr bool eval_binds_keywords = true;
    static constexpr bool result_signals_failure = false;
    static constexpr const char *cy_eval_doc = TARNIK_EVAL_DOC(
        "eval($self, /, a, b)",
        "Evaluate the wrapped native function at (a, b) and return its pair as\n"
        "a tuple of two floats.\n\n"
        "a and b, positional or by keyword, are read as floats.");
    static constexpr const char *py_eval_doc = TARNIK_EVAL_DOC(
        "eval($self, /, a, b)",
        "Call the wrapped callable f with a and b as floats and return its pair\n"
        "as a tuple of two floats.\n\n"
        "a and b, positional or by keyword, are read as floats.  f must return\n"
        "a tuple (or tuple subclass) of exactly two numbers.");

    static int arg_from_python(PyObject *object, double &out) noexcept { return double_from_python(object, out); }
    static void arg_release(double &) noexcept {}
    static PyObject *arg_to_python(double x) noexcept { return PyFloat_FromDouble(x); }
    static int result_from_python(PyObject *object, DoublePair &out) noexcept
    {
        return pair_from_python(object, out.first, out.second, &double_from_python);
    }
    static int override_result(PyObject *object, DoublePair &out) noexcept
    {
        // call_python comes here for the result of a subclass's eval; delegating holds an override
        // to the same 2-tuple rule as the wrapped callable.
        return result_from_python(object, out);
    }
    static PyObject *result_to_python(DoublePair &result) noexcept
    {
        return tuple_of_two(Ref::steal(PyFloat_FromDouble(result.first)),
                            Ref::steal(PyFloat_FromDouble(result.second)));
    }
    static bool failed(const DoublePair &) noexcept { return PyErr_Occurred() != nullptr; }
    // Also the starting value of out in py_native and eval_checked, before a result has been
    // converted.
    static DoublePair failure() noexcept { return DoublePair{0.0, 0.0}; }
};

}  // namespace

extern const FamilyRows double_biscalar_family = Family<DoubleBiScalarTraits>::rows();

}  // namespace tarnik::vorl
