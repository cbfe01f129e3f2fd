// The scalar and bi-scalar families: double -> double (DoubleScalar),
// complex -> complex (ComplexScalar), (a, b) -> DoublePair (DoubleBiScalar)
// and (a, b) -> ComplexPair (ComplexBiScalar).
//
// Their values convert alike, double or complex: exact floats and complex
// numbers are read directly, anything else goes through the number protocol
// (so a complex argument or result may be a float or an int, imaginary part
// 0), and a callable or override receives Python floats or complex numbers.
// Bi-scalar results are 2-tuples whose items convert in order (a bad first
// item stops before the second is looked at), and their Python `eval` binds
// a and b like __call__, keywords included.  No result carries a failure
// value: failure shows in the error indicator only.
#include "family.hpp"

namespace tarnik::vorl {
namespace {

int from_python(PyObject *object, double &out) noexcept { return double_from_python(object, out); }
int from_python(PyObject *object, Py_complex &out) noexcept { return complex_from_python(object, out); }
PyObject *to_python(double x) noexcept { return PyFloat_FromDouble(x); }
PyObject *to_python(Py_complex x) noexcept { return PyComplex_FromCComplex(x); }

// Arguments of type T, one by one, and a result R.
template <class T, class R>
struct Values {
    using Arg = T;
    using Result = R;
    static constexpr bool result_signals_failure = false;

    static int arg_from_python(PyObject *object, T &out) noexcept { return from_python(object, out); }
    static void arg_release(T &) noexcept {}
    static PyObject *arg_to_python(T x) noexcept { return to_python(x); }
    static bool failed(const R &) noexcept { return PyErr_Occurred() != nullptr; }
    static R failure() noexcept { return R{}; }  // zeros
};

// One argument x, a result of the same type.
template <class T>
struct OneValue : Values<T, T> {
    using Params = vorl::Params<T>;
    static constexpr const char *params[] = {"x"};
    static constexpr bool eval_binds_keywords = false;

    static int result_from_python(PyObject *object, T &out) noexcept { return from_python(object, out); }
    static int override_result(PyObject *object, T &out) noexcept { return from_python(object, out); }
    static PyObject *result_to_python(T &result) noexcept { return to_python(result); }
};

// Two arguments a and b, a pair of results (DoublePair, ComplexPair).
template <class T, class Pair>
struct TwoValues : Values<T, Pair> {
    using Params = vorl::Params<T, T>;
    static constexpr const char *params[] = {"a", "b"};
    static constexpr bool eval_binds_keywords = true;

    static int result_from_python(PyObject *object, Pair &out) noexcept
    {
        int (*convert)(PyObject *, T &) noexcept = &from_python;
        return pair_from_python(object, out.first, out.second, convert);
    }
    static int override_result(PyObject *object, Pair &out) noexcept { return result_from_python(object, out); }
    static PyObject *result_to_python(Pair &result) noexcept
    {
        return tuple_of_two(Ref::steal(to_python(result.first)), Ref::steal(to_python(result.second)));
    }
};

struct DoubleScalarTraits : OneValue<double> {
    TARNIK_VORL_FAMILY_TYPES(DoubleScalar);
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
};

struct ComplexScalarTraits : OneValue<Py_complex> {
    TARNIK_VORL_FAMILY_TYPES(ComplexScalar);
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
};

struct DoubleBiScalarTraits : TwoValues<double, DoublePair> {
    TARNIK_VORL_FAMILY_TYPES(DoubleBiScalar);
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
};

struct ComplexBiScalarTraits : TwoValues<Py_complex, ComplexPair> {
    TARNIK_VORL_FAMILY_TYPES(ComplexBiScalar);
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
};

}  // namespace

extern const FamilyRows double_scalar_family = Family<DoubleScalarTraits>::rows();
extern const FamilyRows double_biscalar_family = Family<DoubleBiScalarTraits>::rows();
extern const FamilyRows complex_scalar_family = Family<ComplexScalarTraits>::rows();
extern const FamilyRows complex_biscalar_family = Family<ComplexBiScalarTraits>::rows();

}  // namespace tarnik::vorl
