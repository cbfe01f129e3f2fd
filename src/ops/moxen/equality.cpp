// Equality and closeness kernels: equal_0 .. equal_5, cequal, allclose,
// callclose, anyclose, canyclose.
//
// They read lent views only: no GIL, no allocation, no error.  Closeness of
// one pair is tarnik.ops.quillet's matter (bound by exec); these kernels
// resolve the tolerances once and hand them to the predicate explicitly.
#include <algorithm>

#include "kernels.hpp"

namespace tarnik::moxen {
namespace {

// ---- Dense equality ----------------------------------------------------------

// Vector lanes compared per step: IEEE comparison in each lane, the masks
// and-ed together; a block's verdict ends the scan at the first difference
// within a block of work.
typedef double f64x4 __attribute__((vector_size(32)));
typedef float f32x8 __attribute__((vector_size(32)));
typedef int64_t i64x4 __attribute__((vector_size(32)));
typedef int32_t i32x8 __attribute__((vector_size(32)));

constexpr std::size_t equal_block = 512;

template <class T, class V, class M>
MOXEN_INLINE bool blocks_equal(const T *a, const T *b, std::size_t n) noexcept
{
    constexpr std::size_t lanes = sizeof(V) / sizeof(T), step = 4 * lanes;
    std::size_t i = 0, vector_end = n - n % step;
    while (i < vector_end) {
        std::size_t stop = std::min(vector_end, i + equal_block);
        M same = ~M{};
        for (; i < stop; i += step)
            for (std::size_t k = 0; k < 4; ++k) {
                V va, vb;
                std::memcpy(&va, a + i + k * lanes, sizeof va);
                std::memcpy(&vb, b + i + k * lanes, sizeof vb);
                same &= (M)(va == vb);
            }
        for (std::size_t lane = 0; lane < lanes; ++lane)
            if (same[lane] == 0)
                return false;
    }
    for (; i < n; ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

// IEEE comparison, so NaN != NaN and +0 == -0: whole-block memcmp would get
// both wrong for floats.  Complex views compare as 2n doubles.
MOXEN_AVX2 bool dense_equal_avx2(const double *a, const double *b, std::size_t n) noexcept
{
    return blocks_equal<double, f64x4, i64x4>(a, b, n);
}
MOXEN_AVX2 bool dense_equal_avx2(const float *a, const float *b, std::size_t n) noexcept
{
    return blocks_equal<float, f32x8, i32x8>(a, b, n);
}

template <class T>
bool dense_equal(const T *a, const T *b, std::size_t n) noexcept
{
    if (simd_level() >= SimdLevel::avx2)
        return dense_equal_avx2(a, b, n);
    if constexpr (sizeof(T) == 8)
        return blocks_equal<double, f64x4, i64x4>(a, b, n);
    else
        return blocks_equal<float, f32x8, i32x8>(a, b, n);
}

// Lowest address of a view whose elements are adjacent in memory, forwards
// (stride == size) or backwards (stride == -size), else nullptr.  Two views
// with the same stride pair element i with element i at the same offset
// from their lowest addresses, so they may be compared as plain arrays.
inline const char *adjacent_base(const SliceView &view, int64_t n, int64_t size) noexcept
{
    if (view.strides[0] == size)
        return view.data;
    if (view.strides[0] == -size)
        return view.data - (n - 1) * size;
    return nullptr;
}

// ---- Per-tag equality ---------------------------------------------------------

template <class Tag> struct Equality;

template <> struct Equality<Word32> {
    static bool run(const SliceView &xs, const SliceView &ys, int64_t n) noexcept
    {
        // Words compare by their bits: memcmp is exact here.
        const char *a = adjacent_base(xs, n, 4), *b = adjacent_base(ys, n, 4);
        if (a && b && xs.strides[0] == ys.strides[0])
            return std::memcmp(a, b, std::size_t(n) * 4) == 0;
        for (int64_t i = 0; i < n; ++i)
            if (element<uint32_t>(xs, i) != element<uint32_t>(ys, i))
                return false;
        return true;
    }
};

template <class T> struct FloatEquality {
    static bool run(const SliceView &xs, const SliceView &ys, int64_t n) noexcept
    {
        const char *a = adjacent_base(xs, n, sizeof(T)), *b = adjacent_base(ys, n, sizeof(T));
        if (a && b && xs.strides[0] == ys.strides[0] && is_aligned<T>(a) && is_aligned<T>(b))
            return dense_equal(reinterpret_cast<const T *>(a), reinterpret_cast<const T *>(b),
                               std::size_t(n));
        for (int64_t i = 0; i < n; ++i)
            if (!(element<T>(xs, i) == element<T>(ys, i)))
                return false;
        return true;
    }
};
template <> struct Equality<Float32> : FloatEquality<float> {};
template <> struct Equality<Float64> : FloatEquality<double> {};

template <> struct Equality<Complex128> {
    static bool run(const SliceView &xs, const SliceView &ys, int64_t n) noexcept
    {
        const char *a = adjacent_base(xs, n, 16), *b = adjacent_base(ys, n, 16);
        if (a && b && xs.strides[0] == ys.strides[0] && is_aligned<double>(a) && is_aligned<double>(b))
            return dense_equal(reinterpret_cast<const double *>(a),
                               reinterpret_cast<const double *>(b), std::size_t(n) * 2);
        for (int64_t i = 0; i < n; ++i) {
            Py_complex x = element<Py_complex>(xs, i), y = element<Py_complex>(ys, i);
            if (!(x.real == y.real && x.imag == y.imag))
                return false;
        }
        return true;
    }
};

// ---- Closeness predicates ------------------------------------------------------

template <class Tag> struct Predicate;
template <> struct Predicate<Float64> {
    static int call(double x, double y, CloseOptions *record) noexcept
    {
        return state.isclose(x, y, record);
    }
};
template <> struct Predicate<Complex128> {
    static int call(Py_complex x, Py_complex y, CloseOptions *record) noexcept
    {
        return state.cisclose(x, y, record);
    }
};

}  // namespace

// ---- Kernels ------------------------------------------------------------------

template <class Tag>
int equal(SliceView xs, SliceView ys) noexcept
{
    int64_t n = length(xs);
    if (n != length(ys))
        return 0;
    if (n == 0)
        return 1;
    return Equality<Tag>::run(xs, ys, n) ? 1 : 0;
}

template <class Tag, Quantifier q>
int close(SliceView xs, SliceView ys, CloseOptions *options) noexcept
{
    double rtol = QUILLET_DEFAULT_RTOL, atol = QUILLET_DEFAULT_ATOL;
    if (options != nullptr && options->count >= 1) {
        rtol = options->rtol;
        if (options->count >= 2)
            atol = options->atol;
    }
    int64_t n = length(xs);
    if (n != length(ys))
        return 0;
    using T = typename Tag::value;
    for (int64_t i = 0; i < n; ++i) {
        // Refilled per call: a predicate that writes the record cannot
        // change the tolerances of the next pair.
        CloseOptions record{2, rtol, atol};
        int is_close = Predicate<Tag>::call(element<T>(xs, i), element<T>(ys, i), &record);
        if (q == Quantifier::all && !is_close)
            return 0;
        if (q == Quantifier::any && is_close)
            return 1;
    }
    return q == Quantifier::all ? 1 : 0;
}

template int equal<Word32>(SliceView, SliceView) noexcept;
template int equal<Float32>(SliceView, SliceView) noexcept;
template int equal<Float64>(SliceView, SliceView) noexcept;
template int equal<Complex128>(SliceView, SliceView) noexcept;
template int close<Float64, Quantifier::all>(SliceView, SliceView, CloseOptions *) noexcept;
template int close<Float64, Quantifier::any>(SliceView, SliceView, CloseOptions *) noexcept;
template int close<Complex128, Quantifier::all>(SliceView, SliceView, CloseOptions *) noexcept;
template int close<Complex128, Quantifier::any>(SliceView, SliceView, CloseOptions *) noexcept;

}  // namespace tarnik::moxen
