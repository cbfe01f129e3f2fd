// tarnik.ops.quillet: the closeness predicates isclose and cisclose that
// tarnik.ops.moxen's closeness kernels bind (rules in tarnik/quillet.h).
//
// The predicates are pure arithmetic, so they run on any thread without the
// GIL.  The module shares the create and exec steps of tarnik's other
// modules: created once per process, state written only by exec.
#include <cmath>

#include "interop.hpp"
#include "tarnik/quillet.h"

namespace tarnik::quillet {
namespace {

ModuleRecord record{"quillet", "tarnik.ops.quillet", "init tarnik.ops.quillet"};

// The module's surface is its `__native_api__` (the two entries) with
// `__builtins__` and the import attributes (`__loader__`, `__file__`, ...):
// it looks up no builtins, has no `__test__` and no classes, and carries no
// view runtime.

struct Tolerances {
    double rtol = QUILLET_DEFAULT_RTOL;
    double atol = QUILLET_DEFAULT_ATOL;
};

Tolerances resolve(const CloseOptions *options) noexcept
{
    Tolerances t;
    if (options != nullptr && options->count >= 1) {
        t.rtol = options->rtol;
        if (options->count >= 2)
            t.atol = options->atol;
    }
    return t;
}

int isclose(double a, double b, CloseOptions *options) noexcept
{
    if (a == b)
        return 1;
    if (!std::isfinite(a) || !std::isfinite(b))
        return 0;
    Tolerances t = resolve(options);
    return std::fabs(a - b) <= t.atol + t.rtol * std::fabs(b) ? 1 : 0;
}

int cisclose(Py_complex a, Py_complex b, CloseOptions *options) noexcept
{
    if (a.real == b.real && a.imag == b.imag)
        return 1;
    if (!std::isfinite(a.real) || !std::isfinite(a.imag) || !std::isfinite(b.real) ||
        !std::isfinite(b.imag))
        return 0;
    Tolerances t = resolve(options);
    double distance = std::hypot(a.real - b.real, a.imag - b.imag);
    return distance <= t.atol + t.rtol * std::hypot(b.real, b.imag) ? 1 : 0;
}

int exec_steps(PyObject *module) noexcept
{
    QuilletIsCloseFn real = isclose;
    QuilletCIsCloseFn complex = cisclose;
    if (module_exec_adopt(record, module) < 0 ||
        publish_entry(module, "isclose", reinterpret_cast<void *>(real), QUILLET_SIG_ISCLOSE) < 0 ||
        publish_entry(module, "cisclose", reinterpret_cast<void *>(complex), QUILLET_SIG_CISCLOSE) < 0)
        return -1;
    return 0;
}

using Definition = ModuleDefinition<record, &exec_steps>;

}  // namespace
}  // namespace tarnik::quillet

PyMODINIT_FUNC PyInit_quillet(void)
{
    return PyModuleDef_Init(&tarnik::quillet::Definition::definition);
}
