// from_function(cls, function, /, *, signature=None): a Cy wrapper of
// tarnik.vorl around a native function given from Python, made through the
// class's from_f exactly as a native module outside tarnik would make it
// (tarnik/vorl.h), or, for a Python subclass of a Cy class, an instance of
// that subclass made by the Cy class's allocator.
//
// What a native function may come as, each checked against the family's
// function type:
//   - a capsule named with that type, in our spelling ("double (*)(double)")
//     or in the one SciPy uses for signatures ("double (double)");
//   - a scipy.LowLevelCallable, through the capsule it holds;
//   - a ctypes function pointer, through its declared restype and argtypes;
//   - a cffi function pointer, through its C type;
//   - a numba cfunc, through the ctypes pointer numba makes from its
//     declared signature;
//   - an integer address, only together with signature= naming the type.
// SciPy, numba, cffi and ctypes are never imported here: an object of theirs
// can only exist once its module is loaded, so each is recognised through
// sys.modules, and the probing stops at the first lookup that fails.
//
// Callbacks of Python functions (ctypes callbacks, cffi callbacks) are
// refused: their libraries print what the Python function raises and drop
// it, so the wrapper could not report the failure (ctypes even leaves the
// result unwritten).  The Py classes wrap Python functions with their errors.
//
// A Cy wrapper does not own its function, so the object the address came
// from is kept for the life of the process: the address stays valid for
// every wrapper made from it.
#include <cstdint>
#include <cstring>

#include "native.hpp"
#include "tarnik/vorl.h"

namespace tarnik::native {
namespace {

constexpr const char *qualname = "tarnik.native.from_function";

// What a parameter or result is, as ctypes and cffi describe it.
enum class CType { none, c_double, two_doubles, four_doubles, py_object };

template <class Ops, class Fn>
PyObject *make(const void *table, void *function) noexcept
{
    return static_cast<const Ops *>(table)->from_f(as_function<Fn>(function));
}

template <class Object, class Fn>
void store(PyObject *object, void *function) noexcept
{
    reinterpret_cast<Object *>(object)->f = as_function<Fn>(function);
}

template <class Object>
void *load(PyObject *object) noexcept
{
    return as_pointer(reinterpret_cast<Object *>(object)->f);
}

struct CyFamily {
    const char *class_name;
    const char *py_class_name;  // where a Python function belongs instead
    std::size_t size;           // the documented instance size
    const char *capsule_name;   // TARNIK_*_FN
    const char *plain_name;     // the same type without "(*)", as SciPy spells signatures
    const char *forms;          // what is taken, for messages
    bool by_ctypes, by_cffi;
    CType result;
    CType params[2];
    int arity;
    PyObject *(*make)(const void *table, void *function) noexcept;
    void (*store)(PyObject *object, void *function) noexcept;
    void *(*load)(PyObject *object) noexcept;
    PyTypeObject *type;  // bound on first use
    const void *table;
};

#define TARNIK_LLC_OF_ONE "(or a scipy.LowLevelCallable of one)"

constexpr const char *vector_forms =
    "a capsule named \"SliceView (*)(SliceView)\" or \"SliceView (SliceView)\" " TARNIK_LLC_OF_ONE
    ", or an integer address with signature=\"SliceView (SliceView)\" (ctypes, cffi and numba "
    "function pointers are not taken for this family)";

CyFamily families[] = {
    {"CyDoubleScalarVorl", "PyDoubleScalarVorl", sizeof(CyDoubleScalarVorlObject), TARNIK_DOUBLE_SCALAR_FN,
     "double (double)",
     "a capsule named \"double (*)(double)\" or \"double (double)\" " TARNIK_LLC_OF_ONE
     ", a ctypes function pointer CFUNCTYPE(c_double, c_double), a cffi function pointer "
     "double(*)(double), a numba cfunc of signature float64(float64), or an integer address with "
     "signature=\"double (double)\"",
     true, true, CType::c_double, {CType::c_double, CType::none}, 1,
     &make<CyDoubleScalarVorlOps, DoubleScalarFn>, &store<CyDoubleScalarVorlObject, DoubleScalarFn>,
     &load<CyDoubleScalarVorlObject>, nullptr, nullptr},
    {"CyDoubleBiScalarVorl", "PyDoubleBiScalarVorl", sizeof(CyDoubleBiScalarVorlObject),
     TARNIK_DOUBLE_BISCALAR_FN, "DoublePair (double, double)",
     "a capsule named \"DoublePair (*)(double, double)\" or \"DoublePair (double, double)\" "
     TARNIK_LLC_OF_ONE ", a ctypes function pointer CFUNCTYPE(<Structure of 2 c_double>, c_double, "
     "c_double), a cffi function pointer <struct of 2 double>(*)(double, double), or an integer "
     "address with signature=\"DoublePair (double, double)\"",
     true, true, CType::two_doubles, {CType::c_double, CType::c_double}, 2,
     &make<CyDoubleBiScalarVorlOps, DoubleBiScalarFn>, &store<CyDoubleBiScalarVorlObject, DoubleBiScalarFn>,
     &load<CyDoubleBiScalarVorlObject>, nullptr, nullptr},
    {"CyComplexScalarVorl", "PyComplexScalarVorl", sizeof(CyComplexScalarVorlObject), TARNIK_COMPLEX_SCALAR_FN,
     "Py_complex (Py_complex)",
     "a capsule named \"Py_complex (*)(Py_complex)\" or \"Py_complex (Py_complex)\" " TARNIK_LLC_OF_ONE
     ", a ctypes function pointer CFUNCTYPE(<Structure of 2 c_double>, <Structure of 2 c_double>), a "
     "cffi function pointer <struct of 2 double>(*)(<struct of 2 double>), or an integer address with "
     "signature=\"Py_complex (Py_complex)\"",
     true, true, CType::two_doubles, {CType::two_doubles, CType::none}, 1,
     &make<CyComplexScalarVorlOps, ComplexScalarFn>, &store<CyComplexScalarVorlObject, ComplexScalarFn>,
     &load<CyComplexScalarVorlObject>, nullptr, nullptr},
    {"CyComplexBiScalarVorl", "PyComplexBiScalarVorl", sizeof(CyComplexBiScalarVorlObject),
     TARNIK_COMPLEX_BISCALAR_FN, "ComplexPair (Py_complex, Py_complex)",
     "a capsule named \"ComplexPair (*)(Py_complex, Py_complex)\" or \"ComplexPair (Py_complex, "
     "Py_complex)\" " TARNIK_LLC_OF_ONE ", a ctypes function pointer CFUNCTYPE(<Structure of 4 c_double>, "
     "<Structure of 2 c_double>, <Structure of 2 c_double>), a cffi function pointer of the same "
     "structures, or an integer address with signature=\"ComplexPair (Py_complex, Py_complex)\"",
     true, true, CType::four_doubles, {CType::two_doubles, CType::two_doubles}, 2,
     &make<CyComplexBiScalarVorlOps, ComplexBiScalarFn>,
     &store<CyComplexBiScalarVorlObject, ComplexBiScalarFn>, &load<CyComplexBiScalarVorlObject>, nullptr,
     nullptr},
    {"CyDoubleVectorVorl", "PyDoubleVectorVorl", sizeof(CyDoubleVectorVorlObject), TARNIK_VECTOR_FN,
     "SliceView (SliceView)",
     vector_forms,
     false, false, CType::none, {CType::none, CType::none}, 1, &make<CyDoubleVectorVorlOps, DoubleVectorFn>,
     &store<CyDoubleVectorVorlObject, DoubleVectorFn>, &load<CyDoubleVectorVorlObject>, nullptr, nullptr},
    {"CyComplexVectorVorl", "PyComplexVectorVorl", sizeof(CyComplexVectorVorlObject), TARNIK_VECTOR_FN,
     "SliceView (SliceView)",
     vector_forms,
     false, false, CType::none, {CType::none, CType::none}, 1, &make<CyComplexVectorVorlOps, ComplexVectorFn>,
     &store<CyComplexVectorVorlObject, ComplexVectorFn>, &load<CyComplexVectorVorlObject>, nullptr, nullptr},
    {"CyNdArrayVorl", "PyNdArrayVorl", sizeof(CyNdArrayVorlObject), TARNIK_NDARRAY_FN,
     "PyObject * (PyObject *)",
     "a capsule named \"PyObject *(*)(PyObject *)\" or \"PyObject * (PyObject *)\" " TARNIK_LLC_OF_ONE
     ", a ctypes function pointer PYFUNCTYPE(py_object, py_object), or an integer address with "
     "signature=\"PyObject * (PyObject *)\" (cffi and numba function pointers are not taken for this "
     "family)",
     true, false, CType::py_object, {CType::py_object, CType::none}, 1, &make<CyNdArrayVorlOps, NdArrayFn>,
     &store<CyNdArrayVorlObject, NdArrayFn>, &load<CyNdArrayVorlObject>, nullptr, nullptr},
};

#undef TARNIK_LLC_OF_ONE

// Objects whose addresses wrappers hold, by address; never emptied.
PyObject *kept = nullptr;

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

// The family of the Cy class `cls` or of a subclass of one.
CyFamily *family_of(PyObject *cls) noexcept
{
    if (PyType_Check(cls))
        for (CyFamily &family : families)
            if (PyType_IsSubtype(reinterpret_cast<PyTypeObject *>(cls), family.type))
                return &family;
    PyErr_Format(PyExc_TypeError,
                 "from_function() argument 1 must be a Cy wrapper class of tarnik.vorl "
                 "(CyDoubleScalarVorl, CyDoubleBiScalarVorl, CyComplexScalarVorl, "
                 "CyComplexBiScalarVorl, CyDoubleVectorVorl, CyComplexVectorVorl or "
                 "CyNdArrayVorl) or a subclass of one, not %R",
                 cls);
    return nullptr;
}

// TypeError naming what `family` takes and what came instead.
void refuse(const CyFamily &family, const char *got_what, PyObject *got) noexcept
{
    PyErr_Format(PyExc_TypeError, "from_function(): a native function for %s is %s; got %s %R",
                 family.class_name, family.forms, got_what, got);
}

void refuse_callback(const CyFamily &family, const char *library, PyObject *got) noexcept
{
    PyErr_Format(PyExc_TypeError,
                 "from_function(): %R is a %s callback of a Python function, whose failures %s "
                 "prints and drops, so a wrapper could not report them; wrap the Python function "
                 "in %s instead",
                 got, library, library, family.py_class_name);
}

// ---- probing -------------------------------------------------------------------------------

// `attribute` of `object` in *out, or null when there is none (AttributeError
// cleared): 0, or -1 on any other failure.
int optional_attribute(PyObject *object, const char *attribute, Ref &out) noexcept
{
    out = Ref::steal(PyObject_GetAttrString(object, attribute));
    if (out)
        return 0;
    if (!PyErr_ExceptionMatches(PyExc_AttributeError))
        return -1;
    PyErr_Clear();
    return 0;
}

// The module `name` in *out if it is loaded, null otherwise: 0, or -1 on
// failure.  Nothing is imported.
int loaded_module(const char *name, Ref &out) noexcept
{
    Ref key = Ref::steal(PyUnicode_FromString(name));
    if (!key)
        return -1;
    out = Ref::steal(PyImport_GetModule(key.get()));
    return !out && PyErr_Occurred() ? -1 : 0;
}

// `attribute` of the module `name` in *out if that module is loaded and has
// it, null otherwise: 0, or -1 on failure.
int loaded_attribute(const char *name, const char *attribute, Ref &out) noexcept
{
    Ref module;
    if (loaded_module(name, module) < 0)
        return -1;
    out.reset();
    return module ? optional_attribute(module.get(), attribute, out) : 0;
}

// 1 when `object` is an instance of `module.class_name` (a loaded module),
// 0 when not, -1 on failure.
int instance_of_loaded(PyObject *object, const char *module, const char *class_name) noexcept
{
    Ref cls;
    if (loaded_attribute(module, class_name, cls) < 0)
        return -1;
    return cls && PyType_Check(cls.get()) ? PyObject_IsInstance(object, cls.get()) : 0;
}

bool type_named(PyObject *object, const char *tp_name) noexcept
{
    return std::strcmp(Py_TYPE(object)->tp_name, tp_name) == 0;
}

// ---- capsules ------------------------------------------------------------------------------

// The address in a capsule named with the family's type in either spelling;
// `got_what` says what came, for the refusal.
void *capsule_address(const CyFamily &family, PyObject *capsule, const char *got_what) noexcept
{
    const char *name = PyCapsule_GetName(capsule);
    if (name == nullptr && PyErr_Occurred())
        return nullptr;
    if (name == nullptr ||
        (std::strcmp(name, family.capsule_name) != 0 && std::strcmp(name, family.plain_name) != 0)) {
        Ref shown = Ref::steal(name != nullptr ? PyUnicode_FromString(name) : Py_NewRef(Py_None));
        if (shown)
            refuse(family, got_what, shown.get());
        return nullptr;
    }
    return PyCapsule_GetPointer(capsule, name);
}

// ---- ctypes --------------------------------------------------------------------------------

int describes(PyObject *ctypes, PyObject *type, CType expected) noexcept;

// A Structure subclass of `count` c_double fields (or, for four, also two
// fields that are structures of two), with no padding.
int structure_of_doubles(PyObject *ctypes, PyObject *type, int count) noexcept
{
    if (!PyType_Check(type))
        return 0;
    Ref structure = Ref::steal(PyObject_GetAttrString(ctypes, "Structure"));
    if (!structure)
        return -1;
    int is_structure = PyObject_IsSubclass(type, structure.get());
    if (is_structure <= 0)
        return is_structure;
    Ref sizeof_ = Ref::steal(PyObject_GetAttrString(ctypes, "sizeof"));
    if (!sizeof_)
        return -1;
    Ref size = Ref::steal(PyObject_CallOneArg(sizeof_.get(), type));
    if (!size)
        return -1;
    Py_ssize_t bytes = PyLong_AsSsize_t(size.get());
    if (bytes == -1 && PyErr_Occurred())
        return -1;
    if (bytes != Py_ssize_t(count * sizeof(double)))
        return 0;
    Ref fields;
    if (optional_attribute(type, "_fields_", fields) < 0)
        return -1;
    if (!fields)
        return 0;  // a Structure without _fields_ is incomplete: not a match
    Ref sequence = Ref::steal(PySequence_Fast(fields.get(), "_fields_ must be a sequence"));
    if (!sequence)
        return -1;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(sequence.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *field = PySequence_Fast_GET_ITEM(sequence.get(), i);
        if (!PyTuple_Check(field) || PyTuple_GET_SIZE(field) != 2)
            return 0;  // bit fields are no doubles
        PyObject *field_type = PyTuple_GET_ITEM(field, 1);
        int matches = n == count ? describes(ctypes, field_type, CType::c_double)
                      : count == 4 && n == 2 ? describes(ctypes, field_type, CType::two_doubles)
                                             : 0;
        if (matches <= 0)
            return matches;
    }
    return n > 0 ? 1 : 0;
}

int is_ctypes_type(PyObject *ctypes, PyObject *type, const char *name) noexcept
{
    Ref expected = Ref::steal(PyObject_GetAttrString(ctypes, name));
    return expected ? type == expected.get() : -1;
}

int describes(PyObject *ctypes, PyObject *type, CType expected) noexcept
{
    switch (expected) {
    case CType::c_double: return is_ctypes_type(ctypes, type, "c_double");
    case CType::py_object: return is_ctypes_type(ctypes, type, "py_object");
    case CType::two_doubles: return structure_of_doubles(ctypes, type, 2);
    case CType::four_doubles: return structure_of_doubles(ctypes, type, 4);
    case CType::none: break;
    }
    return 0;
}

// 1 when the ctypes pointer holds a thunk of a Python function (a callback,
// or a cast of one), 0 when not, -1 on failure.
int ctypes_callback(PyObject *pointer) noexcept
{
    Ref objects;
    if (optional_attribute(pointer, "_objects", objects) < 0)
        return -1;
    if (!objects || !PyDict_Check(objects.get()))
        return 0;
    PyObject *value;
    Py_ssize_t position = 0;
    while (PyDict_Next(objects.get(), &position, nullptr, &value))
        if (type_named(value, "_ctypes.CThunkObject"))
            return 1;
    return 0;
}

// 1 when `restype` and `argtypes` describe the family's function type, 0
// when not, -1 on failure.
int prototype_matches(PyObject *ctypes, const CyFamily &family, PyObject *restype, PyObject *argtypes) noexcept
{
    if (restype == nullptr || argtypes == nullptr)
        return 0;
    int matches = describes(ctypes, restype, family.result);
    if (matches <= 0)
        return matches;
    if (!(PyTuple_Check(argtypes) || PyList_Check(argtypes)))
        return 0;
    Ref sequence = Ref::steal(PySequence_Fast(argtypes, "argtypes"));
    if (!sequence)
        return -1;
    if (PySequence_Fast_GET_SIZE(sequence.get()) != family.arity)
        return 0;
    for (int i = 0; i < family.arity; ++i) {
        matches = describes(ctypes, PySequence_Fast_GET_ITEM(sequence.get(), i), family.params[i]);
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

// The address of the ctypes function pointer `pointer` (which came as `got`,
// `got_what`) for `family`, or null with an exception set.
void *from_ctypes(const CyFamily &family, PyObject *pointer, const char *got_what, PyObject *got) noexcept
{
    Ref ctypes;
    if (loaded_module("ctypes", ctypes) < 0)
        return nullptr;
    if (!ctypes) {
        // _ctypes without ctypes: made without the Python-level module, whose
        // types describe every prototype we take.
        if (!PyErr_Occurred())
            refuse(family, got_what, got);
        return nullptr;
    }
    if (!family.by_ctypes) {
        refuse(family, got_what, got);
        return nullptr;
    }
    // A callback's thunk was made at its creation from its type's prototype;
    // the instance's restype and argtypes can be changed afterwards without
    // changing the thunk, so the type's own attributes are the truth there.
    // A pointer to a foreign function has no prototype but the one declared
    // on it, which is what ctypes itself calls it with.
    int callback = ctypes_callback(pointer);
    if (callback < 0)
        return nullptr;
    PyObject *source = callback ? reinterpret_cast<PyObject *>(Py_TYPE(pointer)) : pointer;
    Ref restype, argtypes;
    if (optional_attribute(source, callback ? "_restype_" : "restype", restype) < 0 ||
        optional_attribute(source, callback ? "_argtypes_" : "argtypes", argtypes) < 0)
        return nullptr;
    int matches = prototype_matches(ctypes.get(), family, restype.get(), argtypes.get());
    if (matches < 0)
        return nullptr;
    if (matches == 0) {
        refuse(family, got_what, got);
        return nullptr;
    }
    if (callback) {
        refuse_callback(family, "ctypes", got);
        return nullptr;
    }
    void *address = nullptr;
    return ctypes_address(pointer, &address) < 0 ? nullptr : address;
}

// ---- cffi ----------------------------------------------------------------------------------

int cffi_describes(PyObject *backend, PyObject *ctype, CType expected) noexcept;

// 1 when `ctype` is a complete struct of `count` doubles (or of two structs
// of two doubles, for four) with no padding, 0 when not, -1 on failure.
int cffi_struct_of_doubles(PyObject *backend, PyObject *ctype, int count) noexcept
{
    Ref kind, fields;
    if (optional_attribute(ctype, "kind", kind) < 0)
        return -1;
    if (!kind || !PyUnicode_Check(kind.get()) || PyUnicode_CompareWithASCIIString(kind.get(), "struct") != 0)
        return 0;
    if (optional_attribute(ctype, "fields", fields) < 0)
        return -1;
    if (!fields || !PyList_Check(fields.get()))
        return 0;  // incomplete
    Py_ssize_t n = PyList_GET_SIZE(fields.get());
    Py_ssize_t per_field = count == 4 ? 2 * Py_ssize_t(sizeof(double)) : Py_ssize_t(sizeof(double));
    if (n != (count == 4 ? 2 : count))
        return 0;
    Ref size = Ref::steal(PyObject_CallMethod(backend, "sizeof", "O", ctype));
    if (!size)
        return -1;
    Py_ssize_t bytes = PyLong_AsSsize_t(size.get());
    if (bytes == -1 && PyErr_Occurred())
        return -1;
    if (bytes != Py_ssize_t(count * sizeof(double)))
        return 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *item = PyList_GET_ITEM(fields.get(), i);
        if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2)
            return 0;
        PyObject *field = PyTuple_GET_ITEM(item, 1);
        Ref type, offset, bitshift;
        if (optional_attribute(field, "type", type) < 0 || optional_attribute(field, "offset", offset) < 0 ||
            optional_attribute(field, "bitshift", bitshift) < 0)
            return -1;
        if (!type || !offset || !bitshift || !PyLong_Check(offset.get()) || !PyLong_Check(bitshift.get()))
            return 0;
        Py_ssize_t at = PyLong_AsSsize_t(offset.get());
        if (at == -1 && PyErr_Occurred())
            return -1;
        long shift = PyLong_AsLong(bitshift.get());  // -1: not a bit field
        if (shift == -1 && PyErr_Occurred())
            return -1;
        if (at != i * per_field || shift != -1)
            return 0;  // padding, or a bit field
        int matches = cffi_describes(backend, type.get(), count == 4 ? CType::two_doubles : CType::c_double);
        if (matches <= 0)
            return matches;
    }
    return 1;
}

int cffi_describes(PyObject *backend, PyObject *ctype, CType expected) noexcept
{
    switch (expected) {
    case CType::c_double: {
        Ref cname;
        if (optional_attribute(ctype, "cname", cname) < 0)
            return -1;
        return cname && PyUnicode_Check(cname.get()) &&
               PyUnicode_CompareWithASCIIString(cname.get(), "double") == 0;
    }
    case CType::two_doubles: return cffi_struct_of_doubles(backend, ctype, 2);
    case CType::four_doubles: return cffi_struct_of_doubles(backend, ctype, 4);
    case CType::py_object:
    case CType::none: break;
    }
    return 0;
}

// 1 when the cffi C type `ctype` is a function pointer of the family's type
// (no variadic arguments), 0 when not, -1 on failure.
int cffi_matches(PyObject *backend, const CyFamily &family, PyObject *ctype) noexcept
{
    Ref kind, ellipsis, result, args;
    if (optional_attribute(ctype, "kind", kind) < 0)
        return -1;
    if (!kind || !PyUnicode_Check(kind.get()) || PyUnicode_CompareWithASCIIString(kind.get(), "function") != 0)
        return 0;
    if (optional_attribute(ctype, "ellipsis", ellipsis) < 0 || optional_attribute(ctype, "result", result) < 0 ||
        optional_attribute(ctype, "args", args) < 0)
        return -1;
    if (!ellipsis || ellipsis.get() != Py_False || !result || !args || !PyTuple_Check(args.get()) ||
        PyTuple_GET_SIZE(args.get()) != family.arity)
        return 0;
    int matches = cffi_describes(backend, result.get(), family.result);
    for (int i = 0; matches > 0 && i < family.arity; ++i)
        matches = cffi_describes(backend, PyTuple_GET_ITEM(args.get(), i), family.params[i]);
    return matches;
}

void *from_cffi(const CyFamily &family, PyObject *backend, PyObject *pointer) noexcept
{
    if (!family.by_cffi) {
        refuse(family, "the cffi object", pointer);
        return nullptr;
    }
    Ref ctype = Ref::steal(PyObject_CallMethod(backend, "typeof", "O", pointer));
    if (!ctype)
        return nullptr;
    int matches = cffi_matches(backend, family, ctype.get());
    if (matches < 0)
        return nullptr;
    if (matches == 0) {
        refuse(family, "the cffi object", pointer);
        return nullptr;
    }
    // ffi.callback() gives its functions objects of this type: the thunk of
    // a Python function, which cffi calls with the failure printed and a
    // fixed value returned.
    if (type_named(pointer, "_cffi_backend.__CDataOwnGC")) {
        refuse_callback(family, "cffi", pointer);
        return nullptr;
    }
    Ref uintptr = Ref::steal(PyObject_CallMethod(backend, "new_primitive_type", "s", "uintptr_t"));
    if (!uintptr)
        return nullptr;
    Ref cast = Ref::steal(PyObject_CallMethod(backend, "cast", "OO", uintptr.get(), pointer));
    if (!cast)
        return nullptr;
    Ref number = Ref::steal(PyNumber_Long(cast.get()));
    if (!number)
        return nullptr;
    void *address = PyLong_AsVoidPtr(number.get());
    if (address == nullptr && !PyErr_Occurred())
        PyErr_SetString(PyExc_ValueError, "from_function(): the cffi function pointer is NULL");
    return address;
}

// ---- integer addresses ---------------------------------------------------------------------

void *from_address(const CyFamily &family, PyObject *address, PyObject *signature) noexcept
{
    if (!PyUnicode_Check(signature)) {
        PyErr_Format(PyExc_TypeError, "from_function(): signature must be a str, not %.200s",
                     Py_TYPE(signature)->tp_name);
        return nullptr;
    }
    if (!PyIndex_Check(address) || PyBool_Check(address)) {
        PyErr_Format(PyExc_TypeError,
                     "from_function(): signature= goes with an integer address only; got an object of "
                     "type %R",
                     reinterpret_cast<PyObject *>(Py_TYPE(address)));
        return nullptr;
    }
    if (PyUnicode_CompareWithASCIIString(signature, family.capsule_name) != 0 &&
        PyUnicode_CompareWithASCIIString(signature, family.plain_name) != 0) {
        PyErr_Format(PyExc_TypeError,
                     "from_function(): the function of %s has the signature \"%s\" (or \"%s\"), not %R",
                     family.class_name, family.plain_name, family.capsule_name, signature);
        return nullptr;
    }
    Ref number = Ref::steal(PyNumber_Index(address));  // NumPy's integers too
    if (!number)
        return nullptr;
    unsigned long long value = PyLong_AsUnsignedLongLong(number.get());
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_ValueError, "from_function(): %R is not an address", address);
        }
        return nullptr;
    }
    if (value == 0 || value > UINTPTR_MAX) {
        PyErr_Format(PyExc_ValueError, "from_function(): %R is not an address", address);
        return nullptr;
    }
    return reinterpret_cast<void *>(static_cast<std::uintptr_t>(value));
}

// An address comes with its signature; the caller keeps what it points to.
bool is_address(PyObject *signature) noexcept
{
    return signature != nullptr && signature != Py_None;
}

// ---- dispatch ------------------------------------------------------------------------------

// The address of `function` for `family`, or null with an exception set.
void *function_address(const CyFamily &family, PyObject *function, PyObject *signature) noexcept
{
    if (is_address(signature))
        return from_address(family, function, signature);
    if (PyLong_Check(function) && !PyBool_Check(function)) {
        PyErr_Format(PyExc_TypeError,
                     "from_function(): an integer address needs signature=\"%s\", the C type of the "
                     "function it points to",
                     family.plain_name);
        return nullptr;
    }
    if (PyCapsule_CheckExact(function))
        return capsule_address(family, function, "a capsule named");

    // A LowLevelCallable is a tuple whose first item is a capsule named with
    // the signature (the function's own capsule, or one SciPy made from a
    // ctypes or cffi pointer), with the user data as its context.
    int is = instance_of_loaded(function, "scipy", "LowLevelCallable");
    if (is < 0)
        return nullptr;
    if (is) {
        PyObject *capsule = PyTuple_Check(function) && PyTuple_GET_SIZE(function) > 0
                                ? PyTuple_GET_ITEM(function, 0)
                                : nullptr;
        if (capsule == nullptr || !PyCapsule_CheckExact(capsule)) {
            refuse(family, "the LowLevelCallable", function);
            return nullptr;
        }
        return capsule_address(family, capsule, "a scipy.LowLevelCallable of a capsule named");
    }

    // A numba cfunc: numba makes a ctypes pointer of its declared signature.
    is = instance_of_loaded(function, "numba.core.ccallback", "CFunc");
    if (is < 0)
        return nullptr;
    if (is) {
        Ref pointer = Ref::steal(PyObject_GetAttrString(function, "ctypes"));
        return pointer ? from_ctypes(family, pointer.get(), "the numba cfunc", function) : nullptr;
    }

    is = instance_of_loaded(function, "_ctypes", "CFuncPtr");
    if (is < 0)
        return nullptr;
    if (is)
        return from_ctypes(family, function, "the ctypes function pointer", function);

    Ref backend;
    if (loaded_attribute("_cffi_backend", "_CDataBase", backend) < 0)
        return nullptr;
    if (backend) {
        is = PyType_Check(backend.get()) ? PyObject_IsInstance(function, backend.get()) : 0;
        if (is < 0)
            return nullptr;
        if (is) {
            Ref module;
            if (loaded_module("_cffi_backend", module) < 0)
                return nullptr;
            if (!module) {
                refuse(family, "the cffi object", function);
                return nullptr;
            }
            return from_cffi(family, module.get(), function);
        }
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

// A wrapper of `cls` (the family's Cy class or a subclass) around `address`.
// A subclass's instance is made by the Cy class's allocator, as from_f makes
// the Cy class's own; its __init__ does not run.
PyObject *make_wrapper(const CyFamily &family, PyObject *cls, void *address) noexcept
{
    if (cls == reinterpret_cast<PyObject *>(family.type))
        return family.make(family.table, address);
    Ref empty = Ref::steal(PyTuple_New(0));
    if (!empty)
        return nullptr;
    PyObject *object = family.type->tp_new(reinterpret_cast<PyTypeObject *>(cls), empty.get(), nullptr);
    if (object != nullptr)
        family.store(object, address);
    return object;
}

// Positional cls and function, keyword-only signature.
int parse(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, PyObject **signature) noexcept
{
    Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    if (nargs != 2) {
        PyErr_Format(PyExc_TypeError, "from_function() takes exactly 2 positional arguments (%zd given)", nargs);
        return -1;
    }
    for (Py_ssize_t i = 0; i < nkw; ++i) {
        PyObject *name = PyTuple_GET_ITEM(kwnames, i);
        if (PyUnicode_CompareWithASCIIString(name, "signature") != 0) {
            PyErr_Format(PyExc_TypeError, "from_function() got an unexpected keyword argument '%U'", name);
            return -1;
        }
        *signature = args[nargs + i];
    }
    return 0;
}

PyObject *from_function(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept
{
    PyObject *result = nullptr;
    PyObject *signature = nullptr;
    if (parse(args, nargs, kwnames, &signature) == 0 && bind_families() == 0) {
        CyFamily *family = family_of(args[0]);
        void *address = family != nullptr ? function_address(*family, args[1], signature) : nullptr;
        if (address != nullptr && (is_address(signature) || keep(address, args[1]) == 0))
            result = make_wrapper(*family, args[0], address);
    }
    if (result == nullptr)
        TARNIK_TRACEBACK(qualname);
    return result;
}

}  // namespace

int cy_function(PyObject *object, void **function, const char **signature) noexcept
{
    if (bind_families() < 0)
        return -1;
    for (const CyFamily &family : families)
        if (Py_TYPE(object) == family.type) {
            *function = family.load(object);
            *signature = family.plain_name;
            return 1;
        }
    return 0;
}

PyMethodDef functions[] = {
    {"from_function", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&from_function)),
     METH_FASTCALL | METH_KEYWORDS,
     "from_function($module, cls, function, /, *, signature=None)\n--\n\n"
     "Make a wrapper of the Cy class `cls` of tarnik.vorl around a native function.\n\n"
     "`function` is a capsule named with the family's function type, written as a C\n"
     "declaration (\"double (*)(double)\" for CyDoubleScalarVorl, and so on) or as SciPy\n"
     "writes signatures (\"double (double)\"); a scipy.LowLevelCallable holding such a\n"
     "capsule; a ctypes function pointer whose restype and argtypes describe that type; a\n"
     "cffi function pointer of that C type; a numba cfunc of that signature; or an integer\n"
     "address, given with signature= naming the type in either spelling.  Callbacks of\n"
     "Python functions made by ctypes or cffi are refused (those libraries drop the\n"
     "function's errors); wrap the Python function in the family's Py class instead.\n\n"
     "The wrapper is made by the class's from_f: n_f_calls starts at 0 and every call\n"
     "counts.  A subclass of a Cy class gives an instance of that subclass, made by the Cy\n"
     "class's allocator (its __init__ does not run).  The object the function came from\n"
     "is kept alive for the rest of the process; an integer address is the caller's to\n"
     "keep valid."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace tarnik::native
