// The threaded road of tarnik.vorl wrappers (tarnik/vorl_threads.h): entries
// that native code calls with or without the GIL.
//
// The road is a client of the wrappers' documented layouts and tables, plus
// the counter protocol of vorl_sharing.hpp.  Exact Cy instances of the scalar
// families are the only wrappers whose evaluation needs nothing of the
// interpreter: the type of an object of a static class never changes
// (__class__ cannot be assigned to or from one), their classes have no
// instance dictionary and cannot be overridden, and their `f` is set once,
// before the object is handed out.  So they are evaluated here directly, with
// an atomic increment; everything else goes through slot 0 with the GIL.
#include <atomic>

#include "native.hpp"
#include "vorl_sharing.hpp"
#define TARNIK_VORL_THREADS_PROVIDER
#include "tarnik/vorl_threads.h"

namespace tarnik::native {
namespace {

// The families in tarnik.vorl's order; the first four are the scalar ones.
constexpr const char *family_names[][2] = {
    {"DoubleScalarVorl", "CyDoubleScalarVorl"},   {"DoubleBiScalarVorl", "CyDoubleBiScalarVorl"},
    {"ComplexScalarVorl", "CyComplexScalarVorl"}, {"ComplexBiScalarVorl", "CyComplexBiScalarVorl"},
    {"DoubleVectorVorl", nullptr},                {"ComplexVectorVorl", nullptr},
    {"NdArrayVorl", nullptr},
};
constexpr int family_count = int(sizeof family_names / sizeof family_names[0]);
constexpr int scalar_count = 4;

// tarnik.vorl's classes, bound the first time a wrapper is shared or reaches
// the GIL side of the road (the module is imported by then: a wrapper
// exists), and kept for the process.  Written once with the GIL held; the
// exact Cy classes are read without it, and a thread that reads null just
// takes the GIL side.
PyTypeObject *family_bases[family_count];
std::atomic<PyTypeObject *> exact_cy[scalar_count];
bool classes_bound = false;

PyTypeObject *class_named(PyObject *vorl, const char *name) noexcept
{
    PyObject *object = PyObject_GetAttrString(vorl, name);
    if (object != nullptr && !PyType_Check(object)) {
        PyErr_Format(PyExc_TypeError, "tarnik.vorl.%s is not a class", name);
        Py_CLEAR(object);
    }
    return reinterpret_cast<PyTypeObject *>(object);
}

// GIL held.  0, or -1 with an exception set.
int bind_classes() noexcept
{
    if (classes_bound)
        return 0;
    Ref vorl = Ref::steal(PyImport_ImportModule("tarnik.vorl"));
    if (!vorl)
        return -1;
    PyTypeObject *bases[family_count] = {}, *cy[scalar_count] = {};
    for (int i = 0; i < family_count; ++i) {
        bases[i] = class_named(vorl.get(), family_names[i][0]);
        if (bases[i] != nullptr && i < scalar_count)
            cy[i] = class_named(vorl.get(), family_names[i][1]);
        if (bases[i] == nullptr || (i < scalar_count && cy[i] == nullptr)) {
            for (int j = 0; j <= i; ++j) {
                Py_XDECREF(bases[j]);
                Py_XDECREF(j < scalar_count ? cy[j] : nullptr);
            }
            return -1;
        }
    }
    for (int i = 0; i < family_count; ++i)
        family_bases[i] = bases[i];  // references kept for the process
    for (int i = 0; i < scalar_count; ++i)
        exact_cy[i].store(cy[i], std::memory_order_relaxed);
    classes_bound = true;
    return 0;
}

// Mark `object` shared when the road evaluates it without the GIL (an exact
// Cy instance of a scalar family); nothing to do for the others, whose
// counting always happens under the GIL.  GIL held, classes bound.
void share_bound(PyObject *object) noexcept
{
    for (int i = 0; i < scalar_count; ++i)
        if (Py_TYPE(object) == exact_cy[i].load(std::memory_order_relaxed))
            sharing::mark_shared(reinterpret_cast<TrackedVorlObject *>(object));
}

int entry_share(PyObject *wrapper) noexcept
{
    if (bind_classes() < 0)
        return -1;
    for (int i = 0; i < family_count; ++i)
        if (PyObject_TypeCheck(wrapper, family_bases[i])) {
            share_bound(wrapper);
            return 0;
        }
    PyErr_Format(PyExc_TypeError, "vorl_share() expects a tarnik.vorl wrapper, got %.200s",
                 Py_TYPE(wrapper)->tp_name);
    return -1;
}

// A failed evaluation: the exception goes to the caller, or is reported as
// unraisable when the caller does not take it.  GIL held.
int hand_over(PyObject **error, PyObject *wrapper) noexcept
{
    if (error != nullptr) {
        *error = compat::take_exception();
    } else {
        PyErr_WriteUnraisable(wrapper);
    }
    return -1;
}

// Whether a slot-0 result is a failure: the view and NdArray families show
// it in the value, the scalar ones only in the error indicator.
bool failed(const SliceView &result) noexcept { return result.owner == nullptr; }
bool failed(PyObject *result) noexcept { return result == nullptr; }
template <class Result>
bool failed(const Result &) noexcept
{
    return PyErr_Occurred() != nullptr;
}

// Slot 0 with the GIL: Py instances, subclass instances, overrides, empty Cy
// wrappers, the abstract bases, the vector and NdArray families, and an
// exact Cy scalar wrapper's first evaluation before it was shared.
template <class Object, class Result, class... A>
[[gnu::noinline]] int eval_with_gil(Object *self, A... a, Result *result, PyObject **error) noexcept
{
    Gil gil;
    PyObject *object = reinterpret_cast<PyObject *>(self);
    if (bind_classes() < 0)
        return hand_over(error, object);
    share_bound(object);
    *result = self->ops->eval(self, a...);
    return failed(*result) ? hand_over(error, object) : 0;
}

// The scalar families: exact Cy instances never touch the interpreter.
template <int family, class Object, class Cy, class Result, class... A>
int eval_scalar(Object *self, A... a, Result *result, PyObject **error) noexcept
{
    PyObject *object = reinterpret_cast<PyObject *>(self);
    if (Py_TYPE(object) == exact_cy[family].load(std::memory_order_relaxed) &&
        sharing::is_shared(&self->base)) [[likely]] {
        auto f = reinterpret_cast<Cy *>(self)->f;
        if (f != nullptr) [[likely]] {
            sharing::count_shared(&self->base);
            *result = f(a...);
            return 0;
        }
    }
    return eval_with_gil<Object, Result, A...>(self, a..., result, error);
}

// A batch: one addition to the counter for an exact Cy wrapper, one GIL
// acquisition for the others.
template <int family, class Object, class Cy, class Result, class... A>
int64_t eval_scalar_n(Object *self, int64_t n, const A *...x, Result *result, PyObject **error) noexcept
{
    if (n <= 0)
        return 0;
    PyObject *object = reinterpret_cast<PyObject *>(self);
    if (Py_TYPE(object) == exact_cy[family].load(std::memory_order_relaxed) &&
        sharing::is_shared(&self->base)) [[likely]] {
        auto f = reinterpret_cast<Cy *>(self)->f;
        if (f != nullptr) [[likely]] {
            sharing::count_shared(&self->base, uint32_t(uint64_t(n)));
            for (int64_t i = 0; i < n; ++i)
                result[i] = f(x[i]...);
            return n;
        }
    }
    Gil gil;
    if (bind_classes() < 0) {
        hand_over(error, object);
        return 0;
    }
    share_bound(object);
    for (int64_t i = 0; i < n; ++i) {
        result[i] = self->ops->eval(self, x[i]...);
        if (PyErr_Occurred()) {
            hand_over(error, object);
            return i;
        }
    }
    return n;
}

int entry_double_scalar(DoubleScalarVorlObject *self, double x, double *result, PyObject **error) noexcept
{
    return eval_scalar<0, DoubleScalarVorlObject, CyDoubleScalarVorlObject, double, double>(self, x, result,
                                                                                           error);
}

int entry_double_biscalar(DoubleBiScalarVorlObject *self, double a, double b, DoublePair *result,
                          PyObject **error) noexcept
{
    return eval_scalar<1, DoubleBiScalarVorlObject, CyDoubleBiScalarVorlObject, DoublePair, double, double>(
        self, a, b, result, error);
}

int entry_complex_scalar(ComplexScalarVorlObject *self, Py_complex x, Py_complex *result,
                         PyObject **error) noexcept
{
    return eval_scalar<2, ComplexScalarVorlObject, CyComplexScalarVorlObject, Py_complex, Py_complex>(
        self, x, result, error);
}

int entry_complex_biscalar(ComplexBiScalarVorlObject *self, Py_complex a, Py_complex b, ComplexPair *result,
                           PyObject **error) noexcept
{
    return eval_scalar<3, ComplexBiScalarVorlObject, CyComplexBiScalarVorlObject, ComplexPair, Py_complex,
                       Py_complex>(self, a, b, result, error);
}

int entry_double_vector(DoubleVectorVorlObject *self, SliceView x, SliceView *result, PyObject **error) noexcept
{
    return eval_with_gil<DoubleVectorVorlObject, SliceView, SliceView>(self, x, result, error);
}

int entry_complex_vector(ComplexVectorVorlObject *self, SliceView x, SliceView *result,
                         PyObject **error) noexcept
{
    return eval_with_gil<ComplexVectorVorlObject, SliceView, SliceView>(self, x, result, error);
}

int entry_ndarray(NdArrayVorlObject *self, PyObject *x, PyObject **result, PyObject **error) noexcept
{
    return eval_with_gil<NdArrayVorlObject, PyObject *, PyObject *>(self, x, result, error);
}

int64_t entry_double_scalar_n(DoubleScalarVorlObject *self, int64_t n, const double *x, double *result,
                              PyObject **error) noexcept
{
    return eval_scalar_n<0, DoubleScalarVorlObject, CyDoubleScalarVorlObject, double, double>(self, n, x,
                                                                                             result, error);
}

int64_t entry_double_biscalar_n(DoubleBiScalarVorlObject *self, int64_t n, const double *a, const double *b,
                                DoublePair *result, PyObject **error) noexcept
{
    return eval_scalar_n<1, DoubleBiScalarVorlObject, CyDoubleBiScalarVorlObject, DoublePair, double, double>(
        self, n, a, b, result, error);
}

int64_t entry_complex_scalar_n(ComplexScalarVorlObject *self, int64_t n, const Py_complex *x,
                               Py_complex *result, PyObject **error) noexcept
{
    return eval_scalar_n<2, ComplexScalarVorlObject, CyComplexScalarVorlObject, Py_complex, Py_complex>(
        self, n, x, result, error);
}

int64_t entry_complex_biscalar_n(ComplexBiScalarVorlObject *self, int64_t n, const Py_complex *a,
                                 const Py_complex *b, ComplexPair *result, PyObject **error) noexcept
{
    return eval_scalar_n<3, ComplexBiScalarVorlObject, CyComplexBiScalarVorlObject, ComplexPair, Py_complex,
                         Py_complex>(self, n, a, b, result, error);
}

// Checked against the header's types, so an entry whose signature drifted
// does not compile.
constexpr TarnikVorlShareFn vorl_share = &entry_share;
constexpr TarnikVorlEvalDoubleScalarFn vorl_eval_double_scalar = &entry_double_scalar;
constexpr TarnikVorlEvalDoubleBiScalarFn vorl_eval_double_biscalar = &entry_double_biscalar;
constexpr TarnikVorlEvalComplexScalarFn vorl_eval_complex_scalar = &entry_complex_scalar;
constexpr TarnikVorlEvalComplexBiScalarFn vorl_eval_complex_biscalar = &entry_complex_biscalar;
constexpr TarnikVorlEvalDoubleVectorFn vorl_eval_double_vector = &entry_double_vector;
constexpr TarnikVorlEvalComplexVectorFn vorl_eval_complex_vector = &entry_complex_vector;
constexpr TarnikVorlEvalNdArrayFn vorl_eval_ndarray = &entry_ndarray;
constexpr TarnikVorlEvalDoubleScalarNFn vorl_eval_double_scalar_n = &entry_double_scalar_n;
constexpr TarnikVorlEvalDoubleBiScalarNFn vorl_eval_double_biscalar_n = &entry_double_biscalar_n;
constexpr TarnikVorlEvalComplexScalarNFn vorl_eval_complex_scalar_n = &entry_complex_scalar_n;
constexpr TarnikVorlEvalComplexBiScalarNFn vorl_eval_complex_biscalar_n = &entry_complex_biscalar_n;

}  // namespace

int publish_thread_entries(PyObject *module) noexcept
{
#define TARNIK_PUBLISH_(name, type, signature)                                                 \
    if (publish_entry(module, #name, reinterpret_cast<void *>(name), signature) < 0) \
        return -1;
    TARNIK_VORL_THREADS_ENTRIES(TARNIK_PUBLISH_)
#undef TARNIK_PUBLISH_
    return 0;
}

}  // namespace tarnik::native
