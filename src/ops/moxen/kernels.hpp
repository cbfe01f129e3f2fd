// Private header of tarnik.ops.moxen: element tags and access, the error
// helpers the kernels share, the process-wide module state, and the
// kernel declarations that the entry table (entries.cpp) instantiates.
//
// Kernels are noexcept and never let a C++ exception out.  Views they are
// given are lent (never retained or released); views they return carry one
// acquisition.  Element loops run without taking the GIL; only the steps
// documented in tarnik/moxen.h take it, through PyGILState_Ensure(), so a
// kernel behaves the same whether or not its caller holds the GIL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "interop.hpp"
#include "tarnik/moxen.h"
#include "tarnik/quillet.h"
#include "levels/levels.hpp"
#include "views.hpp"

namespace tarnik::moxen {

// ---- Process-wide state (written by exec only) -------------------------------

// The builtins exec looks up, in lookup order: X(enumerator, name).  Part of
// the module's documented surface (module.cpp); the kernels use ValueError.
#define TARNIK_MOXEN_BUILTINS(X)                                                          \
    X(b_range, "range") X(b_value_error, "ValueError") X(b_memory_error, "MemoryError")   \
    X(b_enumerate, "enumerate") X(b_type_error, "TypeError") X(b_ellipsis, "Ellipsis")    \
    X(b_id, "id") X(b_index_error, "IndexError")

enum Builtin {
#define TARNIK_MOXEN_BUILTIN_ENUM(id, name) id,
    TARNIK_MOXEN_BUILTINS(TARNIK_MOXEN_BUILTIN_ENUM)
#undef TARNIK_MOXEN_BUILTIN_ENUM
    builtin_count
};

struct ModuleState {
    PyObject *builtins[builtin_count] = {};
    PyObject *empty_sequence_args = nullptr;  // ("Empty sequence.",)
    QuilletIsCloseFn isclose = nullptr;
    QuilletCIsCloseFn cisclose = nullptr;
};
extern ModuleState state;

// ---- Entry table -------------------------------------------------------------

struct EntryRow {
    const char *name;
    void *function;
    const char *signature;
};
extern const EntryRow entry_table[];
extern const std::size_t entry_count;

// ---- Element tags ------------------------------------------------------------

// Positions 0 to 3 of the templates: 32-bit words, whose equality, wrapping
// sum and wrapping product do not depend on signedness.
struct Word32 { using value = uint32_t; };
struct Float32 { using value = float; };
struct Float64 { using value = double; };
struct Complex128 { using value = Py_complex; };

// ---- Element access ----------------------------------------------------------

inline int64_t length(const SliceView &view) noexcept { return view.shape[0] > 0 ? view.shape[0] : 0; }

// Strided views may be unaligned (a field of a packed record array), so
// generic loops go through memcpy, which compiles to a plain load or store.
template <class T>
inline T load(const char *address) noexcept
{
    T value;
    std::memcpy(&value, address, sizeof value);
    return value;
}
template <class T>
inline void store(char *address, T value) noexcept
{
    std::memcpy(address, &value, sizeof value);
}
template <class T>
inline T element(const SliceView &view, int64_t i) noexcept
{
    return load<T>(view.data + i * view.strides[0]);
}

// is_dense and is_aligned: views.hpp.

// ---- errors (Gil: interop.hpp) ------------------------------------------------

// Dispose of the pending exception of a number-returning kernel: print it
// with its traceback, then pass it to sys.unraisablehook with `qualname` as
// the context.  Takes the GIL itself; leaves no exception pending.
void report_unraisable(const char *qualname) noexcept;

// Raise ValueError "Empty sequence." and report it as unraisable.
void report_empty_sequence(const char *qualname) noexcept;

// Raise IndexError (formatted like PyErr_Format) with the GIL taken, add the
// traceback entry `qualname`.
void raise_index_error(const char *qualname, const char *format, ...) noexcept;

// ---- Kernels -----------------------------------------------------------------

// Equality and closeness (equality.cpp).
template <class Tag> int equal(SliceView xs, SliceView ys) noexcept;
enum class Quantifier { all, any };
template <class Tag, Quantifier q> int close(SliceView xs, SliceView ys, CloseOptions *options) noexcept;

// Element-wise (elementwise.cpp); Op is one of the structs below.
struct Sign; struct CSign; struct Fabs; struct CAbs; struct Sqrt; struct CSqrt;
template <class Op> SliceView map(SliceView x) noexcept;

// Reductions and norms (reductions.cpp).
template <class Tag> typename Tag::value sum(SliceView x) noexcept;
template <class Tag> typename Tag::value prod(SliceView x) noexcept;
double mean(SliceView x) noexcept;
double width(SliceView x) noexcept;
double cwidth(SliceView x) noexcept;
template <class Tag> double norm(SliceView x, NormOptions *options) noexcept;

// Order statistics, sorting and permutation (order.cpp).
double min(SliceView x) noexcept;
double max(SliceView x) noexcept;
uint32_t argmin(SliceView x) noexcept;
uint32_t argmax(SliceView x) noexcept;
IndexPair argminmax(SliceView x) noexcept;
void sort(SliceView x) noexcept;
SliceView argsort(SliceView x, ArgsortOptions *options) noexcept;
SliceView permute(SliceView xs, SliceView positions) noexcept;

}  // namespace tarnik::moxen
