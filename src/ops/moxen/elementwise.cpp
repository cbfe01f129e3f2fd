// Element-wise kernels: sign, csign, fabs, cabs, sqrt, csqrt.
//
// One loop per operation (map_values) writes the results wherever it is
// told.  The kernels of tarnik.ops.moxen allocate a contiguous result of the
// input's length with the GIL taken, give it back for that loop, and return
// the result view with its one acquisition; those of tarnik.ops.into
// (into.cpp) run the same loop into the caller's view.  Input views are lent
// and only read.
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
    static constexpr TarnikElementType into_type = TARNIK_INT;
    // Both tests are false for NaN and for either zero, which give 0.
    static out apply(in x) noexcept { return int32_t(x > 0.0) - int32_t(x < 0.0); }
};

struct CSign {
    using in = Py_complex;
    using out = Py_complex;
    static constexpr const char *qualname = "tarnik.ops.moxen.csign";
    static const ElementType &result_type() noexcept { return element_double_complex; }
    static constexpr TarnikElementType into_type = TARNIK_DOUBLE_COMPLEX;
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
    static constexpr TarnikElementType into_type = TARNIK_DOUBLE;
    static out apply(in x) noexcept { return std::fabs(x); }  // clears the sign bit only
};

struct CAbs {
    using in = Py_complex;
    using out = double;
    static constexpr const char *qualname = "tarnik.ops.moxen.cabs";
    static const ElementType &result_type() noexcept { return element_double; }
    static constexpr TarnikElementType into_type = TARNIK_DOUBLE;
    static out apply(in x) noexcept { return std::hypot(x.real, x.imag); }
};

struct Sqrt {
    using in = double;
    using out = double;
    static constexpr const char *qualname = "tarnik.ops.moxen.sqrt";
    static const ElementType &result_type() noexcept { return element_double; }
    static constexpr TarnikElementType into_type = TARNIK_DOUBLE;
    static out apply(in x) noexcept { return std::sqrt(x); }
};

struct CSqrt {
    using in = Py_complex;
    using out = Py_complex;
    static constexpr const char *qualname = "tarnik.ops.moxen.csqrt";
    static const ElementType &result_type() noexcept { return element_double_complex; }
    static constexpr TarnikElementType into_type = TARNIK_DOUBLE_COMPLEX;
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

// The same over one array, for a result written over its input.
template <class Op>
MOXEN_INLINE void dense_map_body(typename Op::out *x, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n; ++i)
        x[i] = Op::apply(x[i]);
}

template <class Op, class... Arrays>
MOXEN_AVX2 void dense_map_avx2(Arrays... arrays, std::size_t n) noexcept
{
    dense_map_body<Op>(arrays..., n);
}

template <class Op, class... Arrays>
MOXEN_AVX512 void dense_map_avx512(Arrays... arrays, std::size_t n) noexcept
{
    dense_map_body<Op>(arrays..., n);
}

template <class Op, class... Arrays>
void dense_map(Arrays... arrays, std::size_t n) noexcept
{
    switch (simd_level()) {
    case SimdLevel::avx512: return dense_map_avx512<Op, Arrays...>(arrays..., n);
    case SimdLevel::avx2: return dense_map_avx2<Op, Arrays...>(arrays..., n);
    case SimdLevel::portable: break;
    }
    dense_map_body<Op>(arrays..., n);
}

}  // namespace

// ---- Loop -----------------------------------------------------------------------

template <class Op>
void map_values(const SliceView &x, char *out, int64_t out_stride) noexcept
{
    using In = typename Op::in;
    using Out = typename Op::out;
    int64_t n = length(x);
    bool out_dense = is_dense<Out>(out, out_stride);
    if constexpr (std::is_same_v<Op, CAbs>) {
        // hypot's bits through the exact fast path where it is on (exact.hpp).
        if (out_dense) {
            moduli(x, reinterpret_cast<double *>(out));
            return;
        }
    }
    if (is_dense<In>(x) && out_dense) {
        if constexpr (std::is_same_v<In, Out>) {
            if (x.data == out) {
                dense_map<Op, Out *>(reinterpret_cast<Out *>(out), std::size_t(n));
                return;
            }
        }
        dense_map<Op, const In *, Out *>(reinterpret_cast<const In *>(x.data), reinterpret_cast<Out *>(out),
                                         std::size_t(n));
    } else {
        // Element i is read before it is written, so a result written over
        // its own input (same data and stride) comes out right here too.
        for (int64_t i = 0; i < n; ++i)
            store<Out>(out + i * out_stride, Op::apply(element<In>(x, i)));
    }
}

// ---- Kernel --------------------------------------------------------------------

template <class Op>
SliceView map(SliceView x) noexcept
{
    SliceView result = new_result_array(length(x), Op::result_type(), Op::qualname);
    if (result.owner != nullptr)
        map_values<Op>(x, result.data, result.strides[0]);
    return result;
}

template <class Op>
int map_into(SliceView x, SliceView out, TarnikElementType out_type) noexcept
{
    using In = typename Op::in;
    using Out = typename Op::out;
    int64_t n = length(x);
    if (int status = check_out(out, out_type, Op::into_type, sizeof(Out), n); status != INTO_OK)
        return status;
    bool in_place = std::is_same_v<In, Out> && out.data == x.data && out.strides[0] == x.strides[0];
    if (!in_place)
        if (int status = check_apart(out, sizeof(Out), n, x, sizeof(In), n); status != INTO_OK)
            return status;
    map_values<Op>(x, out.data, out.strides[0]);
    return INTO_OK;
}

#define TARNIK_MOXEN_MAP(Op)                                                  \
    template void map_values<Op>(const SliceView &, char *, int64_t) noexcept; \
    template SliceView map<Op>(SliceView) noexcept;                            \
    template int map_into<Op>(SliceView, SliceView, TarnikElementType) noexcept;
TARNIK_MOXEN_MAP(Sign)
TARNIK_MOXEN_MAP(CSign)
TARNIK_MOXEN_MAP(Fabs)
TARNIK_MOXEN_MAP(CAbs)
TARNIK_MOXEN_MAP(Sqrt)
TARNIK_MOXEN_MAP(CSqrt)
#undef TARNIK_MOXEN_MAP

}  // namespace tarnik::moxen
