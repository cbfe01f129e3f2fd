// Running the rows of a two-dimensional call, and every element loop, with
// the GIL given back, on the calling thread and up to `workers - 1` threads
// of the call's own.
//
// Worker threads touch no Python object: they are given parts of views that
// the calling thread holds (slice_view_part, lent for the call) and run only
// kernels that never take the GIL.  The calling thread takes its share and
// joins the others before it takes the GIL back, so nothing outlives the
// call.  Threads are made per call: a call that has enough work to share
// (kMinShare elements per thread) costs tens of microseconds of creation at
// most, against milliseconds of work; a pool would have to survive forks and
// interpreter shutdown for that.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

namespace tarnik::kernels {

// Below this many elements an element loop keeps the GIL: giving it back
// and taking it again costs more than the loop (NumPy draws the line at the
// same place).
constexpr int64_t kReleaseAt = 512;
// Each thread of a shared call gets at least this many elements.
constexpr int64_t kMinShare = 1 << 15;

// The GIL given back for the scope when `release` (the loop is long enough).
class WithoutGil {
public:
    explicit WithoutGil(bool release) noexcept : state_(release ? PyEval_SaveThread() : nullptr) {}
    ~WithoutGil()
    {
        if (state_ != nullptr)
            PyEval_RestoreThread(state_);
    }
    WithoutGil(const WithoutGil &) = delete;
    WithoutGil &operator=(const WithoutGil &) = delete;

private:
    PyThreadState *state_;
};

// Threads for `rows` rows of `total` elements with at most `workers`.
inline int thread_count(int workers, int64_t rows, int64_t total) noexcept
{
    int64_t by_work = std::max<int64_t>(1, total / kMinShare);
    return int(std::max<int64_t>(1, std::min({int64_t(workers), rows, by_work})));
}

// body(begin, end) for consecutive ranges of rows covering [0, rows); the
// GIL is given back around all of it when the call is long enough.  `body`
// must be noexcept and must not touch Python objects.
template <class Body>
void run_rows(int64_t rows, int64_t total, int workers, Body body) noexcept
{
    WithoutGil unlocked(total >= kReleaseAt);
    int threads = thread_count(workers, rows, total);
    if (threads <= 1) {
        body(int64_t(0), rows);
        return;
    }
    std::vector<std::thread> pool;
    int64_t begin = rows / threads;  // the calling thread's share is [0, begin)
    int64_t next = begin;
    try {
        pool.reserve(std::size_t(threads - 1));
        for (int t = 1; t < threads; ++t) {
            int64_t end = rows * (t + 1) / threads;
            pool.emplace_back([body, next, end]() noexcept { body(next, end); });
            next = end;
        }
    } catch (...) {
        // No thread could be had (or no memory for one): what is left runs here.
    }
    body(int64_t(0), begin);
    if (next < rows)
        body(next, rows);
    for (std::thread &thread : pool)
        thread.join();
}

}  // namespace tarnik::kernels
