// The in-place vectorized partition, the NaN split and the whole-range
// passes over keys.
// A part of the sort core, included by driver.hpp.
#pragma once

namespace tarnik::moxen {
namespace {

// Which keys a partition sends right (the rest stay left).
enum class Split { greater, greater_equal, greater_or_nan, nan };

// ---- Partition -----------------------------------------------------------------------------
//
// Splits [0, n) into the keys that stay left, returned as [0, m), and the
// rest (Split).  Reads registers alternately from the end with less free
// room and writes each register's left keys at the left write position and
// its right keys at the right one.  unroll registers from each end are held
// back at the start, which leaves room for every write; they are written
// last, into the gap that remains.  n >= 2 * unroll * N.  With
// Split::greater_or_nan, `nans` tells whether a NaN was seen.

constexpr ptrdiff_t prefetch_distance = 512;

template <class T, Split split>
MOXEN_LEVEL_INLINE bool goes_right(typename T::Key key, typename T::Key pivot)
{
    if constexpr (split == Split::greater)
        return key > pivot;
    else if constexpr (split == Split::greater_equal)
        return key >= pivot;
    else if constexpr (split == Split::greater_or_nan)
        return !(key <= pivot);
    else
        return key != key;
}

template <class T, Split split>
MOXEN_LEVEL_TARGET ptrdiff_t partition_registers(typename T::Ptr p, ptrdiff_t n, typename T::Key pivot,
                                                 bool *nans = nullptr)
{
    constexpr ptrdiff_t N = T::N, U = T::unroll;
    constexpr bool watch = split == Split::greater_or_nan;
    using Part = typename T::Part;
    auto kp = T::broadcast(pivot);
    bool seen = false;
    Part held[2 * U];
    for (ptrdiff_t u = 0; u < U; ++u) {
        held[u] = T::part_load(p, u * N);
        held[U + u] = T::part_load(p, n - (U - u) * N);
    }
    ptrdiff_t read_l = U * N, read_r = n - U * N, wl = 0, wr = n;
    // Keys that do not fill a register, one at a time.
    for (ptrdiff_t rest = (read_r - read_l) % N; rest > 0; --rest, ++read_l) {
        typename T::Elem e = T::get(p, read_l);
        bool right = goes_right<T, split>(T::key_of(e), pivot);
        if constexpr (watch)
            seen |= is_nan(T::key_of(e));
        T::set(p, wl, e);
        T::set(p, wr - 1, e);
        wl += !right;
        wr -= right;
    }
    while (read_r - read_l >= U * N) {
        bool left = read_l - wl <= wr - read_r;
        ptrdiff_t at = left ? read_l : read_r - U * N;
        read_l += left ? U * N : 0;
        read_r -= left ? 0 : U * N;
        // The side to read next depends on the counts just written, so
        // every load waits for the one before: fetch both fronts early.
        if (read_r - read_l >= 2 * prefetch_distance)
            for (ptrdiff_t line = 0; line < U * N; line += 8) {
                T::prefetch(p, read_l + prefetch_distance + line);
                T::prefetch(p, read_r - prefetch_distance - U * N + line);
            }
        // All loaded before any is written: the writes may reach them.
        Part v[U];
        for (ptrdiff_t u = 0; u < U; ++u)
            v[u] = T::part_load(p, at + u * N);
        for (ptrdiff_t u = 0; u < U; ++u) {
            if constexpr (watch)
                seen |= T::part_nans(v[u]);
            T::template part_step<split>(v[u], kp, p, wl, wr);
        }
    }
    while (read_r > read_l) {
        bool left = read_l - wl <= wr - read_r;
        ptrdiff_t at = left ? read_l : read_r - N;
        read_l += left ? N : 0;
        read_r -= left ? 0 : N;
        Part v = T::part_load(p, at);
        if constexpr (watch)
            seen |= T::part_nans(v);
        T::template part_step<split>(v, kp, p, wl, wr);
    }
    for (ptrdiff_t u = 0; u < 2 * U; ++u) {
        if constexpr (watch)
            seen |= T::part_nans(held[u]);
        T::template part_step<split>(held[u], kp, p, wl, wr);
    }
    if constexpr (watch)
        *nans = seen;
    return wl;
}

// The partition of any traits: in registers, or through the stack for
// staged traits (staged.hpp).
template <class T, Split split>
MOXEN_LEVEL_INLINE ptrdiff_t partition(typename T::Ptr p, ptrdiff_t n, typename T::Key pivot,
                                       bool *nans = nullptr)
{
    if constexpr (requires { T::staged; })
        return T::template partition<split>(p, n, pivot, nans);
    else
        return partition_registers<T, split>(p, n, pivot, nans);
}

// NaNs to the end; returns the number of numbers.  Rare, so small ranges
// take the plain loop.
template <class T>
MOXEN_LEVEL_TARGET __attribute__((noinline)) ptrdiff_t split_off_nans(typename T::Ptr p, ptrdiff_t n)
{
    if (n >= 2 * T::unroll * T::N)
        return partition<T, Split::nan>(p, n, typename T::Key{});
    ptrdiff_t end = n;
    for (ptrdiff_t i = 0; i < end;) {
        typename T::Elem e = T::get(p, i);
        if (!is_nan(T::key_of(e))) {
            ++i;
        } else {
            --end;
            T::set(p, i, T::get(p, end));
            T::set(p, end, e);
        }
    }
    return end;
}

// ---- Whole passes ----------------------------------------------------------------------------

template <class T>
MOXEN_LEVEL_TARGET bool has_nans(typename T::Ptr p, ptrdiff_t n)
{
    constexpr ptrdiff_t N = T::N;
    ptrdiff_t i = 0;
    bool any = false;
    for (; i + N <= n; i += N)
        any |= T::part_nans(T::part_load(p, i));
    for (; i < n; ++i)
        any |= is_nan(T::key_of(T::get(p, i)));
    return any;
}

template <class T>
MOXEN_LEVEL_TARGET bool all_equal(typename T::Ptr p, ptrdiff_t n, typename T::Key pivot)
{
    constexpr ptrdiff_t N = T::N;
    auto kp = T::broadcast(pivot);
    ptrdiff_t i = 0;
    for (; i + N <= n; i += N)
        if (!T::part_equal(T::part_load(p, i), kp))
            return false;
    for (; i < n; ++i)
        if (!(T::key_of(T::get(p, i)) == pivot))
            return false;
    return true;
}

}  // namespace
}  // namespace tarnik::moxen
