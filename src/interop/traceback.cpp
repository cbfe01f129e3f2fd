// Traceback entries for failures inside native code.
//
// A failing native method adds one entry named with its qualified Python
// name, so Python tracebacks show where inside tarnik an error passed.  The
// code objects are cached in a small open-addressed table keyed by the name's
// address and the line: failure paths (a loop of failed evaluations, say) should not build a code object each time.
#include "interop.hpp"

#include <frameobject.h>

#include <cstdint>

namespace tarnik {
namespace {

struct CodeSlot {
    const char *qualname;
    int line;
    PyCodeObject *code;
};

constexpr std::size_t code_cache_size = 256;  // power of two
CodeSlot code_cache[code_cache_size];
PyObject *frame_globals = nullptr;

PyCodeObject *code_for(const char *qualname, const char *file, int line, bool &owned) noexcept
{
    owned = false;
    auto hash = reinterpret_cast<std::uintptr_t>(qualname) * 0x9E3779B97F4A7C15ull + unsigned(line);
    for (std::size_t probe = 0; probe < code_cache_size; ++probe) {
        CodeSlot &slot = code_cache[(hash + probe) & (code_cache_size - 1)];
        if (slot.qualname == qualname && slot.line == line)
            return slot.code;
        if (slot.qualname == nullptr) {
            PyCodeObject *code = PyCode_NewEmpty(file, qualname, line);
            if (code != nullptr)
                slot = CodeSlot{qualname, line, code};  // kept for the life of the process
            return code;
        }
    }
    owned = true;  // table full: uncached, the caller drops it
    return PyCode_NewEmpty(file, qualname, line);
}

}  // namespace

void add_traceback(const char *qualname, const char *file, int line) noexcept
{
    if (!PyErr_Occurred())
        return;
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    if (frame_globals == nullptr)
        frame_globals = PyDict_New();
    bool owned = false;
    PyCodeObject *code = frame_globals ? code_for(qualname, file, line, owned) : nullptr;
    PyFrameObject *frame = code ? PyFrame_New(PyThreadState_Get(), code, frame_globals, nullptr) : nullptr;
    if (owned)
        Py_XDECREF(code);
    PyErr_Clear();  // a failure to build the entry must not replace the real error
    PyErr_Restore(type, value, traceback);
    if (frame != nullptr) {
        PyTraceBack_Here(frame);
        Py_DECREF(frame);
    }
}

}  // namespace tarnik
