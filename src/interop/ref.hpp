// Owning and borrowed references to Python objects.
//
// `Ref` owns one reference and drops it when it goes out of scope, so failure
// paths need no decref ladders.  Construction from a raw pointer is always
// explicit: `Ref::steal(p)` adopts a new reference, `Ref::borrow(p)` takes an
// additional one.  `release()` hands the reference back to the caller.
// Everything here is noexcept and needs the GIL.
#pragma once

// Every private layer includes this header (through interop.hpp), so here a
// module built on the public headers alone (TARNIK_PUBLIC_HEADERS_ONLY: the
// tests' tarnik_consumer) is stopped from including one, and the mark
// TARNIK_PRIVATE_HEADERS lets such a module's own headers check the same.
#ifdef TARNIK_PUBLIC_HEADERS_ONLY
#error "tarnik's private headers in a module built on its public headers only"
#endif
#define TARNIK_PRIVATE_HEADERS 1

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace tarnik {

class Ref {
public:
    Ref() noexcept = default;
    Ref(const Ref &other) noexcept : ptr_(other.ptr_) { Py_XINCREF(ptr_); }
    Ref(Ref &&other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ~Ref() { Py_XDECREF(ptr_); }

    Ref &operator=(Ref other) noexcept
    {
        std::swap(ptr_, other.ptr_);
        return *this;
    }

    static Ref steal(PyObject *object) noexcept { return Ref(object); }
    static Ref borrow(PyObject *object) noexcept
    {
        Py_XINCREF(object);
        return Ref(object);
    }

    PyObject *get() const noexcept { return ptr_; }
    PyObject *release() noexcept { return std::exchange(ptr_, nullptr); }
    void reset() noexcept { Py_CLEAR(ptr_); }
    explicit operator bool() const noexcept { return ptr_ != nullptr; }

private:
    explicit Ref(PyObject *object) noexcept : ptr_(object) {}
    PyObject *ptr_ = nullptr;
};

}  // namespace tarnik
