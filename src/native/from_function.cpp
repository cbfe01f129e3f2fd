// from_function(cls, function): a Cy wrapper of tarnik.vorl around a native
// function given from Python, made through the class's from_f exactly as a
// native module outside tarnik would make it (tarnik/vorl.h).
//
// The function comes as a capsule named with the family's function type, or
// as a ctypes function pointer whose result and argument types describe that
// type.  A Cy wrapper does not own its function, so the object the address
// came from (the capsule, the ctypes object, and through it a ctypes
// callback's Python function) is kept for the life of the process: the
// address stays valid for every wrapper made from it.
#include <cstring>

#include "native.hpp"
#include "tarnik/vorl.h"

namespace tarnik::native {
namespace {

constexpr const char *qualname = "tarnik.native.from_function";

// ctypes descriptions of the parameter and result types.
enum class CType { none, c_double, two_doubles, four_doubles, py_object };

struct CyFamily {
    const char *class_name;
    std::size_t size;  // the documented instance size
    const char *capsule_name;
    const char *ctypes_form;  // for messages; null where ctypes describes no such function
    CType result;
    CType params[2];
    int arity;
    PyObject *(*make)(const void *table, void *function) noexcept;
    PyTypeObject *type;  // bound on first use
    const void *table;
};

template <class Fn>
Fn as_function(void *pointer) noexcept
{
    Fn function;
    static_assert(sizeof function == sizeof pointer);
    std::memcpy(&function, &pointer, sizeof function);
    return function;
}

template <class Ops, class Fn>
PyObject *make(const void *table, void *function) noexcept
{
    return static_cast<const Ops *>(table)->from_f(as_function<Fn>(function));
}

CyFamily families[] = {
    {"CyDoubleScalarVorl", sizeof(CyDoubleScalarVorlObject), TARNIK_DOUBLE_SCALAR_FN,
     "CFUNCTYPE(c_double, c_double)", CType::c_double, {CType::c_double, CType::none}, 1,
     &make<CyDoubleScalarVorlOps, DoubleScalarFn>, nullptr, nullptr},
    {"CyDoubleBiScalarVorl", sizeof(CyDoubleBiScalarVorlObject), TARNIK_DOUBLE_BISCALAR_FN,
     "CFUNCTYPE(<Structure of 2 c_double>, c_double, c_double)", CType::two_doubles,
     {CType::c_double, CType::c_double}, 2, &make<CyDoubleBiScalarVorlOps, DoubleBiScalarFn>, nullptr,
     nullptr},
    {"CyComplexScalarVorl", sizeof(CyComplexScalarVorlObject), TARNIK_COMPLEX_SCALAR_FN,
     "CFUNCTYPE(<Structure of 2 c_double>, <Structure of 2 c_double>)", CType::two_doubles,
     {CType::two_doubles, CType::none}, 1, &make<CyComplexScalarVorlOps, ComplexScalarFn>, nullptr,
     nullptr},
    {"CyComplexBiScalarVorl", sizeof(CyComplexBiScalarVorlObject), TARNIK_COMPLEX_BISCALAR_FN,
     "CFUNCTYPE(<Structure of 4 c_double>, <Structure of 2 c_double>, <Structure of 2 c_double>)",
     CType::four_doubles, {CType::two_doubles, CType::two_doubles}, 2,
     &make<CyComplexBiScalarVorlOps, ComplexBiScalarFn>, nullptr, nullptr},
    {"CyDoubleVectorVorl", sizeof(CyDoubleVectorVorlObject), TARNIK_VECTOR_FN, nullptr, CType::none,
     {CType::none, CType::none}, 1, &make<CyDoubleVectorVorlOps, DoubleVectorFn>, nullptr, nullptr},
    {"CyComplexVectorVorl", sizeof(CyComplexVectorVorlObject), TARNIK_VECTOR_FN, nullptr, CType::none,
     {CType::none, CType::none}, 1, &make<CyComplexVectorVorlOps, ComplexVectorFn>, nullptr, nullptr},
    {"CyNdArrayVorl", sizeof(CyNdArrayVorlObject), TARNIK_NDARRAY_FN, "PYFUNCTYPE(py_object, py_object)",
     CType::py_object, {CType::py_object, CType::none}, 1, &make<CyNdArrayVorlOps, NdArrayFn>, nullptr,
     nullptr},
};

// Objects whose addresses wrappers hold, by address; never emptied.
PyObject *kept = nullptr;

// Bind the seven Cy classes once, with the instance-size check.
int bind_families() noexcept
{
    if (families[0].type != nullptr)
        return 0;
    Ref vorl = Ref::steal(PyImport_ImportModule("tarnik.vorl"));
    if (!vorl)
        return -1;
    for (CyFamily &family : families) {
        const void *table = nullptr;
        PyTypeObject *type = tarnik_vorl_bind(vorl.get(), family.class_name, family.size, &table);
        if (type == nullptr)
            return -1;
        family.type = type;  // kept: the module's classes live as long as the process
        family.table = table;
    }
    return 0;
}

CyFamily *family_of(PyObject *cls) noexcept
{
    for (CyFamily &family : families)
        if (cls == reinterpret_cast<PyObject *>(family.type))
            return &family;
    PyErr_Format(PyExc_TypeError,
                 "from_function() argument 1 must be a Cy wrapper class of tarnik.vorl "
                 "(CyDoubleScalarVorl, CyDoubleBiScalarVorl, CyComplexScalarVorl, "
                 "CyComplexBiScalarVorl, CyDoubleVectorVorl, CyComplexVectorVorl or "
                 "CyNdArrayVorl), not %R",
                 cls);
    return nullptr;
}

// TypeError naming what `family` takes and what came instead.
void refuse(const CyFamily &family, const char *got_what, PyObject *got) noexcept
{
    if (family.ctypes_form != nullptr)
        PyErr_Format(PyExc_TypeError,
                     "from_function(): a native function for %s is a capsule named \"%s\" or a "
                     "ctypes function pointer %s; got %s %R",
                     family.class_name, family.capsule_name, family.ctypes_form, got_what, got);
    else
        PyErr_Format(PyExc_TypeError,
                     "from_function(): a native function for %s is a capsule named \"%s\" "
                     "(ctypes function pointers are not taken for this family); got %s %R",
                     family.class_name, family.capsule_name, got_what, got);
}

// ---- ctypes ----------------------------------------------------------------------------------

struct Ctypes {
    Ref module, function_pointer, structure, c_double, py_object, sizeof_;
};

int load_ctypes(Ctypes &c) noexcept
{
    c.module = Ref::steal(PyImport_ImportModule("ctypes"));
    if (!c.module)
        return -1;
    Ref internal = Ref::steal(PyImport_ImportModule("_ctypes"));
    if (!internal)
        return -1;
    c.function_pointer = Ref::steal(PyObject_GetAttrString(internal.get(), "CFuncPtr"));
    c.structure = Ref::steal(PyObject_GetAttrString(c.module.get(), "Structure"));
    c.c_double = Ref::steal(PyObject_GetAttrString(c.module.get(), "c_double"));
    c.py_object = Ref::steal(PyObject_GetAttrString(c.module.get(), "py_object"));
    c.sizeof_ = Ref::steal(PyObject_GetAttrString(c.module.get(), "sizeof"));
    return c.function_pointer && c.structure && c.c_double && c.py_object && c.sizeof_ ? 0 : -1;
}

int describes(Ctypes &c, PyObject *type, CType expected) noexcept;

// A Structure subclass of `count` c_double fields (or, for four, also two
// fields that are structures of two), with no padding.
int structure_of_doubles(Ctypes &c, PyObject *type, int count) noexcept
{
    if (!PyType_Check(type))
        return 0;
    int is_structure = PyObject_IsSubclass(type, c.structure.get());
    if (is_structure <= 0)
        return is_structure;
    Ref size = Ref::steal(PyObject_CallOneArg(c.sizeof_.get(), type));
    if (!size)
        return -1;
    Py_ssize_t bytes = PyLong_AsSsize_t(size.get());
    if (bytes == -1 && PyErr_Occurred())
        return -1;
    if (bytes != Py_ssize_t(count * sizeof(double)))
        return 0;
    Ref fields = Ref::steal(PyObject_GetAttrString(type, "_fields_"));
    if (!fields) {
        PyErr_Clear();  // a Structure without _fields_ is incomplete: not a match
        return 0;
    }
    Ref sequence = Ref::steal(PySequence_Fast(fields.get(), "_fields_ must be a sequence"));
    if (!sequence)
        return -1;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(sequence.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *field = PySequence_Fast_GET_ITEM(sequence.get(), i);
        if (!PyTuple_Check(field) || PyTuple_GET_SIZE(field) != 2)
            return 0;  // bit fields are no doubles
        PyObject *field_type = PyTuple_GET_ITEM(field, 1);
        int matches = n == count ? describes(c, field_type, CType::c_double)
                      : count == 4 && n == 2 ? describes(c, field_type, CType::two_doubles)
                                             : 0;
        if (matches <= 0)
            return matches;
    }
    return n > 0 ? 1 : 0;
}

int describes(Ctypes &c, PyObject *type, CType expected) noexcept
{
    switch (expected) {
    case CType::c_double: return type == c.c_double.get();
    case CType::py_object: return type == c.py_object.get();
    case CType::two_doubles: return structure_of_doubles(c, type, 2);
    case CType::four_doubles: return structure_of_doubles(c, type, 4);
    case CType::none: break;
    }
    return 0;
}

// 1 when the result and argument types of `pointer` describe the family's
// function type, 0 when not, -1 on failure.
int ctypes_matches(Ctypes &c, const CyFamily &family, PyObject *pointer) noexcept
{
    if (family.ctypes_form == nullptr)
        return 0;
    Ref result = Ref::steal(PyObject_GetAttrString(pointer, "restype"));
    Ref params = Ref::steal(PyObject_GetAttrString(pointer, "argtypes"));
    if (!result || !params)
        return -1;
    int matches = describes(c, result.get(), family.result);
    if (matches <= 0)
        return matches;
    if (!PyTuple_Check(params.get()) || PyTuple_GET_SIZE(params.get()) != family.arity)
        return 0;
    for (int i = 0; i < family.arity; ++i) {
        matches = describes(c, PyTuple_GET_ITEM(params.get(), i), family.params[i]);
        if (matches <= 0)
            return matches;
    }
    return 1;
}

// The address a ctypes function pointer holds: the bytes of its buffer.
int ctypes_address(PyObject *pointer, void **address) noexcept
{
    Py_buffer buffer;
    if (PyObject_GetBuffer(pointer, &buffer, PyBUF_SIMPLE) < 0)
        return -1;
    int result = -1;
    if (buffer.len == Py_ssize_t(sizeof *address)) {
        std::memcpy(address, buffer.buf, sizeof *address);
        result = 0;
    } else {
        PyErr_SetString(PyExc_TypeError, "from_function(): unexpected ctypes function pointer layout");
    }
    PyBuffer_Release(&buffer);
    if (result == 0 && *address == nullptr) {
        PyErr_SetString(PyExc_ValueError, "from_function(): the ctypes function pointer is NULL");
        result = -1;
    }
    return result;
}

// The address of `function` for `family`, or null with an exception set.
void *function_address(const CyFamily &family, PyObject *function) noexcept
{
    if (PyCapsule_CheckExact(function)) {
        const char *name = PyCapsule_GetName(function);
        if (name == nullptr || std::strcmp(name, family.capsule_name) != 0) {
            Ref shown = Ref::steal(name != nullptr ? PyUnicode_FromString(name) : Py_NewRef(Py_None));
            if (shown)
                refuse(family, "a capsule named", shown.get());
            return nullptr;
        }
        return PyCapsule_GetPointer(function, name);
    }
    Ctypes c;
    if (load_ctypes(c) < 0)
        return nullptr;
    int is_pointer = PyObject_IsInstance(function, c.function_pointer.get());
    if (is_pointer < 0)
        return nullptr;
    if (is_pointer) {
        int matches = ctypes_matches(c, family, function);
        if (matches < 0)
            return nullptr;
        if (matches == 0) {
            refuse(family, "the ctypes function pointer", function);
            return nullptr;
        }
        void *address = nullptr;
        return ctypes_address(function, &address) < 0 ? nullptr : address;
    }
    refuse(family, "an object of type", reinterpret_cast<PyObject *>(Py_TYPE(function)));
    return nullptr;
}

// Keep `source` for as long as the process runs, under its address.
int keep(void *address, PyObject *source) noexcept
{
    if (kept == nullptr && (kept = PyDict_New()) == nullptr)
        return -1;
    Ref key = Ref::steal(PyLong_FromVoidPtr(address));
    return key ? PyDict_SetDefault(kept, key.get(), source) != nullptr ? 0 : -1 : -1;
}

PyObject *from_function(PyObject *, PyObject *const *args, Py_ssize_t nargs) noexcept
{
    PyObject *result = nullptr;
    if (nargs != 2) {
        PyErr_Format(PyExc_TypeError, "from_function() takes exactly 2 arguments (%zd given)", nargs);
    } else if (bind_families() == 0) {
        CyFamily *family = family_of(args[0]);
        void *address = family != nullptr ? function_address(*family, args[1]) : nullptr;
        if (address != nullptr && keep(address, args[1]) == 0)
            result = family->make(family->table, address);
    }
    if (result == nullptr)
        TARNIK_TRACEBACK(qualname);
    return result;
}

}  // namespace

PyMethodDef functions[] = {
    {"from_function", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&from_function)),
     METH_FASTCALL,
     "from_function($module, cls, function, /)\n--\n\n"
     "Make a wrapper of the Cy class `cls` of tarnik.vorl around a native function.\n\n"
     "`function` is a capsule named with the family's function type written as a C\n"
     "declaration (\"double (*)(double)\" for CyDoubleScalarVorl, and so on), or a ctypes\n"
     "function pointer whose restype and argtypes describe that type.  The wrapper is\n"
     "made by the class's from_f: n_f_calls starts at 0 and every call counts.  The\n"
     "object the function came from is kept alive for the rest of the process."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace tarnik::native
