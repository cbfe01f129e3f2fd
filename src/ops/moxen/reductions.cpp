// Reductions and norms: sum_0 .. sum_6, prod_0 .. prod_6 (and cprod), mean,
// width, cwidth, norm, cnorm.
//
// Float accumulation is strictly sequential in index order, so results are
// reproducible bit for bit: only the 32-bit word sums and products, whose
// wrapping arithmetic is associative, are vectorized.  Sums, products and
// mean never take the GIL; width, cwidth and the norms of order +-inf take
// it only to report an empty view.
#include <cmath>
#include <limits>
#include <type_traits>

#include "exact/exact.hpp"
#include "kernels.hpp"

namespace tarnik::moxen {
namespace {

constexpr const char *q_cwidth = "tarnik.ops.moxen.cwidth";

// ---- Sums and products -------------------------------------------------------------

template <class Tag> struct Arithmetic;

template <> struct Arithmetic<Word32> {
    static uint32_t zero() noexcept { return 0; }
    static uint32_t one() noexcept { return 1; }
    static uint32_t add(uint32_t s, uint32_t x) noexcept { return s + x; }
    static uint32_t mul(uint32_t p, uint32_t x) noexcept { return p * x; }
    static constexpr bool associative = true;
};

template <class T> struct RealArithmetic {
    static T zero() noexcept { return T(0); }
    static T one() noexcept { return T(1); }
    static T add(T s, T x) noexcept { return s + x; }
    static T mul(T p, T x) noexcept { return p * x; }
    static constexpr bool associative = false;
};
template <> struct Arithmetic<Float32> : RealArithmetic<float> {};
template <> struct Arithmetic<Float64> : RealArithmetic<double> {};

template <> struct Arithmetic<Complex128> {
    static Py_complex zero() noexcept { return Py_complex{0.0, 0.0}; }
    static Py_complex one() noexcept { return Py_complex{1.0, 0.0}; }
    static Py_complex add(Py_complex s, Py_complex x) noexcept
    {
        return Py_complex{s.real + x.real, s.imag + x.imag};
    }
    // The textbook product, both parts from the old accumulator; no
    // recovery of infinities from NaN results.
    static Py_complex mul(Py_complex p, Py_complex x) noexcept
    {
        return Py_complex{p.real * x.real - p.imag * x.imag, p.real * x.imag + p.imag * x.real};
    }
    static constexpr bool associative = false;
};

enum class Fold { add, mul };

template <class Tag, Fold fold>
inline typename Tag::value fold_step(typename Tag::value a, typename Tag::value x) noexcept
{
    return fold == Fold::add ? Arithmetic<Tag>::add(a, x) : Arithmetic<Tag>::mul(a, x);
}

// Word arithmetic may be reordered freely, so this loop vectorizes; it is
// only instantiated for Word32.
template <class Tag, Fold fold>
MOXEN_INLINE typename Tag::value dense_fold_body(const typename Tag::value *x, std::size_t n,
                                                 typename Tag::value start) noexcept
{
    typename Tag::value a = start;
    for (std::size_t i = 0; i < n; ++i)
        a = fold_step<Tag, fold>(a, x[i]);
    return a;
}

template <class Tag, Fold fold>
MOXEN_AVX2 typename Tag::value dense_fold_avx2(const typename Tag::value *x, std::size_t n,
                                               typename Tag::value start) noexcept
{
    return dense_fold_body<Tag, fold>(x, n, start);
}

template <class Tag, Fold fold>
typename Tag::value dense_fold(const typename Tag::value *x, std::size_t n, typename Tag::value start) noexcept
{
    if (simd_level() >= SimdLevel::avx2)
        return dense_fold_avx2<Tag, fold>(x, n, start);
    return dense_fold_body<Tag, fold>(x, n, start);
}

// Keeps v in a register of its own (and out of any vector the compiler
// would pair it into); compiles to nothing.
MOXEN_INLINE void in_register(double &v) noexcept
{
#if defined(__x86_64__)
    asm("" : "+x"(v));
#elif defined(__aarch64__)
    asm("" : "+w"(v));
#else
    (void)v;
#endif
}

template <class Tag, Fold fold>
inline typename Tag::value reduce(const SliceView &x) noexcept
{
    using T = typename Tag::value;
    int64_t n = length(x);
    T a = fold == Fold::add ? Arithmetic<Tag>::zero() : Arithmetic<Tag>::one();
    if constexpr (Arithmetic<Tag>::associative) {
        if (is_dense<T>(x))
            return dense_fold<Tag, fold>(reinterpret_cast<const T *>(x.data), std::size_t(n), a);
    }
    if constexpr (std::is_same_v<T, Py_complex>) {
        // The parts as two plain doubles, the same operations in the same
        // order.  A Py_complex accumulator went through memory on every
        // element (doubling the chain's latency), and so does the vector
        // gcc would pair the two doubles into: the empty asm keeps each in
        // a register of its own.
        double re = a.real, im = a.imag;
        for (int64_t i = 0; i < n; ++i) {
            const char *at = x.data + i * x.strides[0];
            double xr = load<double>(at), xi = load<double>(at + sizeof(double));
            if constexpr (fold == Fold::add) {
                re += xr;
                im += xi;
            } else {
                double r = re * xr - im * xi;
                im = re * xi + im * xr;
                re = r;
            }
            in_register(re);
            in_register(im);
        }
        return Py_complex{re, im};
    }
    for (int64_t i = 0; i < n; ++i)
        a = fold_step<Tag, fold>(a, element<T>(x, i));
    return a;
}

// ---- Norms -------------------------------------------------------------------------

template <class Tag> struct NormTraits;

template <> struct NormTraits<Float64> {
    using Magnitudes = Fabs;
    static constexpr const char *qualname = "tarnik.ops.moxen.norm";
    static double power_sum(const SliceView &x, double p) noexcept { return power_sum_real(x, p); }
    static bool nonzero(double x) noexcept { return x != 0.0; }
};

template <> struct NormTraits<Complex128> {
    using Magnitudes = CAbs;
    static constexpr const char *qualname = "tarnik.ops.moxen.cnorm";
    static double power_sum(const SliceView &x, double p) noexcept { return power_sum_complex(x, p); }
    static bool nonzero(Py_complex x) noexcept { return x.real != 0.0 || x.imag != 0.0; }
};

// ---- Extremes of magnitudes ----------------------------------------------------------
//
// cwidth and the norms of order +-inf need only the values that min, max and
// argminmax (order.cpp) would pick from the magnitudes |x_i| (fabs, or
// hypot for complex values), so the magnitudes are made a block at a time on
// the stack, by the maps' own loop, never as a whole array.  By the sequence
// rule the first magnitude is the result when it is NaN; otherwise later
// NaNs never enter and the result is the least (greatest) of the numbers.
// Magnitudes are never -0, so equal extremes have equal bits and the order
// in which the lanes below meet them does not matter.

struct Extremes {
    double lo, hi;
};

typedef double f64x4 __attribute__((vector_size(32)));

// Fold m[0..count) into e, whose values are numbers.
MOXEN_INLINE void fold_extremes_body(const double *m, std::size_t count, Extremes &e) noexcept
{
    f64x4 lo = {e.lo, e.lo, e.lo, e.lo}, hi = {e.hi, e.hi, e.hi, e.hi};
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        f64x4 v;
        std::memcpy(&v, m + i, sizeof v);
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    for (int lane = 0; lane < 4; ++lane) {
        e.lo = lo[lane] < e.lo ? lo[lane] : e.lo;
        e.hi = hi[lane] > e.hi ? hi[lane] : e.hi;
    }
    for (; i < count; ++i) {
        e.lo = m[i] < e.lo ? m[i] : e.lo;
        e.hi = m[i] > e.hi ? m[i] : e.hi;
    }
}

MOXEN_AVX2 void fold_extremes_avx2(const double *m, std::size_t count, Extremes &e) noexcept
{
    fold_extremes_body(m, count, e);
}

// The extremes of the magnitudes of x's n > 0 elements.
template <class Magnitudes>
Extremes magnitude_extremes(const SliceView &x, int64_t n) noexcept
{
    constexpr int64_t block = 512;
    alignas(64) double m[block];
    SliceView part = x;
    Extremes e{};
    for (int64_t start = 0; start < n; start += block) {
        int64_t count = n - start < block ? n - start : block;
        part.data = x.data + start * x.strides[0];
        part.shape[0] = count;
        map_values<Magnitudes>(part, reinterpret_cast<char *>(m), int64_t(sizeof(double)));
        if (start == 0) {
            e = Extremes{m[0], m[0]};
            if (m[0] != m[0])
                return e;
        }
        if (simd_level() >= SimdLevel::avx2)
            fold_extremes_avx2(m, std::size_t(count), e);
        else
            fold_extremes_body(m, std::size_t(count), e);
    }
    return e;
}

// Add the kernel's traceback entry to the pending exception and report it.
void report_failure(const char *qualname) noexcept
{
    {
        Gil gil;
        TARNIK_TRACEBACK(qualname);
    }
    report_unraisable(qualname);
}

}  // namespace

// ---- Kernels -----------------------------------------------------------------------

template <class Tag>
typename Tag::value sum(SliceView x) noexcept
{
    return reduce<Tag, Fold::add>(x);
}

template <class Tag>
typename Tag::value prod(SliceView x) noexcept
{
    return reduce<Tag, Fold::mul>(x);
}

double mean(SliceView x) noexcept
{
    // n = 0 gives 0.0 / 0.0, a NaN, and no error.
    return sum<Float64>(x) / double(length(x));
}

double width(SliceView x) noexcept
{
    IndexPair at = argminmax(x);
    // An empty view has been reported by argminmax; there is no element to read.
    if (length(x) == 0)
        return 0.0;
    return element<double>(x, at.second) - element<double>(x, at.first);
}

double cwidth(SliceView x) noexcept
{
    if (int64_t n = length(x); n > 0) {
        Extremes e = magnitude_extremes<CAbs>(x, n);
        return e.hi - e.lo;
    }
    // An empty view fails as making its moduli fails.
    SliceView moduli = map<CAbs>(x);
    if (moduli.owner == nullptr) {
        report_failure(q_cwidth);
        return 0.0;
    }
    view_release(&moduli);  // not reached: the runtime makes no empty arrays
    return 0.0;
}

template <class Tag>
double norm(SliceView x, NormOptions *options) noexcept
{
    using Traits = NormTraits<Tag>;
    using T = typename Tag::value;
    double p = 2.0;
    if (options != nullptr && options->count >= 1)
        p = options->order;
    p = opaque(p);
    constexpr double infinity = std::numeric_limits<double>::infinity();
    int64_t n = length(x);
    if (p == infinity || p == -infinity) {
        if (n > 0) {
            Extremes e = magnitude_extremes<typename Traits::Magnitudes>(x, n);
            return p == infinity ? e.hi : e.lo;
        }
        // An empty view fails as making its magnitudes fails.
        SliceView magnitudes = map<typename Traits::Magnitudes>(x);
        if (magnitudes.owner == nullptr) {
            report_failure(Traits::qualname);
            return 0.0;
        }
        view_release(&magnitudes);  // not reached: the runtime makes no empty arrays
        return 0.0;
    }
    if (p == 0.0) {
        double count = 0.0;
        for (int64_t i = 0; i < n; ++i)
            count += Traits::nonzero(element<T>(x, i)) ? 1.0 : 0.0;
        return count;
    }
    // The sum of pow(|x|, p) in index order; orders 1 and 2 reach pow's
    // results through the exact fast paths where they are on (exact.hpp).
    return std::pow(Traits::power_sum(x, p), 1.0 / p);
}

template uint32_t sum<Word32>(SliceView) noexcept;
template float sum<Float32>(SliceView) noexcept;
template double sum<Float64>(SliceView) noexcept;
template Py_complex sum<Complex128>(SliceView) noexcept;
template uint32_t prod<Word32>(SliceView) noexcept;
template float prod<Float32>(SliceView) noexcept;
template double prod<Float64>(SliceView) noexcept;
template Py_complex prod<Complex128>(SliceView) noexcept;
template double norm<Float64>(SliceView, NormOptions *) noexcept;
template double norm<Complex128>(SliceView, NormOptions *) noexcept;

}  // namespace tarnik::moxen
