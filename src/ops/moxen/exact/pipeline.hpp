// Lane code and block pipelines of the exact fast paths, written once over a
// lane policy L (a register type and its operations) and compiled once per
// vector level: exact/avx2.cpp and exact/avx512.cpp define MOXEN_LEVEL,
// include levels/level.hpp and then this file (levels/level.hpp says why).
// What each step relies on is argued in exact/gate.cpp.
//
// A policy L provides: vec and mask types; width (lanes) and all (a mask of
// all lanes as bits); set, load, store, abs, add, sub, mul, fmadd (a*b + c,
// one rounding), fmsub (a*b - c), sqrt, max, min; lt, le, ge, eq (ordered
// comparisons); both, either, but_not on masks; select(m, a, b) (b where m
// holds); bits(m) (lane i as bit i); split(z, re, im) and store_split(h, v),
// split_bits(b), which read complex values and put results back in element
// order; corrected(root, t, wanted) = root - RN(t / (root + root)) as the
// library's hypot computes it, for the wanted lanes.
#pragma once

#ifndef MOXEN_LEVEL_TARGET
#error "include levels/level.hpp first"
#endif

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "exact/lanes.hpp"

namespace tarnik::moxen::exact {
namespace {

// Block k of a view as a pointer to `block` contiguous elements: the view's
// own memory when it is dense and the block full, else a copy in `buffer`
// padded with zeros (whose squares and moduli are 0 and never added).
template <class T>
struct Blocks {
    const char *data;
    int64_t stride;
    std::size_t n;

    std::size_t count() const noexcept { return (n + block - 1) / block; }
    std::size_t length(std::size_t k) const noexcept { return k * block + block <= n ? block : n - k * block; }
    bool dense() const noexcept
    {
        return stride == int64_t(sizeof(T)) && reinterpret_cast<std::uintptr_t>(data) % alignof(T) == 0;
    }
    const T *get(std::size_t k, T *buffer) const noexcept
    {
        std::size_t first = k * block, len = length(k);
        if (len == block && dense())
            return reinterpret_cast<const T *>(data) + first;
        for (std::size_t i = 0; i < len; ++i)
            std::memcpy(&buffer[i], data + int64_t(first + i) * stride, sizeof(T));
        for (std::size_t i = len; i < block; ++i)
            buffer[i] = T{};
        return buffer;
    }
};

// The marked lanes of v from pow, of |m[i]| (doubles) or of m[i] itself
// (moduli, passed on as hypot gave them, NaN signs included).
inline void fix_squares(const double *m, double *v, const uint64_t *slow, bool take_abs) noexcept
{
    for (std::size_t w = 0; w < block / 64; ++w)
        for (uint64_t word = slow[w]; word != 0; word &= word - 1) {
            std::size_t i = 64 * w + std::size_t(__builtin_ctzll(word));
            v[i] = library_square(take_abs ? std::fabs(m[i]) : m[i]);
        }
}

// Squares (exact/gate.cpp, "pow2"): two windows of |a| with the constant c of
// the test fma(c, e, p) == p, which accepts |e| <= (1/2 - mu) ulp with
// mu = (c - 1) / (2c):
//     [2^-32, 2^32)    c = 1 + 2^-5,  mu = 1/66
//     [2^-192, 2^192)  c = 1 + 2^-4,  mu = 1/34
constexpr double inner_low = 0x1p-32, inner_high = 0x1p32, inner_c = 1.0 + 0x1p-5;
constexpr double outer_low = 0x1p-192, outer_high = 0x1p192, outer_c = 1.0 + 0x1p-4;

// Moduli (exact/gate.cpp, "hypot"): the library's hypot for finite x, y with
// ax = max(|x|, |y|), ay = min(|x|, |y|):
//     ax > 2^511:    ay <= ax*2^-54 ? ax + ay : kernel(ax*2^-600, ay*2^-600) * 2^600
//     ay < 2^-459:   ax >= ay*2^54  ? ax + ay : kernel(ax*2^600, ay*2^600) * 2^-600
//     otherwise:     ay <= ax*2^-54 ? ax + ay : kernel(ax, ay)
// with the corrected square root of its non-FMA build:
//     h = sqrt(ax*ax + ay*ay)
//     if h <= 2 ay:  d = h - ay;  t1 = (2d - ax) ax;   t2 = (d - 2(ax - ay)) d
//     else:          d = h - ax;  t1 = 2d (ax - 2ay);  t2 = (4d - ay) ay + d d
//     result h - (t1 + t2) / (2h)
// Each step is one IEEE operation (moxen is compiled with -ffp-contract=off,
// so none is fused), so the same steps give the same bits.  The two forms of
// the sum test agree wherever they are used, since the scalings by 2^54 are
// exact there.  The lanes compute the common branch and the "ax + ay"
// results; the scaled branches, infinities and NaNs go to the library.
constexpr double large = 0x1p511, tiny = 0x1p-459, ratio = 0x1p54;

// ---- Squares --------------------------------------------------------------------
//
// v = RN(a*a); the lanes whose pow(a, 2.0) that is not proven to be are
// returned as bits.  a >= 0 or NaN.  Accepted: fma(c, e, p) == p with e = a*a
// - p exact, c by window (inner_c, outer_c, NaN outside), or a == 0.

template <class L>
MOXEN_LEVEL_INLINE unsigned square_lanes(typename L::vec a, double *v) noexcept
{
    using vec = typename L::vec;
    vec p = L::mul(a, a);
    vec e = L::fmsub(a, a, p);
    auto inner = L::both(L::lt(a, L::set(inner_high)), L::ge(a, L::set(inner_low)));
    auto outer = L::both(L::lt(a, L::set(outer_high)), L::ge(a, L::set(outer_low)));
    vec c = L::select(inner, L::select(outer, L::set(std::numeric_limits<double>::quiet_NaN()), L::set(outer_c)),
                      L::set(inner_c));
    auto proven = L::either(L::eq(L::fmadd(c, e, p), p), L::eq(a, L::set(0.0)));
    L::store(v, p);
    return ~L::bits(proven) & L::all;
}

// ---- Moduli ---------------------------------------------------------------------
//
// The library's hypot on L::width lanes: the common branch and the "ax + ay"
// results; the lanes the library must give (scaled branches, infinities,
// NaNs) are returned as bits, in element order.

template <class L>
MOXEN_LEVEL_INLINE unsigned hypot_lanes(const Py_complex *z, double *h) noexcept
{
    using vec = typename L::vec;
    vec x, y;
    L::split(z, x, y);
    x = L::abs(x);
    y = L::abs(y);
    auto in_range = L::both(L::le(x, L::set(large)), L::le(y, L::set(large)));
    vec ax = L::max(x, y), ay = L::min(x, y);
    auto sum = L::ge(ax, L::mul(ay, L::set(ratio)));  // ay <= ax * 2^-54
    auto plain = L::both(in_range, L::either(sum, L::ge(ay, L::set(tiny))));

    vec root = L::sqrt(L::add(L::mul(ax, ax), L::mul(ay, ay)));
    vec ay2 = L::add(ay, ay);
    auto near = L::le(root, ay2);  // h <= 2 ay
    vec d = L::sub(root, L::select(near, ax, ay));
    vec d2 = L::add(d, d);
    vec gap = L::sub(ax, ay);
    vec t1_near = L::mul(L::sub(d2, ax), ax);
    vec t2_near = L::mul(L::sub(d, L::add(gap, gap)), d);
    vec t1_far = L::mul(d2, L::sub(ax, ay2));
    vec t2_far = L::add(L::mul(L::sub(L::mul(L::set(4.0), d), ay), ay), L::mul(d, d));
    vec t = L::add(L::select(near, t1_far, t1_near), L::select(near, t2_far, t2_near));
    vec result = L::select(sum, L::corrected(root, t, L::but_not(plain, sum)), L::add(ax, ay));
    L::store_split(h, result);
    return L::split_bits(~L::bits(plain) & L::all);
}

// Moduli of z[0..16) into h; the rare lanes from the library, with the sign
// of a NaN cleared when `magnitude` (the vector lanes are never NaN).
template <class L>
MOXEN_LEVEL_INLINE void hypot16(const Py_complex *z, double *h, bool magnitude) noexcept
{
    for (std::size_t q = 0; q < 16; q += L::width) {
        unsigned rare = hypot_lanes<L>(z + q, h + q);
        if (rare != 0) [[unlikely]] {
            for (unsigned lanes = rare; lanes != 0; lanes &= lanes - 1) {
                unsigned lane = unsigned(__builtin_ctz(lanes));
                double modulus = library_modulus(z[q + lane]);
                h[q + lane] = magnitude ? std::fabs(modulus) : modulus;
            }
        }
    }
}

// ---- The block pipeline ---------------------------------------------------------
//
// While the add chain of block k runs, the vector code of block k+1 runs in
// the same loop, in the chain's shadow; the lanes it could not prove go to
// the library between blocks.

// Squares of m[16i .. 16i+16) into v, the unproven lanes as bits.
template <class L>
MOXEN_LEVEL_INLINE uint64_t square16(const double *m, double *v, bool take_abs) noexcept
{
    uint64_t bits = 0;
    for (std::size_t r = 0; r < 16; r += L::width) {
        typename L::vec a = take_abs ? L::abs(L::load(m + r)) : L::load(m + r);
        bits |= uint64_t(square_lanes<L>(a, v + r)) << r;
    }
    return bits;
}

// Squares of m[0..block) into v, the unproven lanes as bits in slow.
template <class L>
MOXEN_LEVEL_INLINE void square_block(const double *m, double *v, uint64_t *slow, bool take_abs) noexcept
{
    for (std::size_t word = 0; word < block / 64; ++word) {
        uint64_t bits = 0;
        for (std::size_t q = 0; q < 64; q += 16)
            bits |= square16<L>(m + 64 * word + q, v + 64 * word + q, take_abs) << q;
        slow[word] = bits;
    }
}

// s + v[0..len) in index order.
MOXEN_LEVEL_INLINE double add_block(double s, const double *v, std::size_t len) noexcept
{
    for (std::size_t i = 0; i < len; ++i)
        s = add_in_order_vex(s, v[i]);
    return s;
}

// s + the squares of |x_i| (take_abs) or of x_i.
template <class L>
MOXEN_LEVEL_INLINE double squares_sum_body(const char *data, int64_t stride, std::size_t n, double s = 0.0,
                                     bool take_abs = true) noexcept
{
    Blocks<double> in{data, stride, n};
    std::size_t count = in.count();
    alignas(64) double copies[2][block];
    alignas(64) double squares[2][block];
    uint64_t slow[2][block / 64];
    if (count == 0)
        return s;
    const double *x = in.get(0, copies[0]);
    square_block<L>(x, squares[0], slow[0], take_abs);
    fix_squares(x, squares[0], slow[0], take_abs);
    for (std::size_t k = 0; k + 1 < count; ++k) {
        std::size_t now = k & 1, next = now ^ 1;
        x = in.get(k + 1, copies[next]);
        const double *v = squares[now];
        double *w = squares[next];
        // Block k is full here: only the last block can be short.
        for (std::size_t word = 0; word < block / 64; ++word) {
            uint64_t bits = 0;
            for (std::size_t q = 0; q < 64; q += 16) {
                std::size_t i = 64 * word + q;
                s = add_block(s, v + i, 16);
                bits |= square16<L>(x + i, w + i, take_abs) << q;
            }
            slow[next][word] = bits;
        }
        fix_squares(x, w, slow[next], take_abs);
    }
    return add_block(s, squares[(count - 1) & 1], in.length(count - 1));
}

template <class L>
MOXEN_LEVEL_INLINE double moduli_sum_body(const char *data, int64_t stride, std::size_t n, bool squared) noexcept
{
    Blocks<Py_complex> in{data, stride, n};
    std::size_t count = in.count();
    Py_complex copies[2][block];
    alignas(64) double moduli[2][block];
    alignas(64) double squares[2][block];
    uint64_t slow[2][block / 64];
    double(*terms)[block] = squared ? squares : moduli;
    double s = 0.0;
    if (count == 0)
        return s;
    const Py_complex *z = in.get(0, copies[0]);
    for (std::size_t i = 0; i < block; i += 16)
        hypot16<L>(z + i, moduli[0] + i, !squared);
    if (squared) {
        square_block<L>(moduli[0], squares[0], slow[0], false);
        fix_squares(moduli[0], squares[0], slow[0], false);
    }
    for (std::size_t k = 0; k + 1 < count; ++k) {
        std::size_t now = k & 1, next = now ^ 1;
        z = in.get(k + 1, copies[next]);
        const double *v = terms[now];
        double *h = moduli[next], *w = squares[next];
        for (std::size_t word = 0; word < block / 64; ++word) {
            uint64_t bits = 0;
            for (std::size_t q = 0; q < 64; q += 16) {
                std::size_t i = 64 * word + q;
                s = add_block(s, v + i, 16);
                hypot16<L>(z + i, h + i, !squared);
                if (squared)
                    bits |= square16<L>(h + i, w + i, false) << q;
            }
            slow[next][word] = bits;
        }
        if (squared)
            fix_squares(h, w, slow[next], false);
    }
    return add_block(s, terms[(count - 1) & 1], in.length(count - 1));
}

template <class L>
MOXEN_LEVEL_INLINE void moduli_body(const char *data, int64_t stride, std::size_t n, double *out) noexcept
{
    Blocks<Py_complex> in{data, stride, n};
    Py_complex copy[block];
    alignas(64) double tail[block];
    for (std::size_t k = 0, count = in.count(); k < count; ++k) {
        const Py_complex *z = in.get(k, copy);
        std::size_t len = in.length(k);
        double *h = len == block ? out + k * block : tail;
        // A short block stops at the group of 16 that holds its last
        // element (the copy is padded): short views cost their length.
        for (std::size_t i = 0; i < len; i += 16)
            hypot16<L>(z + i, h + i, false);
        if (h == tail)
            std::memcpy(out + k * block, tail, len * sizeof(double));
    }
}

template <class L>
MOXEN_LEVEL_INLINE void squares_body(const char *data, int64_t stride, std::size_t n, double *out) noexcept
{
    Blocks<double> in{data, stride, n};
    alignas(64) double copy[block];
    alignas(64) double squares[block];
    uint64_t slow[block / 64];
    for (std::size_t k = 0, count = in.count(); k < count; ++k) {
        const double *x = in.get(k, copy);
        square_block<L>(x, squares, slow, true);
        fix_squares(x, squares, slow, true);
        std::memcpy(out + k * block, squares, in.length(k) * sizeof(double));
    }
}

}  // namespace
}  // namespace tarnik::moxen::exact
