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
// This module provides the entries of tarnik/into.h (and compiles the view
// runtime in): their types and signature texts only, no bindings.
#define TARNIK_INTO_PROVIDER
#define TARNIK_VIEWS_PROVIDER
#include "tarnik/into.h"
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
// The loop of every map: x's results stored from `out` on, out_stride
// bytes apart (any stride, any alignment).  out may be x's own memory when
// the element types agree and data and stride are x's.
template <class Op> void map_values(const SliceView &x, char *out, int64_t out_stride) noexcept;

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
// permute's steps: the index of the first of positions[0..n) that is n or
// more (-1 when there is none), and the gathering of out[i] = xs[positions[i]]
// once they are known to be in range.
int64_t first_bad_position(const SliceView &positions, int64_t n) noexcept;
void gather(const SliceView &xs, const SliceView &positions, char *out, int64_t out_stride, int64_t n) noexcept;

// ---- Into-kernels (into.cpp) --------------------------------------------------
//
// The entries of tarnik.ops.into: the caller's view checked, then the loops
// above.  No GIL, no Python object, statuses instead of exceptions.
template <class Op> int map_into(SliceView x, SliceView out, TarnikElementType out_type) noexcept;
int argsort_into(SliceView x, SliceView out, TarnikElementType out_type, ArgsortOptions *options) noexcept;
int permute_into(SliceView xs, SliceView positions, SliceView out, TarnikElementType out_type) noexcept;

// The checks every into-kernel makes of `out` (n elements of `size`
// bytes, named out_type by the caller) before writing to it, in the order
// of the statuses: its element type, its length, and the overlap of its
// elements with one another.
inline int check_out(const SliceView &out, TarnikElementType out_type, TarnikElementType result,
                     std::size_t size, int64_t n) noexcept
{
    if (out_type != result)
        return INTO_WRONG_TYPE;
    if (length(out) != n)
        return INTO_WRONG_LENGTH;
    int64_t stride = out.strides[0];
    if (n > 1 && (stride < 0 ? -stride : stride) < int64_t(size))
        return INTO_OVERLAP;
    return INTO_OK;
}

// INTO_OVERLAP when the n elements of `out` (out_size bytes each) share
// memory with the `count` elements of `input` (input_size bytes each):
// judged by the byte range [lowest element, highest element + size) of
// each.  Views hold at most 2**32 - 1 elements of at most 16 bytes, so the
// ranges cannot wrap.
inline int check_apart(const SliceView &out, std::size_t out_size, int64_t n, const SliceView &input,
                       std::size_t input_size, int64_t count) noexcept
{
    if (n <= 0 || count <= 0)
        return INTO_OK;
    auto range = [](const SliceView &view, std::size_t size, int64_t elements, std::uintptr_t &low,
                    std::uintptr_t &high) {
        auto start = reinterpret_cast<std::uintptr_t>(view.data);
        int64_t reach = (elements - 1) * view.strides[0];
        low = reach >= 0 ? start : start - std::uintptr_t(-reach);
        high = (reach >= 0 ? start + std::uintptr_t(reach) : start) + size;
    };
    std::uintptr_t out_low, out_high, input_low, input_high;
    range(out, out_size, n, out_low, out_high);
    range(input, input_size, count, input_low, input_high);
    return out_low < input_high && input_low < out_high ? INTO_OVERLAP : INTO_OK;
}

}  // namespace tarnik::moxen
