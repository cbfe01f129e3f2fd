// Private header of tarnik.native: the module that gives native modules
// outside tarnik the view runtime (as entries of its __native_api__) and
// gives Python the way to wrap a native function in a Cy wrapper, and the
// road that evaluates wrappers on threads without the GIL.
#pragma once

#include <cstring>

#include "interop.hpp"
#include "views.hpp"

namespace tarnik::native {

// A function pointer from the void * a capsule or a Cy wrapper's address
// holds, and back.
template <class Fn>
Fn as_function(void *pointer) noexcept
{
    Fn function;
    static_assert(sizeof function == sizeof pointer);
    std::memcpy(&function, &pointer, sizeof function);
    return function;
}

template <class Fn>
void *as_pointer(Fn function) noexcept
{
    void *pointer;
    static_assert(sizeof function == sizeof pointer);
    std::memcpy(&pointer, &function, sizeof pointer);
    return pointer;
}

// The Python functions of the module: from_function (from_function.cpp),
// and the wrappers' functions handed out (callables.cpp).
extern PyMethodDef functions[];
extern PyMethodDef callable_functions[];

// For an instance of a Cy class itself (not of a subclass): its function in
// *function (null when it has none) and the function's type as SciPy spells
// signatures ("double (double)") in *signature, and 1; 0 for any other
// object; -1 on failure.
int cy_function(PyObject *object, void **function, const char **signature) noexcept;

// Publish the threaded road of the wrappers (threads.cpp, tarnik/vorl_threads.h)
// in the module's __native_api__.
int publish_thread_entries(PyObject *module) noexcept;

}  // namespace tarnik::native
