// The level-independent part of sort and argsort: which level's kernel
// runs, how many partition levels a range may use, and TARNIK_SORT_DEPTH.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <bit>
#include <cerrno>
#include <cstdlib>

#include "levels/levels.hpp"
#include "sort/sort.hpp"

#if MOXEN_HAVE_X86_LEVELS
#include <xmmintrin.h>
#endif

namespace tarnik::moxen {
namespace {

// Partition levels allowed per range when TARNIK_SORT_DEPTH is not set:
// twice the depth of perfect splits, so sampled pivots almost never run
// out, and an input built against them is heap sorted within O(n log n).
// Written by exec only.
int depth_limit = -1;

int budget(int64_t n) noexcept
{
    return depth_limit >= 0 ? depth_limit : 2 * int(std::bit_width(uint64_t(n)));
}

#if MOXEN_HAVE_X86_LEVELS
// The kernels compare doubles, so for the call the comparisons see
// denormals as they are (no DAZ, no FTZ) and raise no exception (all
// masked); the caller's MXCSR, status flags included, comes back unchanged.
class PlainComparisons {
public:
    static constexpr unsigned all_masked = 0x1f80, flush_to_zero = 0x8000, denormals_are_zero = 0x0040;
    PlainComparisons() noexcept : saved_(_mm_getcsr())
    {
        _mm_setcsr((saved_ | all_masked) & ~(flush_to_zero | denormals_are_zero));
    }
    ~PlainComparisons() { _mm_setcsr(saved_); }
    PlainComparisons(const PlainComparisons &) = delete;
    PlainComparisons &operator=(const PlainComparisons &) = delete;

private:
    unsigned saved_;
};
#endif

}  // namespace

void sort_doubles(char *data, int64_t stride, int64_t n) noexcept
{
#if MOXEN_HAVE_X86_LEVELS
    PlainComparisons plain;
#endif
    switch (simd_level()) {
#if MOXEN_HAVE_X86_LEVELS
    case SimdLevel::avx512: return sort_doubles_avx512(data, stride, n, budget(n));
    case SimdLevel::avx2: return sort_doubles_avx2(data, stride, n, budget(n));
#endif
    default: return sort_doubles_portable(data, stride, n, budget(n));
    }
}

void argsort_doubles(const char *data, int64_t stride, int64_t n, bool reverse, int64_t *keys,
                     uint32_t *positions) noexcept
{
#if MOXEN_HAVE_X86_LEVELS
    PlainComparisons plain;  // the check for an input already in order
#endif
    switch (simd_level()) {
#if MOXEN_HAVE_X86_LEVELS
    case SimdLevel::avx512: return argsort_doubles_avx512(data, stride, n, reverse, keys, positions, budget(n));
    case SimdLevel::avx2: return argsort_doubles_avx2(data, stride, n, reverse, keys, positions, budget(n));
#endif
    default: return argsort_doubles_portable(data, stride, n, reverse, keys, positions, budget(n));
    }
}

int sort_select() noexcept
{
    depth_limit = -1;
    const char *text = std::getenv("TARNIK_SORT_DEPTH");
    if (text == nullptr || *text == '\0')
        return 0;
    char *end = nullptr;
    errno = 0;
    long levels = std::strtol(text, &end, 10);
    if (*end == '\0' && errno == 0 && levels >= 0 && levels <= 1000) {
        depth_limit = int(levels);
        return 0;
    }
    return PyErr_WarnFormat(PyExc_RuntimeWarning, 1,
                            "TARNIK_SORT_DEPTH=%.50s is not a number of partition levels from 0 to "
                            "1000; ignored",
                            text);
}

}  // namespace tarnik::moxen
