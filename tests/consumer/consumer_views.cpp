// Views of Python objects for the consumer's topics, and the tests' door into
// the view runtime.
#include "consumer.h"
#include "views.hpp"

namespace {

const tarnik::ElementType &element_of(char kind) noexcept
{
    switch (kind) {
    case 'z': return tarnik::element_double_complex;
    case 'i': return tarnik::element_int;
    case 'I': return tarnik::element_unsigned_long;
    default: return tarnik::element_double;
    }
}

}  // namespace

extern "C" SliceView consumer_view_from_object(PyObject *object, char kind)
{
    return tarnik::view_from_object(object, element_of(kind));
}

extern "C" PyObject *consumer_view_to_object(SliceView view, char kind)
{
    return tarnik::view_to_object(view, element_of(kind));
}

extern "C" SliceView consumer_new_result_array(int64_t n, char kind)
{
    return tarnik::new_result_array(n, element_of(kind));
}

extern "C" int consumer_views_setup(PyObject *module)
{
    (void)module;
    return 0;
}
