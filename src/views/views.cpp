// The view operations: element types and their format checks,
// view_from_object, new_result_array, view_to_object, and the runtime's
// exec-phase hooks.
//
// Ownership in brief: a view returned from here carries one acquisition of
// its owner; a view given to view_to_object is lent and left untouched.  A new
// owner is discarded on every failure path (its Ref goes out of scope), which
// releases the exporter's buffer at once.
#include "view_internals.hpp"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace tarnik {

bool operator==(const ElementType &a, const ElementType &b) noexcept
{
    return a.size == b.size && a.kind == b.kind && a.is_signed == b.is_signed;
}

const ElementType element_double{"double", 8, ElementKind::real, true, "d"};
const ElementType element_double_complex{"double complex", 16, ElementKind::complex, true, "Zd"};
const ElementType element_int{"int", 4, ElementKind::signed_integer, true, "i"};
// 32 bits wide, so its arrays declare "I": "L" is 64 bits on LP64 platforms.
const ElementType element_unsigned_long{"unsigned long", 4, ElementKind::unsigned_integer, false, "I"};
const ElementType element_float{"float", 4, ElementKind::real, true, "f"};

namespace views {

// ---- format texts ---------------------------------------------------------------------

namespace {

enum class CodeKind { real, complex, signed_integer, unsigned_integer, other };

struct TypeCode {
    char code;
    CodeKind kind;
    std::size_t native;    // size under '@' (or no mark)
    std::size_t standard;  // size under '=', '<', '>', '!'; 0 where the code has none
    const char *name;
};

constexpr TypeCode type_codes[] = {
    {'b', CodeKind::signed_integer, 1, 1, "signed char"},
    {'B', CodeKind::unsigned_integer, 1, 1, "unsigned char"},
    {'h', CodeKind::signed_integer, sizeof(short), 2, "short"},
    {'H', CodeKind::unsigned_integer, sizeof(short), 2, "unsigned short"},
    {'i', CodeKind::signed_integer, sizeof(int), 4, "int"},
    {'I', CodeKind::unsigned_integer, sizeof(int), 4, "unsigned int"},
    {'l', CodeKind::signed_integer, sizeof(long), 4, "long"},
    {'L', CodeKind::unsigned_integer, sizeof(long), 4, "unsigned long"},
    {'q', CodeKind::signed_integer, sizeof(long long), 8, "long long"},
    {'Q', CodeKind::unsigned_integer, sizeof(long long), 8, "unsigned long long"},
    {'n', CodeKind::signed_integer, sizeof(Py_ssize_t), 0, "ssize_t"},
    {'N', CodeKind::unsigned_integer, sizeof(size_t), 0, "size_t"},
    {'e', CodeKind::real, 2, 2, "half"},
    {'f', CodeKind::real, sizeof(float), 4, "float"},
    {'d', CodeKind::real, sizeof(double), 8, "double"},
    {'g', CodeKind::real, sizeof(long double), 0, "long double"},
    {'c', CodeKind::other, 1, 1, "char"},
    {'?', CodeKind::other, 1, 1, "bool"},
    {'P', CodeKind::other, sizeof(void *), 0, "void pointer"},
    {'O', CodeKind::other, sizeof(PyObject *), 0, "Python object"},
};

constexpr bool little_endian_host = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// One element as a format text describes it; `code` is null when the text is
// not exactly one element.
struct Parsed {
    const TypeCode *code = nullptr;
    bool complex = false;
    std::size_t size = 0;
    bool wrong_byte_order = false;
};

Parsed parse(const char *format) noexcept
{
    Parsed parsed;
    const char *p = format != nullptr ? format : "B";  // no format means unsigned bytes
    bool standard = false;
    switch (*p) {
    case '@': case '^': ++p; break;
    case '=': standard = true; ++p; break;
    case '<': standard = true; parsed.wrong_byte_order = !little_endian_host; ++p; break;
    case '>': case '!': standard = true; parsed.wrong_byte_order = little_endian_host; ++p; break;
    default: break;
    }
    if (*p == 'Z') {
        parsed.complex = true;
        ++p;
    }
    const TypeCode *found = nullptr;
    for (const TypeCode &code : type_codes)
        if (*p != '\0' && code.code == *p)
            found = &code;
    if (found == nullptr || p[1] != '\0')
        return parsed;
    std::size_t size = standard ? found->standard : found->native;
    if (size == 0 || (parsed.complex && found->kind != CodeKind::real))
        return parsed;
    parsed.code = found;
    parsed.size = parsed.complex ? 2 * size : size;
    return parsed;
}

CodeKind kind_of(const Parsed &parsed) noexcept
{
    return parsed.complex ? CodeKind::complex : parsed.code->kind;
}

CodeKind kind_of(const ElementType &type) noexcept
{
    switch (type.kind) {
    case ElementKind::real: return CodeKind::real;
    case ElementKind::complex: return CodeKind::complex;
    case ElementKind::signed_integer: return CodeKind::signed_integer;
    case ElementKind::unsigned_integer: return CodeKind::unsigned_integer;
    }
    return CodeKind::other;
}

}  // namespace

int check_format(const char *format, const ElementType &type) noexcept
{
    Parsed parsed = parse(format);
    if (parsed.wrong_byte_order) {
        PyErr_SetString(PyExc_ValueError, little_endian_host
                                              ? "Big-endian buffer not supported on little-endian compiler"
                                              : "Little-endian buffer not supported on big-endian compiler");
        return -1;
    }
    if (parsed.code != nullptr && kind_of(parsed) == kind_of(type) && parsed.size == type.size)
        return 0;
    // Name what the buffer holds: a C type name, or the text itself when it is
    // not one element.  A name equal to the expected one ("unsigned long" of 8
    // bytes offered as tarnik's 32-bit 'unsigned long') also gets its size.
    char name[96];
    if (parsed.code != nullptr)
        std::snprintf(name, sizeof name, "%s%s", parsed.complex ? "complex " : "", parsed.code->name);
    else
        std::snprintf(name, sizeof name, "%s", format != nullptr ? format : "B");
    char got[128];
    if (std::strcmp(name, type.name) == 0)
        std::snprintf(got, sizeof got, "'%s' (%zu bytes)", name, parsed.size);
    else
        std::snprintf(got, sizeof got, "'%s'", name);
    PyErr_Format(PyExc_ValueError, "Buffer dtype mismatch, expected %s%s%s but got %s", "'", type.name,
                 "'", got);
    return -1;
}

std::size_t format_item_size(const char *format) noexcept
{
    Parsed parsed = parse(format);
    return parsed.code != nullptr ? parsed.size : 0;
}

bool same_element_format(const char *a, const char *b) noexcept
{
    if (std::strcmp(a != nullptr ? a : "B", b != nullptr ? b : "B") == 0)
        return true;
    Parsed x = parse(a), y = parse(b);
    return x.code != nullptr && y.code != nullptr && !x.wrong_byte_order && !y.wrong_byte_order &&
           kind_of(x) == kind_of(y) && x.size == y.size;
}

int too_long(const char *what, int64_t elements) noexcept
{
    if (elements <= int64_t(max_view_elements))
        return 0;
    PyErr_Format(PyExc_ValueError, "%s of %lld elements is too long for a view (at most %u)", what,
                 static_cast<long long>(elements), max_view_elements);
    return -1;
}

int item_size_mismatch(Py_ssize_t itemsize, const ElementType &type) noexcept
{
    PyErr_Format(PyExc_ValueError, "Item size of buffer (%zu byte%s) does not match size of '%s' (%zu byte%s)",
                 std::size_t(itemsize), itemsize > 1 ? "s" : "", type.name, type.size,
                 type.size > 1 ? "s" : "");
    return -1;
}

// ---- element conversions ----------------------------------------------------------------
// Elements are copied with memcpy: strides of any size are accepted, so an
// element need not be aligned.

namespace {

template <class T>
T read(const char *item) noexcept
{
    T value;
    std::memcpy(&value, item, sizeof value);
    return value;
}

template <class T>
int write(char *item, T value) noexcept
{
    std::memcpy(item, &value, sizeof value);
    return 0;
}

PyObject *get_double(const char *item) noexcept { return PyFloat_FromDouble(read<double>(item)); }

int set_double(char *item, PyObject *object) noexcept
{
    if (PyFloat_CheckExact(object))
        return write(item, PyFloat_AS_DOUBLE(object));
    double value = PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred())
        return -1;
    return write(item, value);
}

PyObject *get_float(const char *item) noexcept { return PyFloat_FromDouble(read<float>(item)); }

int set_float(char *item, PyObject *object) noexcept
{
    double value = PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred())
        return -1;
    return write(item, float(value));
}

PyObject *get_complex(const char *item) noexcept { return PyComplex_FromCComplex(read<Py_complex>(item)); }

// Py_complex is the element layout: two doubles, real part first.
int set_complex(char *item, PyObject *object) noexcept
{
    if (PyComplex_CheckExact(object))
        return write(item, reinterpret_cast<PyComplexObject *>(object)->cval);
    Py_complex value = PyComplex_AsCComplex(object);
    if (value.real == -1.0 && PyErr_Occurred())
        return -1;
    return write(item, value);
}

PyObject *get_int(const char *item) noexcept { return PyLong_FromLong(read<int32_t>(item)); }

int set_int(char *item, PyObject *object) noexcept
{
    long value = PyLong_AsLong(object);
    if (value == -1 && PyErr_Occurred())
        return -1;
    if (value < INT32_MIN || value > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C int");
        return -1;
    }
    return write(item, int32_t(value));
}

PyObject *get_unsigned(const char *item) noexcept { return PyLong_FromUnsignedLong(read<uint32_t>(item)); }

int set_unsigned(char *item, PyObject *object) noexcept
{
    Ref index = Ref::steal(PyNumber_Index(object));
    if (!index)
        return -1;
    unsigned long value = PyLong_AsUnsignedLong(index.get());
    if (value == static_cast<unsigned long>(-1) && PyErr_Occurred())
        return -1;
    if (value > UINT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C unsigned int");
        return -1;
    }
    return write(item, uint32_t(value));
}

constexpr Conversions double_conversions{&get_double, &set_double};
constexpr Conversions float_conversions{&get_float, &set_float};
constexpr Conversions complex_conversions{&get_complex, &set_complex};
constexpr Conversions int_conversions{&get_int, &set_int};
constexpr Conversions unsigned_conversions{&get_unsigned, &set_unsigned};

}  // namespace

const Conversions *conversions_for(const ElementType &type) noexcept
{
    if (type == element_double)
        return &double_conversions;
    if (type == element_double_complex)
        return &complex_conversions;
    if (type == element_int)
        return &int_conversions;
    if (type == element_unsigned_long)
        return &unsigned_conversions;
    if (type == element_float)
        return &float_conversions;
    return nullptr;
}

// ---- runtime constants --------------------------------------------------------------------
// The names of the element kinds, one interned string each for the life of
// the process; _restore_view_constant maps a name back to its constant, so a
// constant that went through pickling comes back as the same object.  The
// constants and that module-level function are part of the documented surface
// of every module that carries the runtime (as is the pickling refusal of View
// and ResultArray), which callers may rely on; nothing in tarnik calls it.

namespace {

constexpr const char *constant_names[] = {"real", "complex", "signed integer", "unsigned integer"};
PyObject *constants[std::size(constant_names)];
char restore_qualname[160];

int make_constants() noexcept
{
    for (std::size_t i = 0; i < std::size(constant_names); ++i) {
        if (constants[i] == nullptr && (constants[i] = PyUnicode_InternFromString(constant_names[i])) == nullptr)
            return -1;
    }
    return 0;
}

PyObject *restore_view_constant(PyObject *, PyObject *name) noexcept
{
    if (!PyUnicode_Check(name)) {
        PyErr_Format(PyExc_TypeError, "view constant name must be str, not %.200s", Py_TYPE(name)->tp_name);
    } else {
        for (PyObject *constant : constants) {
            if (constant == nullptr)
                continue;
            if (PyUnicode_Compare(constant, name) == 0)
                return Py_NewRef(constant);
        }
        if (!PyErr_Occurred())
            PyErr_Format(PyExc_ValueError, "unknown view constant %R", name);
    }
    TARNIK_TRACEBACK(restore_qualname);
    return nullptr;
}

PyMethodDef runtime_functions[] = {
    {"_restore_view_constant", &restore_view_constant, METH_O,
     "_restore_view_constant($module, name, /)\n--\n\n"
     "Return the view runtime's constant of the given name (used when unpickling)."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// ---- checks shared by every way a buffer becomes a view ------------------------------------

int check_buffer(const Py_buffer &buffer, const ElementType &type, bool format) noexcept
{
    if (buffer.ndim != 1) {
        PyErr_Format(PyExc_ValueError, "Buffer has wrong number of dimensions (expected %d, got %d)", 1,
                     buffer.ndim);
        return -1;
    }
    if (format && check_format(buffer.format, type) < 0)
        return -1;
    if (buffer.itemsize != Py_ssize_t(type.size))
        return item_size_mismatch(buffer.itemsize, type);
    Py_ssize_t elements = buffer.shape != nullptr ? buffer.shape[0] : buffer.len / buffer.itemsize;
    if (too_long("Buffer", elements) < 0)
        return -1;
    if (buffer.len > 0) {
        if (buffer.suboffsets != nullptr && buffer.suboffsets[0] >= 0) {
            PyErr_Format(PyExc_ValueError, "Buffer not compatible with direct access in dimension %d.", 0);
            return -1;
        }
        Py_ssize_t extent = buffer.shape != nullptr ? buffer.shape[0] : buffer.len / buffer.itemsize;
        if (extent > 1 && buffer.strides == nullptr && buffer.suboffsets != nullptr) {
            PyErr_SetString(PyExc_ValueError, "Buffer exposes suboffsets but no strides");
            return -1;
        }
    }
    return 0;
}

}  // namespace views

// ---- the operations -----------------------------------------------------------------------

using views::View;

SliceView view_from_object_with(PyObject *object, const ElementType &type, ViewRequest request,
                                ViewShape *shape) noexcept
{
    if (object == Py_None) {
        SliceView none = slice_view_empty();
        none.owner = Py_None;
        if (shape != nullptr)
            *shape = ViewShape{1, {0, 0}};
        return none;
    }
    if (views::is_view(object)) {
        // A view object of this module taken back: it is the owner itself,
        // with no new buffer request, refused as its export would refuse.
        View *own = reinterpret_cast<View *>(object);
        if (*own->type == type) {
            if (own->view.readonly && !request.read_only) {
                PyErr_SetString(PyExc_BufferError, "underlying buffer is not writable");
                return slice_view_empty();
            }
            if (request.rows && !views::contiguous(own)) {
                PyErr_SetString(PyExc_BufferError, "underlying buffer is not C-contiguous");
                return slice_view_empty();
            }
            if (views::check_buffer(own->view, type, false) < 0)
                return slice_view_empty();
            if (shape != nullptr)
                *shape = ViewShape{1, {own->shape[0], 0}};
            return views::acquire(own);
        }
    }
    View *owner = views::owner_over(object, type, true, request, shape);
    return owner != nullptr ? views::adopt(owner) : slice_view_empty();
}

SliceView view_from_object(PyObject *object, const ElementType &type) noexcept
{
    return view_from_object_with(object, type, ViewRequest{}, nullptr);
}

SliceView new_result_array_holding_gil(int64_t n, const ElementType &type) noexcept
{
    if (views::too_long("Result array", n) < 0)
        return slice_view_empty();
    Py_ssize_t shape[1] = {Py_ssize_t(n)};
    // The array is the owner of its views: it was made for `type`, so its
    // format needs no parsing, and no owner object stands between.
    PyObject *array = views::new_array(shape, 1, Py_ssize_t(type.size), type.format, false);
    return array != nullptr ? views::array_owning_view(array) : slice_view_empty();
}

SliceView new_result_array(int64_t n, const ElementType &type) noexcept
{
    Gil gil;
    return new_result_array_holding_gil(n, type);
}

SliceView new_result_array(int64_t n, const ElementType &type, const char *qualname) noexcept
{
    Gil gil;
    SliceView result = new_result_array_holding_gil(n, type);
    if (result.owner == nullptr)
        TARNIK_TRACEBACK(qualname);
    return result;
}

PyObject *view_to_object(SliceView view, const ElementType &type) noexcept
{
    if (view.owner == nullptr) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_SystemError, "view_to_object() was given the empty view");
        return nullptr;
    }
    if (view.owner == Py_None)
        return Py_NewRef(Py_None);
    return reinterpret_cast<PyObject *>(views::present(view, type, false));
}

PyObject *view_hand_back(SliceView *holder, const ElementType &type) noexcept
{
    if (holder->owner == nullptr) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_SystemError, "view_hand_back() was given the empty view");
        return nullptr;
    }
    if (holder->owner == Py_None) {
        holder->owner = nullptr;
        return Py_NewRef(Py_None);
    }
    PyObject *object = reinterpret_cast<PyObject *>(views::present(*holder, type, true));
    view_release(holder);  // on failure the acquisition still goes; on success it is empty already
    return object;
}

int view_runtime_ready(PyObject *) noexcept
{
    if (!(views::view_meta_type.tp_flags & Py_TPFLAGS_READY))
        views::prepare_view_meta_type();
    if (!(views::view_type.tp_flags & Py_TPFLAGS_READY))
        views::prepare_view_type();
    if (!(views::array_type.tp_flags & Py_TPFLAGS_READY))
        views::prepare_array_type();
    if (PyType_Ready(&views::view_meta_type) < 0 || PyType_Ready(&views::view_type) < 0 ||
        PyType_Ready(&views::array_type) < 0)
        return -1;
    return 0;
}

int view_runtime_finish(PyObject *module) noexcept
{
    if (views::make_constants() < 0)
        return -1;
    const char *name = PyModule_GetName(module);
    if (name == nullptr)
        return -1;
    if (views::restore_qualname[0] == '\0')
        std::snprintf(views::restore_qualname, sizeof views::restore_qualname, "%s._restore_view_constant",
                      name);
    return PyModule_AddFunctions(module, views::runtime_functions);
}

}  // namespace tarnik
