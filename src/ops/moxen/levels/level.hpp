// The head of a file compiled for one vector level.  Such a file defines
// MOXEN_LEVEL as portable, avx2 or avx512, includes this header, then the
// shared templates of its room; every function of those carries
// MOXEN_LEVEL_TARGET or MOXEN_LEVEL_INLINE, so each level gets its own copy
// compiled for its own instructions.  Everything the shared headers define
// lives in an anonymous namespace: no inline function is shared between
// levels, where the linker could pick the AVX-512 copy for a machine without
// AVX-512.  The file's exported functions are named MOXEN_LEVEL_NAME(name),
// that is name_<level>.
#ifndef MOXEN_LEVEL
#error "define MOXEN_LEVEL (portable, avx2 or avx512) before including levels/level.hpp"
#endif

#include "levels/levels.hpp"

#define MOXEN_LEVEL_TARGET MOXEN_TARGET(MOXEN_LEVEL)
#define MOXEN_LEVEL_INLINE MOXEN_LEVEL_TARGET inline __attribute__((always_inline))
#define MOXEN_LEVEL_NAME_(name, level) name##_##level
#define MOXEN_LEVEL_NAME__(name, level) MOXEN_LEVEL_NAME_(name, level)
#define MOXEN_LEVEL_NAME(name) MOXEN_LEVEL_NAME__(name, MOXEN_LEVEL)
