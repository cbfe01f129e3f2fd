// Order statistics, sorting and permutation: min, max, argmin, argmax,
// argminmax, sort, argsort, permute.
//
// The scanning kernels take the GIL only to report an empty view.  sort
// never takes it and allocates nothing.  argsort takes it once, to allocate
// its result (or to raise), then sorts keys and positions without it;
// permute takes it once, to allocate.  Their into-kernels (tarnik.ops.into)
// run the same loops into the caller's view and never take it.  Positions
// are in the view's order, never in memory order.  The sorting itself is in
// sort/.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kernels.hpp"
#include "sort/sort.hpp"

namespace tarnik::moxen {
namespace {

constexpr const char *q_min = "tarnik.ops.moxen.min";
constexpr const char *q_max = "tarnik.ops.moxen.max";
constexpr const char *q_argmin = "tarnik.ops.moxen.argmin";
constexpr const char *q_argmax = "tarnik.ops.moxen.argmax";
constexpr const char *q_argminmax = "tarnik.ops.moxen.argminmax";
constexpr const char *q_argsort = "tarnik.ops.moxen.argsort";
constexpr const char *q_permute = "tarnik.ops.moxen.permute";

// ---- Scanning --------------------------------------------------------------------
//
// The sequence rule: start from element 0; element i replaces the minimum
// when minimum > x[i], the maximum when x[i] > maximum.  So the first of
// equal extremes wins (+0 and -0 included), a NaN at 0 is never replaced
// and later NaNs are skipped.

struct Extremes {
    int64_t min_at = 0;
    int64_t max_at = 0;
};

// One step of the sequence rule: element i with value v.
template <bool want_min, bool want_max>
inline void consider(double v, int64_t i, double &lo, double &hi, Extremes &at) noexcept
{
    if (want_min && lo > v) {
        lo = v;
        at.min_at = i;
    }
    if (want_max && v > hi) {
        hi = v;
        at.max_at = i;
    }
}

typedef double f64x4 __attribute__((vector_size(32)));

constexpr int64_t scan_block = 512;

// Dense scan in two steps.  Per block, the plain extreme values (16 lanes,
// no positions; a NaN never wins a strict comparison, so it never enters).
// A block becomes the candidate only when its extreme strictly beats the
// best so far, so the candidate is the first block holding the final
// extreme; the position is then the first element of that block equal to it
// (which also finds the right zero when +0 and -0 tie).  The tail continues
// the sequential rule.
template <bool want_min, bool want_max>
MOXEN_INLINE Extremes scan_dense_body(const double *x, int64_t n) noexcept
{
    constexpr double infinity = __builtin_inf();
    Extremes at;
    double lo = x[0], hi = x[0];
    if (lo != lo)
        return at;  // a NaN at 0 is never replaced
    int64_t lo_block = -1, hi_block = -1, blocks_end = n - n % scan_block;
    for (int64_t b = 0; b < blocks_end; b += scan_block) {
        f64x4 vlo[4], vhi[4];
        for (int k = 0; k < 4; ++k) {
            vlo[k] = f64x4{infinity, infinity, infinity, infinity};
            vhi[k] = -vlo[k];
        }
        for (int64_t i = b; i < b + scan_block; i += 16)
            for (int k = 0; k < 4; ++k) {
                f64x4 v;
                std::memcpy(&v, x + i + 4 * k, sizeof v);
                if (want_min)
                    vlo[k] = v < vlo[k] ? v : vlo[k];
                if (want_max)
                    vhi[k] = v > vhi[k] ? v : vhi[k];
            }
        double block_lo = infinity, block_hi = -infinity;
        for (int k = 0; k < 4; ++k)
            for (int lane = 0; lane < 4; ++lane) {
                block_lo = vlo[k][lane] < block_lo ? vlo[k][lane] : block_lo;
                block_hi = vhi[k][lane] > block_hi ? vhi[k][lane] : block_hi;
            }
        if (want_min && block_lo < lo) {
            lo = block_lo;
            lo_block = b;
        }
        if (want_max && block_hi > hi) {
            hi = block_hi;
            hi_block = b;
        }
    }
    if (want_min && lo_block >= 0)
        for (at.min_at = lo_block; !(x[at.min_at] == lo); ++at.min_at) {
        }
    if (want_max && hi_block >= 0)
        for (at.max_at = hi_block; !(x[at.max_at] == hi); ++at.max_at) {
        }
    for (int64_t i = blocks_end > 0 ? blocks_end : 1; i < n; ++i)
        consider<want_min, want_max>(x[i], i, lo, hi, at);
    return at;
}

template <bool want_min, bool want_max>
MOXEN_AVX2 Extremes scan_dense_avx2(const double *x, int64_t n) noexcept
{
    return scan_dense_body<want_min, want_max>(x, n);
}

template <bool want_min, bool want_max>
Extremes scan_dense(const double *x, int64_t n) noexcept
{
    if (simd_level() >= SimdLevel::avx2)
        return scan_dense_avx2<want_min, want_max>(x, n);
    return scan_dense_body<want_min, want_max>(x, n);
}

// n > 0.
template <bool want_min, bool want_max>
Extremes scan(const SliceView &x, int64_t n) noexcept
{
    if (is_dense<double>(x))
        return scan_dense<want_min, want_max>(reinterpret_cast<const double *>(x.data), n);
    double lo = element<double>(x, 0), hi = lo;
    Extremes at;
    for (int64_t i = 1; i < n; ++i)
        consider<want_min, want_max>(element<double>(x, i), i, lo, hi, at);
    return at;
}

}  // namespace

// ---- Scanning kernels ---------------------------------------------------------------

namespace {

// One pass for the extremes the kernel asks for; an empty view is reported
// as unraisable and answers `empty`.
template <bool find_min, bool find_max, class Result, class Pick>
Result scanning(SliceView x, const char *qualname, Result empty, Pick pick) noexcept
{
    int64_t n = length(x);
    if (n == 0) {
        report_empty_sequence(qualname);
        return empty;
    }
    Result result = pick(scan<find_min, find_max>(x, n));
    return result;
}

}  // namespace

double min(SliceView x) noexcept
{
    return scanning<true, false>(x, q_min, 0.0, [&](Extremes at) { return element<double>(x, at.min_at); });
}

double max(SliceView x) noexcept
{
    return scanning<false, true>(x, q_max, 0.0, [&](Extremes at) { return element<double>(x, at.max_at); });
}

uint32_t argmin(SliceView x) noexcept
{
    return scanning<true, false>(x, q_argmin, uint32_t(0), [](Extremes at) { return uint32_t(at.min_at); });
}

uint32_t argmax(SliceView x) noexcept
{
    return scanning<false, true>(x, q_argmax, uint32_t(0), [](Extremes at) { return uint32_t(at.max_at); });
}

IndexPair argminmax(SliceView x) noexcept
{
    return scanning<true, true>(x, q_argminmax, IndexPair{0, 0}, [](Extremes at) {
        return IndexPair{uint32_t(at.min_at), uint32_t(at.max_at)};
    });
}

// ---- sort ---------------------------------------------------------------------------

void sort(SliceView x) noexcept
{
    int64_t n = length(x), stride = x.strides[0];
    // Elements that share memory (stride 0, or closer than 8 bytes) cannot
    // be permuted independently; such a view is left as it is.
    if (n < 2 || (stride > -8 && stride < 8))
        return;
    sort_doubles(x.data, stride, n);
}

// ---- argsort ------------------------------------------------------------------------

namespace {

// argsort keeps the limit and the messages of its former working array, a
// std::vector of n 16-byte (index, value) pairs: "vector too long" above
// 2**60 - 1 elements, "bad allocation" when memory runs out.  Its keys now
// take 8 bytes per element; the positions are sorted in the result itself.
constexpr int64_t max_pairs = (int64_t(1) << 60) - 1;

SliceView argsort_failure(PyObject *type, const char *message) noexcept
{
    Gil gil;
    PyErr_SetString(type, message);
    TARNIK_TRACEBACK(q_argsort);
    return slice_view_empty();
}

struct FreeOnExit {
    void *memory;
    ~FreeOnExit() { std::free(memory); }
};

}  // namespace

SliceView argsort(SliceView x, ArgsortOptions *options) noexcept
{
    bool reverse = options != nullptr && options->count >= 1 && options->reverse != 0;
    int64_t n = length(x);
    if (n > max_pairs)
        return argsort_failure(PyExc_RuntimeError, "vector too long");
    FreeOnExit keys{n > 0 ? std::malloc(std::size_t(n) * sizeof(int64_t)) : nullptr};
    if (n > 0 && keys.memory == nullptr)
        return argsort_failure(PyExc_MemoryError, "bad allocation");
    SliceView result = new_result_array(n, element_unsigned_long, q_argsort);
    if (result.owner == nullptr)
        return result;
    if (!is_dense<uint32_t>(result))
        Py_FatalError("tarnik.ops.moxen.argsort: result array is not a contiguous uint32 array");
    argsort_doubles(x.data, x.strides[0], n, reverse, static_cast<int64_t *>(keys.memory),
                    reinterpret_cast<uint32_t *>(result.data));
    return result;
}

// ---- argsort into the caller's view -------------------------------------------------

int argsort_into(SliceView x, SliceView out, TarnikElementType out_type, ArgsortOptions *options) noexcept
{
    bool reverse = options != nullptr && options->count >= 1 && options->reverse != 0;
    int64_t n = length(x);
    if (int status = check_out(out, out_type, TARNIK_UNSIGNED_LONG, sizeof(uint32_t), n); status != INTO_OK)
        return status;
    if (int status = check_apart(out, sizeof(uint32_t), n, x, sizeof(double), n); status != INTO_OK)
        return status;
    if (n == 0)
        return INTO_OK;
    if (n > max_pairs)
        return INTO_NO_MEMORY;
    // Positions go straight into a dense, aligned out; any other is filled
    // from working positions after the keys.  Short views keep their
    // working memory on the stack.
    bool dense = is_dense<uint32_t>(out);
    constexpr int64_t short_view = 128;
    int64_t short_keys[short_view + short_view / 2];
    FreeOnExit keys{nullptr};
    int64_t *key_memory = short_keys;
    if (n > short_view) {
        keys.memory = std::malloc(std::size_t(n) * (sizeof(int64_t) + (dense ? 0 : sizeof(uint32_t))));
        if (keys.memory == nullptr)
            return INTO_NO_MEMORY;
        key_memory = static_cast<int64_t *>(keys.memory);
    }
    uint32_t *positions = dense ? reinterpret_cast<uint32_t *>(out.data)
                                : reinterpret_cast<uint32_t *>(key_memory + n);
    argsort_doubles(x.data, x.strides[0], n, reverse, key_memory, positions);
    if (!dense)
        for (int64_t i = 0; i < n; ++i)
            store<uint32_t>(out.data + i * out.strides[0], positions[i]);
    return INTO_OK;
}

// ---- permute ------------------------------------------------------------------------

int64_t first_bad_position(const SliceView &positions, int64_t n) noexcept
{
    if (is_dense<uint32_t>(positions)) {
        // The common case, all in range, in one vectorized pass.
        const auto *p = reinterpret_cast<const uint32_t *>(positions.data);
        uint32_t top = 0;
        for (int64_t i = 0; i < n; ++i)
            top = p[i] > top ? p[i] : top;
        if (int64_t(top) < n)
            return -1;
    }
    for (int64_t i = 0; i < n; ++i)
        if (int64_t(element<uint32_t>(positions, i)) >= n)
            return i;
    return -1;
}

void gather(const SliceView &xs, const SliceView &positions, char *out, int64_t out_stride, int64_t n) noexcept
{
    // The bits move unchanged: NaN payloads and signs of zero survive.
    for (int64_t i = 0; i < n; ++i)
        store<uint64_t>(out + i * out_stride, element<uint64_t>(xs, element<uint32_t>(positions, i)));
}

SliceView permute(SliceView xs, SliceView positions) noexcept
{
    int64_t n = length(xs), given = length(positions);
    // An empty xs keeps the allocation's own error (no zero-length results).
    if (n > 0 && given < n) {
        raise_index_error(q_permute, "permute(): %lld positions given for %lld elements",
                          (long long)given, (long long)n);
        return slice_view_empty();
    }
    SliceView result = new_result_array(n, element_double, q_permute);
    if (result.owner == nullptr)
        return result;
    if (int64_t i = first_bad_position(positions, n); i >= 0) {
        view_release(&result);
        raise_index_error(q_permute,
                          "permute(): position %lu at index %lld is out of range for %lld "
                          "elements",
                          (unsigned long)element<uint32_t>(positions, i), (long long)i, (long long)n);
        return slice_view_empty();
    }
    gather(xs, positions, result.data, result.strides[0], n);
    return result;
}

int permute_into(SliceView xs, SliceView positions, SliceView out, TarnikElementType out_type) noexcept
{
    int64_t n = length(xs);
    int status = check_out(out, out_type, TARNIK_DOUBLE, sizeof(double), n);
    if (status == INTO_OK)
        status = check_apart(out, sizeof(double), n, xs, sizeof(double), n);
    if (status == INTO_OK)
        status = check_apart(out, sizeof(double), n, positions, sizeof(uint32_t),
                             std::min(n, length(positions)));
    if (status == INTO_OK && (length(positions) < n || first_bad_position(positions, n) >= 0))
        status = INTO_BAD_POSITIONS;
    if (status == INTO_OK)
        gather(xs, positions, out.data, out.strides[0], n);
    return status;
}

}  // namespace tarnik::moxen
