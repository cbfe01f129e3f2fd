// Exact fast paths of the norms and moduli: why they give the library's bits,
// when they are switched on (library gate, start-up self-tests, diagnostics),
// (exact.hpp has the contract, dispatch.cpp the choice between them and the
// library, pipeline.hpp and the level files the vector code).
//
// ==== The argument ===========================================================
//
// RN is rounding to nearest (ties to even); ulp(y) = 2^(k-52) for y in
// [2^k, 2^(k+1)).  Magnitudes m are |x| for norm and hypot(re, im) for
// cnorm: +0 or more, or NaN.
//
// The bound relied on.  glibc's pow (sysdeps/ieee754/dbl-64/e_pow.c, the
// implementation since 2.28) documents in its header comment, for
// round-to-nearest:
//     Worst-case error: 0.54 ULP (~= ulperr_exp + 1024*Ln2*relerr_log*2^53)
//     relerr_log: 1.3 * 2^-68 (Relative error of log, 1.5 * 2^-68 without fma)
//     ulperr_exp: 0.509 ULP (ULP error of exp, 0.511 ULP without fma)
// pow(x, y) is exp(y log x), so the log's relative error counts |y ln x|
// times.  With the larger, non-FMA constants (glibc picks its FMA or non-FMA
// build at run time, and GLIBC_TUNABLES can change the pick, so both must be
// covered), pow(x, y) lies within
//     B(x, y) = 1/2 + E(x, y),  E(x, y) = 0.011 + |y ln x| * 1.5 * 2^-15
// ulp of the exact x^y.  So pow returns RN(x^y) whenever every double other
// than RN(x^y) is farther than B ulp from x^y.
//
// pow1: pow(m, 1.0) adds like |m|.  m^1 = m is a double.  If m is finite, not
// zero and not a power of two, its neighbours are at least ulp(m) away (the
// subnormal spacing 2^-1074 included), and B < 0.55 < 1 for every finite m,
// so pow(m, 1.0) = m.  The powers of two, whose lower neighbour is only half
// an ulp away, are 2098 doubles: the self-test checks every one.  pow(+0,
// 1.0) = +0 and pow(+inf, 1.0) = +inf (C11 Annex F.10.4.4).  A NaN comes back
// quieted with its payload and its sign cleared (checked by the self-test for
// quiet and signalling NaNs of both signs), which is what |m| becomes once it
// is added, since the addition quiets it.  So s + |m| and s + pow(m, 1.0)
// are the same double for every s (for norm |m| = m).
//
// pow2: pow(m, 2.0) is p = RN(m*m) when the vector test accepts m.  With e =
// m*m - p (exact from a fused multiply-subtract: inside the windows below
// the lowest bit of m*m is far above the subnormal range), the test
// fma(c, e, p) == p holds exactly when |c*e| is at most half the spacing of
// the doubles next to p on e's side, so accepted squares have
//     |e| <= (1/2 - mu) * spacing,  mu = (c - 1) / (2c).
// If p is not a power of two, both spacings are ulp(m*m), and every double
// other than p is at least (1/2 + mu) ulp from m*m; that exceeds B when
// mu > E(m, 2).  The windows and their margins:
//     |m| in [2^-32, 2^32):    E < 0.011 + 64 ln2 * 1.5 * 2^-15  < 0.0131,  mu = 1/66 > 0.0151
//     |m| in [2^-192, 2^192):  E < 0.011 + 384 ln2 * 1.5 * 2^-15 < 0.0232,  mu = 1/34 > 0.0294
// so each margin exceeds the documented error by more than an eighth of
// itself, and the largest error seen in the long run of tools/exact_check.py
// (4 * 10^9 squares: 0.5108 ulp, non-FMA build; 0.5092 with FMA) by 40%.
// If p is a power of two,
// the double below it is only half an ulp away and the bound does not rule it
// out; but in each binade at most one double m has RN(m*m) = 2^k, within an
// ulp of sqrt(2^k), and the self-test checks all of them in the windows.
// pow(+0, 2.0) = +0 (Annex F).  Everything else (NaN, infinities, outside
// the windows, failing the test) calls pow: about 3% of random elements in
// the inner window, 6% in the outer one.
//
// hypot: glibc 2.35 replaced hypot by one algorithm (sysdeps/ieee754/dbl-64/
// e_hypot.c, after Borges, "An improved algorithm for hypot(a,b)", 2019); on
// x86-64 only its generic non-FMA build exists (hypot is no run-time
// variant), and in 2.36 its machine code does exactly the steps written out
// in pipeline.hpp ("Moduli") and done by its hypot_lanes.
// Each step is one correctly rounded IEEE operation, so the same steps on the
// same values give the same bits; the lanes leave the scaled branches,
// infinities and NaNs to the library.  At the avx512 level one step is done
// differently where that provably changes nothing: the correction's quotient
// Q = RN(t / w), w = 2h.  q0 = RN(t * rcp14(w)) is within 2^-13.9 |q0| of Q
// (the relative error of VRCP14PD is below 2^-14, Intel SDM), and RN(h - q)
// cannot increase as q grows; so when h - q0 (1 + 2^-12) and h - q0
// (1 - 2^-12), each rounded once (a fused multiply-add), are the same double,
// h - Q rounds to it too.  The other lanes (about one in 10^5) divide.  The
// self-test covers the branch edges and pairs where this algorithm is not
// correctly rounded (where another hypot would differ).
//
// Sums: the kernels add the same terms in index order from 0.0, so with
// equal terms the sums are equal.  Each addition is s + term with s as the
// first operand (pinned, lanes.hpp), as the library loops have always
// added: a sum holding NaNs keeps its first NaN term, whatever the compiler.
//
// ==== When the paths are on =================================================
//
// Only on the library verified by the long run (tools/exact_check.py: glibc
// 2.36 on x86-64), read at run time with gnu_get_libc_version; pow2 and hypot
// also need the avx2 level (FMA, 256-bit vectors).  Then each path's
// self-test runs the very code the kernels will run at the chosen level on
// fixed hard cases and compares it with the library bit for bit; a mismatch
// switches that path off for the process.
#include "exact/exact.hpp"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>

#include "exact/lanes.hpp"
#include "kernels.hpp"

#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif

namespace tarnik::moxen {
namespace {

constexpr int path_count = 3;
const char *const path_names[path_count] = {"pow1", "pow2", "hypot"};

bool paths_on[path_count] = {};

// ---- Helpers ---------------------------------------------------------------------

inline uint64_t bits_of(double v) noexcept
{
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

inline double from_bits(uint64_t b) noexcept
{
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// Deterministic cases (splitmix64).
struct Sequence {
    uint64_t state;
    uint64_t next() noexcept
    {
        uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // A positive double with a random significand and a binary exponent in
    // [low, high), -1022 <= low < high <= 1024.
    double in_binades(int low, int high) noexcept
    {
        int exponent = low + int(next() % uint64_t(high - low));
        return from_bits(uint64_t(exponent + 1023) << 52 | (next() & 0xfffffffffffffULL));
    }
    double subnormal() noexcept { return from_bits(next() & 0xfffffffffffffULL); }
};

// What a failed self-test reports.
struct Verdict {
    bool passed = true;
    char reason[240] = "";

    void fail(const char *format, ...) noexcept __attribute__((format(printf, 2, 3)))
    {
        if (!passed)
            return;
        passed = false;
        va_list arguments;
        va_start(arguments, format);
        PyOS_vsnprintf(reason, sizeof reason, format, arguments);
        va_end(arguments);
    }
};

// A fault fed to a self-test: the first fast result with its lowest bit flipped.
inline void inject(bool fault, double &first) noexcept
{
    if (fault)
        first = from_bits(bits_of(first) ^ 1);
}

bool vector_level() noexcept { return simd_level() >= SimdLevel::avx2; }

// ---- Self-tests ----------------------------------------------------------------

// Special values every test includes.
constexpr uint64_t special_bits[] = {
    0x0000000000000000ULL,  // +0
    0x7ff0000000000000ULL,  // +inf
    0x7ff8000000000000ULL,  // quiet NaN
    0x7ff8000000000123ULL,  // quiet NaN with a payload
    0x7ff0000000000001ULL,  // signalling NaNs
    0x7ff4000000000abcULL,
    0xfff8000000000000ULL,  // negative NaNs (hypot can return them)
    0xfff0000000000777ULL,
    0x7fefffffffffffffULL,  // largest double
    0x0000000000000001ULL,  // smallest subnormal
    0x000fffffffffffffULL,  // largest subnormal
    0x0010000000000000ULL,  // smallest normal
};

// pow1: |m| against pow(m, 1.0), compared after one addition (s + term, the
// way the kernels use them).
Verdict test_pow1(bool fault) noexcept
{
    static double cases[2098 + 64 + std::size(special_bits)];
    std::size_t n = 0;
    for (int k = -1074; k <= 1023; ++k)
        cases[n++] = std::ldexp(1.0, k);
    Sequence random{1};
    for (int i = 0; i < 64; ++i)
        cases[n++] = i % 4 == 0 ? random.subnormal() : random.in_binades(-1022, 1024);
    for (uint64_t b : special_bits)
        cases[n++] = from_bits(b);
    Verdict verdict;
    const double sums[] = {0.0, 1.0, from_bits(0x7ff8000000000042ULL)};
    for (std::size_t i = 0; i < n; ++i) {
        double m = cases[i], fast = std::fabs(m), library = std::pow(m, opaque(1.0));
        if (i == 0)
            inject(fault, fast);
        for (double s : sums) {
            double a = exact::add_in_order(opaque(s), fast), b = exact::add_in_order(opaque(s), library);
            if (bits_of(a) != bits_of(b))
                verdict.fail("%a + pow(%a, 1.0) is %a, the fast path gave %a", s, m, b, a);
        }
    }
    return verdict;
}

// pow2: the vector squares (and their sums) against pow(m, 2.0).
Verdict test_pow2(bool fault) noexcept
{
    constexpr std::size_t capacity = 384 + 5 * 768 + 12 + 96 + 2 * 48 + 512 + std::size(special_bits);
    static double cases[capacity], fast[capacity];
    std::size_t n = 0;
    // Exact powers of two, and every square that rounds to one.
    for (int k = -192; k < 192; ++k)
        cases[n++] = std::ldexp(1.0, k);
    for (int k = -384; k < 384; ++k) {
        double root = std::sqrt(std::ldexp(1.0, k));
        double below = std::nextafter(root, 0.0), above = std::nextafter(root, HUGE_VAL);
        cases[n++] = std::nextafter(below, 0.0);
        cases[n++] = below;
        cases[n++] = root;
        cases[n++] = above;
        cases[n++] = std::nextafter(above, HUGE_VAL);
    }
    // Window edges.
    for (double edge : {0x1p-192, 0x1p-32, 0x1p32, 0x1p192}) {
        cases[n++] = std::nextafter(edge, 0.0);
        cases[n++] = edge;
        cases[n++] = std::nextafter(edge, HUGE_VAL);
    }
    // Exact rounding ties: odd 27-bit integers above 2^26.5 square to 54 bits.
    for (int i = 0; i < 32; ++i)
        for (int scale : {-26, 40, -150})
            cases[n++] = std::ldexp(double((1 << 27) - 1 - 2 * i), scale);
    // Squares just inside and just outside each window's margin.
    Sequence random{2};
    for (int window = 0; window < 2; ++window) {
        int low = window == 0 ? -32 : -192, high = -low;
        double c = window == 0 ? 1.0 + 0x1p-5 : 1.0 + 0x1p-4, threshold = 1.0 / (2.0 * c);
        for (int kept = 0, tries = 0; kept < 48 && tries < 40000; ++tries) {
            double m = random.in_binades(low, high), p = m * m, e = std::fma(m, m, -p);
            double ulp = from_bits((bits_of(p) & 0x7ff0000000000000ULL) - (uint64_t(52) << 52));
            if (std::fabs(std::fabs(e) / ulp - threshold) < 0.003) {
                cases[n++] = m;
                ++kept;
            }
        }
    }
    for (int i = 0; i < 512; ++i)
        cases[n++] = random.in_binades(-200, 200);
    std::size_t finite = n;
    for (uint64_t b : special_bits)
        cases[n++] = from_bits(b);

    Verdict verdict;
    const char *data = reinterpret_cast<const char *>(cases);
    exact::squares(simd_level(), data, 8, n, fast);
    inject(fault, fast[0]);
    for (std::size_t i = 0; i < n; ++i) {
        double library = std::pow(std::fabs(cases[i]), opaque(2.0));
        if (bits_of(fast[i]) != bits_of(library))
            verdict.fail("pow(|%a|, 2.0) is %a, the fast path gave %a", cases[i], library, fast[i]);
    }
    // The summing pipeline: several blocks and a short last one.
    double s = 0.0;
    for (std::size_t i = 0; i < finite; ++i)
        s = exact::add_in_order(s, std::pow(cases[i], opaque(2.0)));
    double summed = exact::squares_sum(simd_level(), data, 8, finite);
    if (bits_of(summed) != bits_of(s))
        verdict.fail("a sum of %zu squares is %a, the fast path gave %a", finite, s, summed);
    return verdict;
}

// Pairs where the library's hypot is not correctly rounded: a different
// implementation would give different bits.
constexpr double fingerprints[][2] = {
    {0x1.f5b67e65bd9d2p+0, 0x1.3a8e6fbe46e06p+0}, {0x1.60e7f4607a1ccp+0, 0x1.609227bba9b77p+0},
    {0x1.baf17a2a68af0p+0, 0x1.68d17355e1f8dp-1}, {0x1.aa1541d4b0788p+0, 0x1.f1f62bbd74004p-1},
    {0x1.7fa79c45c8092p+0, 0x1.c434dcca3b6afp-2}, {0x1.3dca75ee3062ep+0, 0x1.a83d06a49056cp-1},
    {0x1.b8deeea3a384cp+0, 0x1.795e1002f9901p-1}, {0x1.7edddb4c6d9c6p+0, 0x1.67b4584f8bc0bp+0},
    {0x1.4e1b31765c082p+0, 0x1.2b2269383008ap+0}, {0x1.f70a83100a2dap+0, 0x1.574cda0a7d7d0p-1},
    {0x1.d557c1fb9c4cep+0, 0x1.cd71151828725p+0}, {0x1.e48b089c3d2f4p+0, 0x1.dc6812091623cp+0},
};

// hypot: the level's moduli and the summing pipeline against the library.
Verdict test_hypot(bool fault, bool with_squares) noexcept
{
    constexpr std::size_t capacity = 2048;
    static Py_complex cases[capacity];
    static double fast[capacity];
    std::size_t n = 0;
    auto add = [&](double x, double y) {
        cases[n++] = Py_complex{x, y};
        cases[n++] = Py_complex{-y, x};
    };
    const double inf = HUGE_VAL, nan = std::numeric_limits<double>::quiet_NaN();
    add(3.0, 4.0);
    add(0.0, 0.0);
    add(-0.0, 0.0);
    add(5.0, 0.0);
    add(1.0, 1.0);
    add(0x1p-1074, 0x1p-1074);
    add(3 * 0x1p-1074, 4 * 0x1p-1074);
    add(0x1p-1060, 0x1p-1070);
    add(0x1p-1022, 0x1p-1022);
    add(0x1p-1074, 1.0);
    add(0x1.fffffffffffffp+1023, 0x1.fffffffffffffp+1023);
    add(0x1.fffffffffffffp+1023, 1.0);
    add(0x1p1023, 0x1p1023);
    add(inf, nan);
    add(nan, 1.0);
    add(-inf, 1.0);
    add(from_bits(0x7ff0000000000001ULL), 1.0);
    add(from_bits(0x7ff0000000000001ULL), inf);
    add(from_bits(0xfff8000000000123ULL), 2.0);
    // The sum branch: ay against ax * 2^-54.
    for (double ax : {1.0, 1.5, 0x1p400, 0x1p-400, 0x1p-450, 0x1p-1000}) {
        double ay = ax * 0x1p-54;
        add(ax, std::nextafter(ay, 0.0));
        add(ax, ay);
        add(ax, std::nextafter(ay, inf));
    }
    // h against 2 ay (ay / ax near 1 / sqrt(3)).
    for (double ax : {1.0, 1.75, 0x1p300}) {
        double ay = ax / std::sqrt(3.0);
        for (int k = 0; k < 4; ++k) {
            add(ax, ay);
            add(ax, -std::nextafter(ay, 0.0));
            ay = std::nextafter(ay, inf);
        }
    }
    // The large and tiny branches.
    for (double ax : {std::nextafter(0x1p511, 0.0), 0x1p511, std::nextafter(0x1p511, inf)})
        for (double ay : {1.0, 0x1p457, 0x1p500, ax})
            add(ax, ay);
    for (double ay : {std::nextafter(0x1p-459, 0.0), 0x1p-459, std::nextafter(0x1p-459, inf)})
        for (double ratio : {1.0, 0x1p53, 0x1p54, 0x1p55, 0x1p400})
            add(ay * ratio, ay);
    for (const auto &pair : fingerprints)
        for (double scale : {1.0, 0x1p-480, 0x1p500, 0x1p-100})
            add(pair[0] * scale, pair[1] * scale);
    Sequence random{3};
    while (n + 2 <= capacity) {
        double x = random.in_binades(-60, 60);
        double y = x * random.in_binades(-30, 1);
        add(random.next() & 1 ? x : -x, y);
    }

    Verdict verdict;
    const char *data = reinterpret_cast<const char *>(cases);
    exact::moduli(simd_level(), data, int64_t(sizeof(Py_complex)), n, fast);
    inject(fault, fast[0]);
    double plain = 0.0, squares = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        double library = std::hypot(cases[i].real, cases[i].imag);
        if (bits_of(fast[i]) != bits_of(library))
            verdict.fail("hypot(%a, %a) is %a, the fast path gave %a", cases[i].real, cases[i].imag, library,
                         fast[i]);
        plain = exact::add_in_order(plain, std::fabs(library));
        squares = exact::add_in_order(squares, std::pow(library, opaque(2.0)));
    }
    // The summing pipeline, on the same pairs.
    double summed = exact::moduli_sum(simd_level(), data, int64_t(sizeof(Py_complex)), n, false);
    if (bits_of(summed) != bits_of(plain))
        verdict.fail("a sum of %zu moduli is %a, the fast path gave %a", n, plain, summed);
    if (with_squares) {
        summed = exact::moduli_sum(simd_level(), data, int64_t(sizeof(Py_complex)), n, true);
        if (bits_of(summed) != bits_of(squares))
            verdict.fail("a sum of %zu squared moduli is %a, the fast path gave %a", n, squares, summed);
    }
    return verdict;
}

// ---- Selection -------------------------------------------------------------------

// The library versions tools/exact_check.py has passed on.  Add one only
// after a long run on it.
const char *const verified_glibc[] = {"2.36"};

// Null when the library is one the paths were verified against, else why not.
const char *library_refusal(char *buffer, std::size_t size) noexcept
{
#if defined(__GLIBC__) && defined(__x86_64__)
    const char *version = gnu_get_libc_version();
    for (const char *verified : verified_glibc)
        if (std::strcmp(version, verified) == 0)
            return nullptr;
    PyOS_snprintf(buffer, size, "glibc %.40s is not a verified library", version);
    return buffer;
#else
    (void)buffer;
    (void)size;
    return "not glibc on x86-64";
#endif
}

// Which self-tests to feed a fault (TARNIK_EXACT_FAULT).  -1 with an
// exception set when a warning about an unknown name became an error.
int read_faults(bool faults[path_count]) noexcept
{
    const char *given = std::getenv("TARNIK_EXACT_FAULT");
    if (given == nullptr)
        return 0;
    for (const char *at = given; *at != '\0';) {
        std::size_t length = std::strcspn(at, ",");
        bool known = length == 0;
        for (int path = 0; path < path_count; ++path)
            if (length == std::strlen(path_names[path]) && std::strncmp(at, path_names[path], length) == 0) {
                faults[path] = true;
                known = true;
            }
        if (!known) {
            char name[51];
            std::size_t shown = length < 50 ? length : 50;
            std::memcpy(name, at, shown);
            name[shown] = '\0';
            if (PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                                 "TARNIK_EXACT_FAULT: %s is not one of pow1, pow2, hypot; ignored", name) < 0)
                return -1;
        }
        at += length;
        if (*at == ',')
            ++at;
    }
    return 0;
}

}  // namespace

bool exact_on(ExactPath path) noexcept { return paths_on[int(path)]; }

int exact_select() noexcept
{
    bool faults[path_count] = {};
    if (read_faults(faults) < 0)
        return -1;
    char refusal_text[96];
    const char *refusal = library_refusal(refusal_text, sizeof refusal_text);
    Verdict verdicts[path_count];
    for (int path = 0; path < path_count; ++path) {
        paths_on[path] = false;
        if (refusal != nullptr)
            verdicts[path].fail("%s", refusal);
        else if (path != int(ExactPath::pow1) && !vector_level())
            verdicts[path].fail("needs the avx2 level (this process runs at %s)", simd_name(simd_level()));
    }
    if (verdicts[int(ExactPath::pow1)].passed)
        verdicts[int(ExactPath::pow1)] = test_pow1(faults[int(ExactPath::pow1)]);
    if (verdicts[int(ExactPath::pow2)].passed)
        verdicts[int(ExactPath::pow2)] = test_pow2(faults[int(ExactPath::pow2)]);
    // cnorm's order-2 pipeline joins both paths: tested with hypot when pow2 passed.
    if (verdicts[int(ExactPath::hypot)].passed)
        verdicts[int(ExactPath::hypot)] =
            test_hypot(faults[int(ExactPath::hypot)], verdicts[int(ExactPath::pow2)].passed);
    for (int path = 0; path < path_count; ++path)
        paths_on[path] = verdicts[path].passed;

    const char *report = std::getenv("TARNIK_EXACT_REPORT");
    if (report != nullptr && *report != '\0' && std::strcmp(report, "0") != 0) {
        for (int path = 0; path < path_count; ++path) {
            if (verdicts[path].passed)
                PySys_WriteStderr("tarnik.ops.moxen: exact fast path %s on (%s level)\n", path_names[path],
                                  simd_name(simd_level()));
            else
                PySys_WriteStderr("tarnik.ops.moxen: exact fast path %s off: %s\n", path_names[path],
                                  verdicts[path].reason);
        }
    }
    return 0;
}

}  // namespace tarnik::moxen
