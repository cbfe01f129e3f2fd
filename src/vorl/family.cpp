// Argument binding, the override check and pickling refusal: the parts of
// the family machinery that need no template.
#include "family.hpp"

#include <cstring>

namespace tarnik::vorl {

// ---- argument binding ---------------------------------------------------------

CallArgs vectorcall_args(PyObject *const *args, size_t nargsf, PyObject *kwnames) noexcept
{
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) == 0)
        kwnames = nullptr;
    return CallArgs{args, nargs, kwnames, nullptr};
}

CallArgs tuple_args(PyObject *args, PyObject *kwargs) noexcept
{
    if (kwargs != nullptr && PyDict_GET_SIZE(kwargs) == 0)
        kwargs = nullptr;
    return CallArgs{&PyTuple_GET_ITEM(args, 0), PyTuple_GET_SIZE(args), nullptr, kwargs};
}

namespace {

// Walks the keywords of a call in the order they were given.
class Keywords {
public:
    explicit Keywords(const CallArgs &call) noexcept : call_(call) {}

    bool next(PyObject *&key, PyObject *&value) noexcept
    {
        if (call_.kwnames != nullptr) {
            if (index_ >= PyTuple_GET_SIZE(call_.kwnames))
                return false;
            key = PyTuple_GET_ITEM(call_.kwnames, index_);
            value = call_.args[call_.nargs + index_];
            ++index_;
            return true;
        }
        return call_.kwargs != nullptr && PyDict_Next(call_.kwargs, &index_, &key, &value);
    }

private:
    const CallArgs &call_;
    Py_ssize_t index_ = 0;
};

bool name_equals(PyObject *key, const char *name) noexcept
{
    return PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, name) == 0;
}

PyObject *find_keyword(const CallArgs &call, const char *name) noexcept
{
    Keywords keywords(call);
    PyObject *key, *value;
    while (keywords.next(key, value))
        if (name_equals(key, name))
            return value;
    return nullptr;
}

void raise_count(const char *function, int count, Py_ssize_t given) noexcept
{
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                 function, "exactly", Py_ssize_t(count), count == 1 ? "" : "s", given);
}

}  // namespace

int bind_arguments(const char *function, const char *const names[], int count, const CallArgs &call,
                   PyObject *out[]) noexcept
{
    if (call.nargs > count) {
        raise_count(function, count, call.nargs);
        return -1;
    }
    for (Py_ssize_t i = 0; i < call.nargs; ++i)
        out[i] = call.args[i];
    if (call.kwnames == nullptr && call.kwargs == nullptr) {
        if (call.nargs < count) {
            raise_count(function, count, call.nargs);
            return -1;
        }
        return 0;
    }
    // Missing parameters are reported before any other keyword problem.
    for (int i = int(call.nargs); i < count; ++i) {
        out[i] = find_keyword(call, names[i]);
        if (out[i] == nullptr) {
            raise_count(function, count, i);
            return -1;
        }
    }
    Keywords keywords(call);
    PyObject *key, *value;
    while (keywords.next(key, value)) {
        if (!PyUnicode_Check(key)) {
            PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", function);
            return -1;
        }
        int index = -1;
        for (int i = 0; i < count && index < 0; ++i)
            if (name_equals(key, names[i]))
                index = i;
        if (index < 0) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function, key);
            return -1;
        }
        if (index < call.nargs) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'",
                         function, key);
            return -1;
        }
    }
    return 0;
}

int refuse_arguments(const char *function, PyObject *args, PyObject *kwargs) noexcept
{
    if (PyTuple_GET_SIZE(args) > 0) {
        raise_count(function, 0, PyTuple_GET_SIZE(args));
        return -1;
    }
    if (kwargs != nullptr && PyDict_GET_SIZE(kwargs) > 0) {
        Py_ssize_t position = 0;
        PyObject *key, *value;
        PyDict_Next(kwargs, &position, &key, &value);
        if (!PyUnicode_Check(key))
            PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", function);
        else
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function, key);
        return -1;
    }
    return 0;
}

// ---- conversions ------------------------------------------------------------------

int expect_pair(PyObject *object) noexcept
{
    if (PyTuple_Check(object) && PyTuple_GET_SIZE(object) == 2)
        return 0;
    PyErr_Format(PyExc_TypeError, "Expected %.16s of size %d, got %.200s", "a tuple", 2,
                 Py_TYPE(object)->tp_name);
    return -1;
}

void raise_no_function(const char *class_name) noexcept
{
    // Reached by objects that from_f did not fill (made by __new__, by a subclass's
    // __init__, or by from_f(NULL)), so the message says how wrappers are made.
    PyErr_Format(PyExc_ValueError,
                 "%s has no native function to call; make Cy wrappers with "
                 "tarnik.native.from_function() from Python, or with the class's from_f (slot 1 of "
                 "its __native_ops__ table) from native code, given a non-NULL function; __new__ "
                 "and a subclass's __init__ make empty ones",
                 class_name);
}

// ---- instances with a call entry -------------------------------------------------------

PyObject *allocate_with_call_entry(PyTypeObject *type, std::size_t size, std::size_t extra) noexcept
{
    if (PyType_IS_GC(type))
        return compat::gc_new_with_extra(type, size, extra);
    void *memory = PyObject_Malloc(size + extra);
    if (memory == nullptr)
        return PyErr_NoMemory();
    std::memset(memory, 0, size + extra);
    return PyObject_Init(static_cast<PyObject *>(memory), type);
}

void forgo_call_entry(PyTypeObject *type) noexcept
{
    type->tp_flags &= ~Py_TPFLAGS_HAVE_VECTORCALL;
}

namespace {

PyObject *get_class(PyObject *self, void *) noexcept
{
    return Py_NewRef(reinterpret_cast<PyObject *>(Py_TYPE(self)));
}

// object's own __class__ assignment, then the new class (a subclass that may
// never have made an instance through the allocator) forgoes the call entry.
int set_class(PyObject *self, PyObject *value, void *) noexcept
{
    static PyObject *object_class = nullptr;  // object's __class__ descriptor, for good
    if (object_class == nullptr) {
        // vars(object)["__class__"]: the type's dictionary itself is not to be
        // read directly (builtin types keep it per interpreter from 3.12 on).
        Ref namespace_ = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject *>(&PyBaseObject_Type),
                                                           "__dict__"));
        Ref descriptor = Ref::steal(namespace_ ? PyMapping_GetItemString(namespace_.get(), "__class__") : nullptr);
        if (!descriptor)
            return -1;
        if (Py_TYPE(descriptor.get())->tp_descr_set == nullptr) {
            PyErr_SetString(PyExc_SystemError, "object's __class__ cannot be assigned");
            return -1;
        }
        object_class = descriptor.release();
    }
    if (Py_TYPE(object_class)->tp_descr_set(object_class, self, value) < 0)
        return -1;
    forgo_call_entry(Py_TYPE(self));
    return 0;
}

}  // namespace

PyGetSetDef variant_getset[] = {
    {"__class__", &get_class, &set_class,
     "The object's class.  Assigning one (a Python subclass of the same layout) works as for any\n"
     "object.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- override check -------------------------------------------------------------------
//
// What decides whether `self` has an override is the type's whole MRO and the
// instance dictionary.  The type side is guarded by the type version tag,
// which the interpreter resets on any change anywhere in the MRO (a base's or
// mixin's attribute, reassigned __bases__), the instance side by the stamp
// of the instance dictionary, which is watched from the first time "no
// override" is cached for it.  Only "no override" is cached, and only under a
// valid tag that the lookup itself left unchanged.

namespace {

// The instance dictionary of `self`, borrowed; null when it has none.
PyObject *instance_dict(PyObject *self) noexcept
{
    Py_ssize_t offset = Py_TYPE(self)->tp_dictoffset;
    if (offset == 0)
        return nullptr;
    // A negative offset (managed dictionaries) goes through the interpreter,
    // which materialises the dictionary from inline values when needed, so
    // that later stores reach the dictionary (and its watcher).
    PyObject **slot = offset > 0 ? reinterpret_cast<PyObject **>(reinterpret_cast<char *>(self) + offset)
                                 : compat::managed_dict_slot(self);
    return slot ? *slot : nullptr;
}

}  // namespace

int find_override(PyObject *self, OverrideCache &cache, const void *own_eval,
                  PyObject **override) noexcept
{
    PyTypeObject *type = Py_TYPE(self);
    uint64_t guard = compat::type_version(type);  // 0: no valid tag, nothing is trusted
    if (guard != 0 && guard == cache.type_version && compat::dict_stamp(instance_dict(self)) == cache.dict)
        return 0;
    PyObject *attribute = type->tp_getattro ? type->tp_getattro(self, constants.str_eval)
                                            : PyObject_GetAttr(self, constants.str_eval);
    if (attribute == nullptr)
        return -1;
    if (PyCFunction_Check(attribute) &&
        reinterpret_cast<const void *>(PyCFunction_GET_FUNCTION(attribute)) == own_eval) {
        // A tag that was valid before the lookup and is the same after it
        // vouches for everything the lookup saw; tags are never reused.
        if (guard != 0 && compat::type_version(type) == guard) {
            cache.type_version = guard;
            cache.dict = compat::dict_watch(instance_dict(self));
        } else {
            cache = OverrideCache{};
        }
        Py_DECREF(attribute);
        return 0;
    }
    *override = attribute;
    return 1;
}

// ---- pickling refusal ---------------------------------------------------------------

namespace {

PyObject *refuse_reduce(PyObject *, PyObject *) noexcept { return refuse_pickling(); }
PyObject *refuse_setstate(PyObject *, PyObject *) noexcept { return refuse_pickling(); }

PyMethodDef reduce_def = {
    "__reduce__", &refuse_reduce, METH_NOARGS,
    "__reduce__($self, /)\n--\n\n"
    "Refuse pickling: always raises TypeError.\n\n"
    "A wrapper holds a native function pointer or a live Python callable,\n"
    "which a pickle cannot restore, so pickle.dumps and copy.copy of a\n"
    "wrapper fail."};
PyMethodDef setstate_def = {
    "__setstate__", &refuse_setstate, METH_O,
    "__setstate__($self, state, /)\n--\n\n"
    "Refuse unpickling: always raises TypeError, as __reduce__ does."};

// Is `name` of `type` the same object as object's own attribute?
int same_as_object(PyTypeObject *type, const char *name) noexcept
{
    // One lookup at a time: a lookup made with an error pending may clear it.
    Ref mine = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject *>(type), name));
    if (!mine)
        return -1;
    Ref objects = Ref::steal(
        PyObject_GetAttrString(reinterpret_cast<PyObject *>(&PyBaseObject_Type), name));
    if (!objects)
        return -1;
    return mine.get() == objects.get();
}

int is_refusing_reduce(PyTypeObject *type) noexcept
{
    Ref reduce = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject *>(type), "__reduce__"));
    if (!reduce)
        return -1;
    return PyObject_TypeCheck(reduce.get(), &PyMethodDescr_Type) &&
           reinterpret_cast<PyMethodDescrObject *>(reduce.get())->d_method->ml_meth == &refuse_reduce;
}

int install_refusal(PyTypeObject *type) noexcept
{
    int plain = same_as_object(type, "__getstate__");
    if (plain <= 0)
        return plain;
    plain = same_as_object(type, "__reduce_ex__");
    if (plain <= 0)
        return plain;
    int object_reduce = same_as_object(type, "__reduce__");
    if (object_reduce < 0)
        return -1;
    if (!object_reduce) {
        int refusing = is_refusing_reduce(type);
        if (refusing <= 0)
            return refusing;
    }
    Ref reduce = Ref::steal(PyDescr_NewMethod(type, &reduce_def));
    if (!reduce || PyDict_SetItemString(type->tp_dict, "__reduce__", reduce.get()) < 0)
        return -1;
    Ref setstate = Ref::steal(PyDescr_NewMethod(type, &setstate_def));
    if (!setstate || PyDict_SetItemString(type->tp_dict, "__setstate__", setstate.get()) < 0)
        return -1;
    PyType_Modified(type);
    return 0;
}

}  // namespace

int install_pickling_refusal(PyTypeObject *type) noexcept
{
    if (install_refusal(type) < 0) {
        if (!PyErr_Occurred())
            PyErr_Format(PyExc_RuntimeError, "Unable to initialize pickling for %s", type->tp_name);
        return -1;
    }
    return 0;
}

}  // namespace tarnik::vorl
