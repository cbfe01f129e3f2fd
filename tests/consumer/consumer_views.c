/* tarnik_consumer: views for the other topics, from the view runtime of
 * tarnik/views.h, bound at import as a third-party module binds it (this
 * file's own binding; consumer_native.c keeps a shared one of its own). */
#include "consumer.h"
#include "tarnik/views.h"

static TarnikElementType element_of(char kind)
{
    switch (kind) {
    case 'z': return TARNIK_DOUBLE_COMPLEX;
    case 'i': return TARNIK_INT;
    case 'I': return TARNIK_UNSIGNED_LONG;
    default: return TARNIK_DOUBLE;
    }
}

SliceView consumer_view_from_object(PyObject *object, char kind)
{
    return view_from_object(object, element_of(kind));
}

PyObject *consumer_view_to_object(SliceView view, char kind)
{
    return view_to_object(view, element_of(kind));
}

SliceView consumer_new_result_array(int64_t n, char kind)
{
    return new_result_array(n, element_of(kind));
}

int consumer_views_setup(PyObject *module)
{
    (void)module;
    return import_tarnik_views();
}
