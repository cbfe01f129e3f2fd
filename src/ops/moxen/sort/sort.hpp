// Private interface of the sorting kernels: one set per vector level
// (portable.cpp, avx2.cpp, avx512.cpp, all built from driver.hpp, which
// includes the other parts) and the
// level-independent part (sort.cpp).
#pragma once

#include <cstdint>

namespace tarnik::moxen {

// Sorts n doubles in place, stride bytes apart from data (|stride| >= 8, so
// no two share memory; any alignment): ascending in the view's order, NaNs
// last, every bit pattern kept (+0 and -0, NaN payloads).  No allocation
// (views other than an aligned dense array go through under 40 KiB of
// stack), no GIL, cannot fail.
void sort_doubles(char *data, int64_t stride, int64_t n) noexcept;

// Fills positions[0..n) with the order of the n doubles at data, stride
// bytes apart (any stride, any alignment): ascending or descending, the
// positions of NaNs last either way.  keys is working room for n keys.
void argsort_doubles(const char *data, int64_t stride, int64_t n, bool reverse, int64_t *keys,
                     uint32_t *positions) noexcept;

// Exec step: read TARNIK_SORT_DEPTH (the partition levels a range may use
// before heap sort finishes it; for tests of that fallback).  An invalid
// value issues a RuntimeWarning and is ignored.  0, or -1 with an exception
// set.  Needs the GIL.
int sort_select() noexcept;

// The level kernels; `budget` is the number of partition levels a range
// may use before heap sort finishes it.
#define MOXEN_SORT_LEVEL(level)                                                                 \
    void sort_doubles_##level(char *data, int64_t stride, int64_t n, int budget) noexcept;      \
    void argsort_doubles_##level(const char *data, int64_t stride, int64_t n, bool reverse,       \
                                 int64_t *keys, uint32_t *positions, int budget) noexcept;
MOXEN_SORT_LEVEL(portable)
MOXEN_SORT_LEVEL(avx2)
MOXEN_SORT_LEVEL(avx512)
#undef MOXEN_SORT_LEVEL

}  // namespace tarnik::moxen
