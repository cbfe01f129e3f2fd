// The exact fast paths at work: each sum and modulus takes the fastest path
// that is on (exact/gate.cpp decides which are), else the library's loop.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "exact/exact.hpp"
#include "exact/lanes.hpp"
#include "kernels.hpp"

namespace tarnik::moxen {

// An empty view gives 0.0. Each branch keeps index order, since reordering the additions could
// change the rounded sum.
double power_sum_real(const SliceView &x, double p) noexcept
{
    int64_t n = length(x);
    double s = 0.0;
    if (p == 1.0 && exact_on(ExactPath::pow1)) {
        // Both loops add the same terms; the dense one reads a plain array instead of going
        // through the stride.
        if (is_dense<double>(x)) {
            const double *values = reinterpret_cast<const double *>(x.data);
            for (int64_t i = 0; i < n; ++i)
                s = exact::add_in_order(s, std::fabs(values[i]));
        } else {
            for (int64_t i = 0; i < n; ++i)
                s = exact::add_in_order(s, std::fabs(element<double>(x, i)));
        }
        return s;
    }
    if (p == 2.0 && exact_on(ExactPath::pow2))
        return exact::squares_sum(simd_level(), x.data, x.strides[0], std::size_t(n));
    // Hidden only after the comparisons above. Orders 1 and 2 also arrive here when their path is
    // off, and must then get the library's pow.
    p = opaque(p);
    for (int64_t i = 0; i < n; ++i)
        s = exact::add_in_order(s, std::pow(std::fabs(element<double>(x, i)), p));
    return s;
}

double power_sum_complex(const SliceView &x, double p) noexcept
{
    int64_t n = length(x);
    // Both flags are settled before p is hidden; order 1 also needs its flag in the library loop
    // at the end.
    bool one = p == 1.0 && exact_on(ExactPath::pow1);
    bool two = p == 2.0 && exact_on(ExactPath::pow2);
    double s = 0.0;
    p = opaque(p);
    if (exact_on(ExactPath::hypot)) {
        // The last argument picks squared or plain moduli. Order 2 with pow2 off sets neither flag
        // and takes the block loop below.
        if (one || two)
            return exact::moduli_sum(simd_level(), x.data, x.strides[0], std::size_t(n), two);
        // Other orders: vector moduli a block at a time, then pow.
        double h[exact::block];
        // With block size B and n = 2B + 3, the parts hold B, B and 3 elements, so h never
        // overflows.
        for (int64_t first = 0; first < n; first += int64_t(exact::block)) {
            SliceView part = x;
            // The byte offset is signed, so a negative stride walks backwards correctly.
            part.data = x.data + first * x.strides[0];
            part.shape[0] = n - first < int64_t(exact::block) ? n - first : int64_t(exact::block);
            moduli(part, h);
            for (int64_t i = 0; i < part.shape[0]; ++i)
                s = exact::add_in_order(s, std::pow(h[i], p));
        }
        return s;
    }
    for (int64_t i = 0; i < n; ++i) {
        Py_complex z = element<Py_complex>(x, i);
        double h = std::hypot(z.real, z.imag);
        // hypot can return a NaN with its sign set; fabs clears it, as pow would.
        s = exact::add_in_order(s, one ? std::fabs(h) : std::pow(h, p));
    }
    return s;
}

void moduli(const SliceView &x, double *out) noexcept
{
    int64_t n = length(x);
    if (exact_on(ExactPath::hypot)) {
        exact::moduli(simd_level(), x.data, x.strides[0], std::size_t(n), out);
        return;
    }
    for (int64_t i = 0; i < n; ++i) {
        Py_complex z = element<Py_complex>(x, i);
        out[i] = std::hypot(z.real, z.imag);
    }
}

}  // namespace tarnik::moxen
