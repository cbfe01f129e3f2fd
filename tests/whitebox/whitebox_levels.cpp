// tarnik_whitebox: moxen's vector levels, as the start-up check sees them
// (its level table, linked into this module too).
//
//   simd_levels() -> [(name, target), ...] for every level, lowest first:
//       the feature string its code is compiled with ("" for portable)
//   simd_supported(missing=None) -> the name of the highest level the CPU
//       supports, with the feature `missing` treated as absent
//   simd_level() -> the level tarnik.ops.moxen runs at in this process
#include "whitebox.hpp"

#include <cstdlib>
#include <cstring>

namespace {

using tarnik::moxen::SimdLevel;
namespace moxen = tarnik::moxen;

constexpr SimdLevel levels[] = {SimdLevel::portable, SimdLevel::avx2, SimdLevel::avx512};

SimdLevel process_level()
{
    bool known;
    return moxen::simd_capped(moxen::simd_supported(), std::getenv("TARNIK_SIMD"), &known);
}

PyObject *simd_levels(PyObject *, PyObject *)
{
    PyObject *rows = PyList_New(0);
    for (SimdLevel level : levels) {
        PyObject *row = rows ? Py_BuildValue("(ss)", moxen::simd_name(level), moxen::simd_target(level)) : nullptr;
        if (row == nullptr || PyList_Append(rows, row) < 0) {
            Py_XDECREF(row);
            Py_XDECREF(rows);
            return nullptr;
        }
        Py_DECREF(row);
    }
    return rows;
}

PyObject *simd_supported(PyObject *, PyObject *args)
{
    const char *missing = nullptr;
    if (!PyArg_ParseTuple(args, "|z", &missing))
        return nullptr;
    return PyUnicode_FromString(moxen::simd_name(moxen::simd_supported(missing)));
}

PyObject *simd_level(PyObject *, PyObject *)
{
    return PyUnicode_FromString(moxen::simd_name(process_level()));
}

PyMethodDef methods[] = {
    {"simd_levels", simd_levels, METH_NOARGS, nullptr},
    {"simd_supported", simd_supported, METH_VARARGS, nullptr},
    {"simd_level", simd_level, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int whitebox_simd_level(const char *name, SimdLevel *level)
{
    if (name == nullptr) {
        *level = process_level();
        return 0;
    }
    for (SimdLevel each : levels)
        if (std::strcmp(name, moxen::simd_name(each)) == 0) {
            if (each > moxen::simd_supported()) {
                PyErr_Format(PyExc_RuntimeError, "this CPU does not support the %s level", name);
                return -1;
            }
            *level = each;
            return 0;
        }
    PyErr_Format(PyExc_ValueError, "unknown level %s", name);
    return -1;
}

int whitebox_levels_setup(PyObject *module)
{
    return PyModule_AddFunctions(module, methods);
}
