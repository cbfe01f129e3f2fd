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

    static void arg_release(SliceView &view) noexcept { view_release(&view); }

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
        PyObject *object = view_to_object(result, element);
        view_release(&result);
        return object;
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
};

struct ComplexVectorTraits : VectorConversions<element_double_complex> {
    TARNIK_VORL_FAMILY_TYPES(ComplexVector);
};

}  // namespace

extern const FamilyRows double_vector_family = Family<DoubleVectorTraits>::rows();
extern const FamilyRows complex_vector_family = Family<ComplexVectorTraits>::rows();

}  // namespace tarnik::vorl
