// Private header of tarnik.native: the module that gives native modules
// outside tarnik the view runtime (as entries of its __native_api__) and
// gives Python the way to wrap a native function in a Cy wrapper.
#pragma once

#include "interop.hpp"
#include "views.hpp"

namespace tarnik::native {

// The Python functions of the module (from_function.cpp).
extern PyMethodDef functions[];

}  // namespace tarnik::native
