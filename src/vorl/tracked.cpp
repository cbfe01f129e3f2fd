// TrackedVorl: the counting base of every wrapper, and its n_f_calls.
//
// n_f_calls is an unsigned 32-bit counter that wraps to 0 after 4294967295.
// Python may read and assign it; assignment follows the interpreter's rules
// for an unsigned 32-bit field, and deletion is refused.  Reads and
// assignments are indivisible, since threads without the GIL may be counting
// a shared wrapper at the same time (vorl_sharing.hpp).
#include "vorl.hpp"
#include "vorl_sharing.hpp"

namespace tarnik::vorl {
namespace {

PyObject *tracked_new(PyTypeObject *type, PyObject *, PyObject *) noexcept
{
    auto *object = reinterpret_cast<TrackedVorlObject *>(type->tp_alloc(type, 0));
    if (object != nullptr)
        object->n_f_calls = 0;
    return reinterpret_cast<PyObject *>(object);
}

PyObject *get_n_f_calls(PyObject *self, void *) noexcept
{
    PyObject *value =
        PyLong_FromUnsignedLong(sharing::load_count(reinterpret_cast<TrackedVorlObject *>(self)));
    if (value == nullptr)
        TARNIK_TRACEBACK("tarnik.vorl.TrackedVorl.n_f_calls.__get__");
    return value;
}

// An int (or int subclass) as an unsigned 32-bit value.
int unsigned_from_int(PyObject *value, uint32_t &out) noexcept
{
    if (compat::long_sign(value) < 0) {
        PyErr_SetString(PyExc_OverflowError, "can't convert negative value to unsigned long");
        return -1;
    }
    unsigned long long wide = PyLong_AsUnsignedLongLong(value);
    if (wide == static_cast<unsigned long long>(-1) && PyErr_Occurred())
        return -1;
    if (wide > 0xFFFFFFFFull) {
        PyErr_SetString(PyExc_OverflowError, "value too large to convert to unsigned int");
        return -1;
    }
    out = static_cast<uint32_t>(wide);
    return 0;
}

// Any other object goes through its type's __int__ first.
int unsigned_from_object(PyObject *value, uint32_t &out) noexcept
{
    if (PyLong_Check(value))
        return unsigned_from_int(value, out);
    PyNumberMethods *number = Py_TYPE(value)->tp_as_number;
    if (number == nullptr || number->nb_int == nullptr) {
        PyErr_SetString(PyExc_TypeError, "an integer is required");
        return -1;
    }
    Ref converted = Ref::steal(number->nb_int(value));
    if (!converted)
        return -1;
    if (!PyLong_CheckExact(converted.get())) {
        if (!PyLong_Check(converted.get())) {
            PyErr_Format(PyExc_TypeError, "__%.4s__ returned non-%.4s (type %.200s)", "int", "int",
                         Py_TYPE(converted.get())->tp_name);
            return -1;
        }
        if (PyErr_WarnFormat(PyExc_DeprecationWarning, 1,
                             "__int__ returned non-int (type %.200s).  The ability to return an "
                             "instance of a strict subclass of int is deprecated, and may be "
                             "removed in a future version of Python.",
                             Py_TYPE(converted.get())->tp_name) < 0)
            return -1;
    }
    return unsigned_from_int(converted.get(), out);
}

int set_n_f_calls(PyObject *self, PyObject *value, void *) noexcept
{
    if (value == nullptr) {
        PyErr_SetString(PyExc_NotImplementedError, "__del__");
    } else {
        uint32_t count;
        if (unsigned_from_object(value, count) == 0) {
            sharing::store_count(reinterpret_cast<TrackedVorlObject *>(self), count);
            return 0;
        }
    }
    TARNIK_TRACEBACK("tarnik.vorl.TrackedVorl.n_f_calls.__set__");
    return -1;
}

PyGetSetDef tracked_getset[] = {
    {"n_f_calls", &get_n_f_calls, &set_n_f_calls,
     "Number of evaluations of the wrapped function so far, modulo 2**32.\n\n"
     "Every evaluation adds 1 before the function runs, so failed ones count;\n"
     "one answered by an override of eval in a Python subclass does not.\n"
     "Assign an int from 0 to 4294967295 (or an object with __int__) to reset\n"
     "it; deleting it raises NotImplementedError.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

void prepare_tracked() noexcept
{
    tracked_type = static_type("tarnik.vorl.TrackedVorl", sizeof(TrackedVorlObject),
                               Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, &PyBaseObject_Type);
    tracked_type.tp_doc = "abstract class";
    tracked_type.tp_new = &tracked_new;
    tracked_type.tp_getset = tracked_getset;
}

}  // namespace

PyTypeObject tracked_type{};

extern const FamilyRows tracked_family{&prepare_tracked, {{&tracked_type, nullptr, false}}};

}  // namespace tarnik::vorl
