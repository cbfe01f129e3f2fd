// Placeholder until the view runtime lands.
#include "views.hpp"

namespace tarnik {

// Equality looks at size, kind and signedness only. The two strings of an ElementType take no
// part, so two types spelled differently but stored alike compare equal.
bool operator==(const ElementType &a, const ElementType &b) noexcept
{
    return a.size == b.size && a.kind == b.kind && a.is_signed == b.is_signed;
}

const ElementType element_double{"double", 8, ElementKind::real, true, "d"};
const ElementType element_double_complex{"double complex", 16, ElementKind::complex, true, "Zd"};
const ElementType element_int{"int", 4, ElementKind::signed_integer, true, "i"};
// The size is a literal 4 with format "I", not sizeof(unsigned long), which is 8 on most 64-bit
// Unix platforms.
const ElementType element_unsigned_long{"unsigned long", 4, ElementKind::unsigned_integer, false, "I"};

SliceView view_from_object(PyObject *, const ElementType &) noexcept
{
    PyErr_SetString(PyExc_NotImplementedError, "views");
    return slice_view_empty();
}
SliceView new_result_array(int64_t, const ElementType &) noexcept
{
    // Setting an exception needs the GIL. PyGILState_Ensure works whether or not the calling
    // thread already holds it, while the other two view functions here rely on their caller
    // holding it.
    PyGILState_STATE gil = PyGILState_Ensure();
    PyErr_SetString(PyExc_NotImplementedError, "views");
    PyGILState_Release(gil);
    return slice_view_empty();
}
PyObject *view_to_object(SliceView, const ElementType &) noexcept
{
    PyErr_SetString(PyExc_NotImplementedError, "views");
    return nullptr;
}
int view_runtime_ready(PyObject *) noexcept { return 0; }
int view_runtime_finish(PyObject *) noexcept { return 0; }

}  // namespace tarnik
