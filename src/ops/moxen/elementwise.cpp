// Element-wise kernels: sign, csign, fabs, cabs, sqrt, csqrt.
//
// Each allocates a contiguous result of the input's length with the GIL
// taken, gives it back for the element loop, and returns the result view
// with its one acquisition.  The input view is lent and only read.
#include <cmath>
#include <complex>
#include <type_traits>

#include "exact/exact.hpp"
#include "kernels.hpp"

namespace tarnik::moxen {

// ---- Operations ------------------------------------------------------------------

struct Sign {
    using in = double;
    using out = int32_t;
    static constexpr const char *qualname = "tarnik.ops.moxen.sign";
    static const ElementType &result_type() noexcept { return element_int; }
    // Both tests are false for NaN and for either zero, which give 0.
    static out apply(in x) noexcept { return int32_t(x > 0.0) - int32_t(x < 0.0); }
};

struct CSign {
    using in = Py_complex;
    using out = Py_complex;
    static constexpr const char *qualname = "tarnik.ops.moxen.csign";
    static const ElementType &result_type() noexcept { return element_double_complex; }
    // 1 / conj(x): two divisions by |x|^2, not a multiplication by its inverse.
    static out apply(in x) noexcept
    {
        double r = x.real * x.real + x.imag * x.imag;
        return Py_complex{x.real / r, x.imag / r};
    }
};

struct Fabs {
    using in = double;
    using out = double;
    static constexpr const char *qualname = "tarnik.ops.moxen.fabs";
    static const ElementType &result_type() noexcept { return element_double; }
    static out apply(in x) noexcept { return std::fabs(x); }  // clears the sign bit only
};

struct CAbs {
    using in = Py_complex;
    using out = double;
    static constexpr const char *qualname = "tarnik.ops.moxen.cabs";
    static const ElementType &result_type() noexcept { return element_double; }
    static out apply(in x) noexcept { return std::hypot(x.real, x.imag); }
};

struct Sqrt {
    using in = double;
    using out = double;
    static constexpr const char *qualname = "tarnik.ops.moxen.sqrt";
    static const ElementType &result_type() noexcept { return element_double; }
    static out apply(in x) noexcept { return std::sqrt(x); }
};

struct CSqrt {
    using in = Py_complex;
    using out = Py_complex;
    static constexpr const char *qualname = "tarnik.ops.moxen.csqrt";
    static const ElementType &result_type() noexcept { return element_double_complex; }
    static out apply(in x) noexcept
    {
        std::complex<double> root = std::sqrt(std::complex<double>(x.real, x.imag));
        return Py_complex{root.real(), root.imag()};
    }
};

namespace {

// Plain arrays in and out: the compiler vectorizes the cheap operations
// (bit-identical: every element is computed on its own).
template <class Op>
MOXEN_INLINE void dense_map_body(const typename Op::in *__restrict x, typename Op::out *__restrict result,
                                 std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        result[i] = Op::apply(x[i]);
}

template <class Op>
MOXEN_AVX2 void dense_map_avx2(const typename Op::in *__restrict x, typename Op::out *__restrict result,
                               std::size_t n) noexcept
{
    dense_map_body<Op>(x, result, n);
}

template <class Op>
MOXEN_AVX512 void dense_map_avx512(const typename Op::in *__restrict x, typename Op::out *__restrict result,
                                   std::size_t n) noexcept
{
    dense_map_body<Op>(x, result, n);
}

template <class Op>
void dense_map(const typename Op::in *__restrict x, typename Op::out *__restrict result, std::size_t n) noexcept
{
    switch (simd_level()) {
    case SimdLevel::avx512: return dense_map_avx512<Op>(x, result, n);
    case SimdLevel::avx2: return dense_map_avx2<Op>(x, result, n);
    case SimdLevel::portable: break;
    }
    dense_map_body<Op>(x, result, n);
}

}  // namespace

// ---- Kernel --------------------------------------------------------------------

template <class Op>
SliceView map(SliceView x) noexcept
{
    using In = typename Op::in;
    using Out = typename Op::out;
    int64_t n = length(x);
    SliceView result = new_result_array(n, Op::result_type(), Op::qualname);
    if (result.owner == nullptr)
        return result;
    if constexpr (std::is_same_v<Op, CAbs>) {
        // hypot's bits through the exact fast path where it is on (exact.hpp).
        if (is_dense<Out>(result)) {
            moduli(x, reinterpret_cast<double *>(result.data));
            return result;
        }
    }
    if (is_dense<In>(x) && is_dense<Out>(result)) {
        dense_map<Op>(reinterpret_cast<const In *>(x.data), reinterpret_cast<Out *>(result.data),
                      std::size_t(n));
    } else {
        for (int64_t i = 0; i < n; ++i)
            store<Out>(result.data + i * result.strides[0], Op::apply(element<In>(x, i)));
    }
    return result;
}

template SliceView map<Sign>(SliceView) noexcept;
template SliceView map<CSign>(SliceView) noexcept;
template SliceView map<Fabs>(SliceView) noexcept;
template SliceView map<CAbs>(SliceView) noexcept;
template SliceView map<Sqrt>(SliceView) noexcept;
template SliceView map<CSqrt>(SliceView) noexcept;

}  // namespace tarnik::moxen
