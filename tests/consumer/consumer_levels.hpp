/* tarnik._consumer, C++ side: the vector level a door runs moxen's own
 * level code at (consumer_levels.cpp). */
#pragma once

#include "consumer.h"
#include "levels/levels.hpp"  // moxen's own, linked into this module too

/* The level named by `name` (null: the one tarnik.ops.moxen runs at in this
 * process, the CPU's capped by TARNIK_SIMD).  0, or -1 with ValueError for
 * an unknown name or RuntimeError for a level the CPU lacks. */
int consumer_simd_level(const char *name, tarnik::moxen::SimdLevel *level);
