// Private header of tarnik.native: the module that gives native modules
// outside tarnik the view runtime (as entries of its __native_api__) and
// gives Python the way to wrap a native function in a Cy wrapper, and the
// road that evaluates wrappers on threads without the GIL.
#pragma once

#include "interop.hpp"
#include "views.hpp"

namespace tarnik::native {

// The Python functions of the module (from_function.cpp).
extern PyMethodDef functions[];

// Publish the threaded road of the wrappers (threads.cpp, tarnik/vorl_threads.h)
// in the module's __native_api__.
int publish_thread_entries(PyObject *module) noexcept;

}  // namespace tarnik::native
