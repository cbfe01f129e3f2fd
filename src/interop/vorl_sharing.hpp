// The counter protocol of wrappers shared with threads that do not hold the
// GIL, used by tarnik.vorl (which counts) and tarnik.native (whose threaded
// road evaluates exact Cy wrappers of the scalar families without the GIL).
//
// A wrapper is marked shared once, with the GIL held, before (or when) the
// road first evaluates it without the GIL.  From then on every increment of
// its n_f_calls is an atomic read-modify-write, on every road: the threaded
// one, slot 0 and slot 2 under the GIL, Python calls.  An unmarked wrapper is
// counted by a plain increment, as before: the GIL orders every access to it.
//
// Why a mark and not an atomic increment always: a locked increment costs
// several nanoseconds on every slot-0 call, while reading the mark (on the
// counter's own cache line) and a never-taken branch cost nothing measurable.
// Why marking cannot lose a count: the mark is written with the GIL held, so
// a GIL-holding increment either finished before it or reads it; a thread
// without the GIL that does not see the mark yet takes the GIL to set it.
// Relaxed ordering suffices: only the increments must be indivisible, and
// nothing is published through the counter.
//
// The mark lives in the four bytes after n_f_calls: padding of the documented
// layout that no field uses, so instance sizes and field offsets stay as
// documented.  Allocation zero-fills it.  Where the layout has no padding (a
// 32-bit build), every increment is atomic instead.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "tarnik/vorl.h"

namespace tarnik::sharing {

inline constexpr std::size_t mark_offset = offsetof(TrackedVorlObject, n_f_calls) + sizeof(uint32_t);
inline constexpr bool has_mark = mark_offset + sizeof(uint32_t) <= sizeof(TrackedVorlObject);

inline std::atomic_ref<uint32_t> mark_of(TrackedVorlObject *object) noexcept
{
    return std::atomic_ref<uint32_t>(
        *reinterpret_cast<uint32_t *>(reinterpret_cast<char *>(object) + mark_offset));
}

inline std::atomic_ref<uint32_t> counter_of(TrackedVorlObject *object) noexcept
{
    return std::atomic_ref<uint32_t>(object->n_f_calls);
}

inline bool is_shared(TrackedVorlObject *object) noexcept
{
    if constexpr (has_mark)
        return mark_of(object).load(std::memory_order_relaxed) != 0;
    else
        return true;
}

// The GIL must be held.
inline void mark_shared(TrackedVorlObject *object) noexcept
{
    if constexpr (has_mark)
        mark_of(object).store(1, std::memory_order_relaxed);
}

// `n` counted evaluations of a shared wrapper (any thread), modulo 2**32.
inline void count_shared(TrackedVorlObject *object, uint32_t n = 1) noexcept
{
    counter_of(object).fetch_add(n, std::memory_order_relaxed);
}

// One counted evaluation with the GIL held.
inline void count(TrackedVorlObject *object) noexcept
{
    if (is_shared(object)) [[unlikely]]
        count_shared(object);
    else
        ++object->n_f_calls;
}

// Python's reads and assignments of n_f_calls (GIL held): indivisible, so a
// thread incrementing at the same time sees the old or the new value.
inline uint32_t load_count(TrackedVorlObject *object) noexcept
{
    return counter_of(object).load(std::memory_order_relaxed);
}

inline void store_count(TrackedVorlObject *object, uint32_t value) noexcept
{
    counter_of(object).store(value, std::memory_order_relaxed);
}

}  // namespace tarnik::sharing
