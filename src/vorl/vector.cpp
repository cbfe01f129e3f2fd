// The vector families: a 1-D strided view in, a view out, for 'double'
// (DoubleVector*) and 'double complex' (ComplexVector*) elements.
//
// View ownership on every road: the argument view a Python call makes is
// lent to slot 0 and released after the result; a result view carries one
// acquisition, which __call__ and eval hand to Python as a view object (that
// object keeps the memory alive by itself) and then release.  The native
// bodies return views with their acquisition to the caller.
#include "family.hpp"
#include "views.hpp"

namespace tarnik::vorl {
namespace {

template <const ElementType &element>
struct VectorConversions {
    using Arg = SliceView;
    using Result = SliceView;
    using Params = vorl::Params<SliceView>;

    static constexpr const char *params[] = {"x"};
    static constexpr bool eval_binds_keywords = false;
    static constexpr bool result_signals_failure = true;

    static int arg_from_python(PyObject *object, SliceView &out) noexcept
    {
        out = view_from_object(object, element);
        return out.owner ? 0 : -1;
    }

    static void arg_release(SliceView &view) noexcept { view_release_holding_gil(&view); }

    // The argument handed to a callable or override; the empty view is no
    // argument at all.
    static PyObject *arg_to_python(const SliceView &view) noexcept
    {
        if (view.owner == nullptr) {
            PyErr_Format(PyExc_UnboundLocalError, "local variable '%s' referenced before assignment", "x");
            return nullptr;
        }
        return view_to_object(view, element);
    }

    static int result_from_python(PyObject *object, SliceView &out) noexcept
    {
        out = view_from_object(object, element);
        return out.owner ? 0 : -1;
    }

    static int override_result(PyObject *object, SliceView &out) noexcept
    {
        return result_from_python(object, out);
    }

    static PyObject *result_to_python(SliceView &result) noexcept
    {
        return view_hand_back(&result, element);  // the object takes over the acquisition
    }

    static bool failed(const SliceView &view) noexcept { return view.owner == nullptr; }
    static SliceView failure() noexcept { return slice_view_empty(); }

    // A native function that fails must say why; one that does not broke its
    // contract, and the caller gets an error instead of a silent empty view.
    static void native_result(const SliceView &, const char *qualname) noexcept
    {
        if (!PyErr_Occurred())
            PyErr_Format(PyExc_SystemError,
                         "%s: native function returned no view without setting an error", qualname);
    }
};

struct DoubleVectorTraits : VectorConversions<element_double> {
    TARNIK_VORL_FAMILY_TYPES(DoubleVector);
    static constexpr const char *cy_eval_doc = TARNIK_EVAL_DOC(
        "eval($self, x, /)",
        "Evaluate the wrapped native function on x and return a view object\n"
        "over the result's memory, or None.\n\n"
        "x is None or a writable one-dimensional float64 buffer (a numpy array,\n"
        "any stride); the view object's items are Python floats.");
    static constexpr const char *py_eval_doc = TARNIK_EVAL_DOC(
        "eval($self, x, /)",
        "Call the wrapped callable f with a view object over x (or None) and\n"
        "return a view object over the memory of f's result, or None.\n\n"
        "x and f's result are None or writable one-dimensional float64 buffers\n"
        "(numpy arrays, any stride); the view objects' items are Python floats.");
};

struct ComplexVectorTraits : VectorConversions<element_double_complex> {
    TARNIK_VORL_FAMILY_TYPES(ComplexVector);
    static constexpr const char *cy_eval_doc = TARNIK_EVAL_DOC(
        "eval($self, x, /)",
        "Evaluate the wrapped native function on x and return a view object\n"
        "over the result's memory, or None.\n\n"
        "x is None or a writable one-dimensional complex128 buffer (a numpy\n"
        "array, any stride); the view object's items are Python complex numbers.");
    static constexpr const char *py_eval_doc = TARNIK_EVAL_DOC(
        "eval($self, x, /)",
        "Call the wrapped callable f with a view object over x (or None) and\n"
        "return a view object over the memory of f's result, or None.\n\n"
        "x and f's result are None or writable one-dimensional complex128\n"
        "buffers (numpy arrays, any stride); the view objects' items are Python\n"
        "complex numbers.");
};

}  // namespace

extern const FamilyRows double_vector_family = Family<DoubleVectorTraits>::rows();
extern const FamilyRows complex_vector_family = Family<ComplexVectorTraits>::rows();

}  // namespace tarnik::vorl
