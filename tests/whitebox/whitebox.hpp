// The tests' module tarnik_whitebox: what the tests must see from inside
// tarnik, through its private headers and its own copies of the layers (the
// view runtime, the interop plumbing, moxen's exact fast-path kernels).
// Everything a third-party module can do is tested through tarnik_consumer
// instead (tests/consumer/), on the public headers alone.  The tests build
// this module with the repository's CMake project (TARNIK_WHITEBOX=ON); it
// never ships.  Each topic contributes one setup function.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

int whitebox_views_setup(PyObject *module);        // whitebox_views.cpp: the view runtime
int whitebox_interpreter_setup(PyObject *module);  // whitebox_interpreter.cpp: interpreter versions
int whitebox_exact_setup(PyObject *module);        // whitebox_exact.cpp: the exact fast paths
int whitebox_levels_setup(PyObject *module);       // whitebox_levels.cpp: moxen's vector levels

#include "levels/levels.hpp"  // moxen's level table, linked into this module too

// The level named by `name` (null: the one tarnik.ops.moxen runs at in this
// process, the CPU's capped by TARNIK_SIMD), for doors that run moxen's level
// code (whitebox_levels.cpp).  0, or -1 with ValueError for an unknown name
// or RuntimeError for a level the CPU lacks.
int whitebox_simd_level(const char *name, tarnik::moxen::SimdLevel *level);
