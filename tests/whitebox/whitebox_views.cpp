// tarnik_whitebox: the tests' door into the view runtime compiled into this
// module, as into every module of the package that uses views.
//
// Tests hold native views through HeldView objects: each holds one SliceView
// (with its acquisition, released when the holder goes) and the element kind
// it was made for.  They can read its fields and elements, retain and
// release it (also from many threads without the GIL), hand it to Python as
// a view object, and watch its owner and base through weak references.
#include "whitebox.hpp"
#include "views.hpp"

#include <cstring>
#include <latch>
#include <thread>
#include <vector>

namespace {

using tarnik::Ref;

// Maps a kind letter to its runtime element type. Anything unrecognised falls through to double,
// the same as 'd', so callers run check_kind() first; a bad letter would otherwise pass silently
// as double.
const tarnik::ElementType &element_of(char kind) noexcept
{
    switch (kind) {
    case 'z': return tarnik::element_double_complex;
    case 'i': return tarnik::element_int;
    case 'I': return tarnik::element_unsigned_long;
    default: return tarnik::element_double;
    }
}

// Takes the full code point as an int, because the "C" format stores an int, and must run before
// kind is narrowed to char. U+0164 is 356, which narrows to 100, the code of 'd', so a check made
// after the cast could accept it.
int check_kind(int kind) noexcept
{
    if (kind == 'd' || kind == 'z' || kind == 'i' || kind == 'I')
        return 0;
    PyErr_Format(PyExc_ValueError, "unknown element kind %c", kind);
    return -1;
}

// ---- HeldView -----------------------------------------------------------------------------

struct HeldView {
    // Must stay the first member: as_held() and hold() cast between PyObject * and HeldView *,
    // which relies on the object header sitting at offset 0.
    PyObject_HEAD
    SliceView view;
    // Set once by hold(). read_element() uses it to choose how many bytes to read and which Python
    // type to build.
    char kind;
};

// Zeroed until whitebox_views_setup() fills it in, so Py_TPFLAGS_READY starts out clear and the
// first setup call can be told from later ones.
PyTypeObject held_view_type{};

// Takes over the acquisition that comes with `view`: it ends up in the new holder, or is released
// here if the holder cannot be allocated. An empty view gives null without setting an exception,
// so the producer of the view must have set one.
PyObject *hold(SliceView view, char kind) noexcept
{
    if (view.owner == nullptr)
        return nullptr;
    HeldView *held = PyObject_New(HeldView, &held_view_type);
    if (held == nullptr) {
        view_release(&view);
        return nullptr;
    }
    // PyObject_New() initialises the object header but not these fields, so both must be set
    // before the object can reach held_dealloc().
    held->view = view;
    held->kind = kind;
    return reinterpret_cast<PyObject *>(held);
}

HeldView *as_held(PyObject *object) noexcept { return reinterpret_cast<HeldView *>(object); }

// A view has three owner states: null when empty, Py_None for a view of None, and otherwise a real
// owner. Just the last has a lock and a count, so anything that touches those goes through this
// check.
ViewOwnerHead *live_owner(HeldView *held) noexcept
{
    PyObject *owner = held->view.owner;
    return owner != nullptr && owner != Py_None ? reinterpret_cast<ViewOwnerHead *>(owner) : nullptr;
}

void held_dealloc(PyObject *object) noexcept
{
    // Also runs after an explicit release() or a hammer() that emptied the holder, so it depends
    // on view_release() leaving the slot in a state it accepts again.
    view_release(&as_held(object)->view);
    PyObject_Free(object);
}

PyObject *held_release(PyObject *object, PyObject *) noexcept
{
    view_release(&as_held(object)->view);
    Py_RETURN_NONE;
}

PyObject *held_retain(PyObject *object, PyObject *) noexcept
{
    HeldView *held = as_held(object);
    // Refuses an empty holder but lets a view of None through.
    if (held->view.owner == nullptr) {
        PyErr_SetString(PyExc_ValueError, "the holder is empty");
        return nullptr;
    }
    // The bitwise copy passed to hold() brings no acquisition of its own; this call adds the one
    // that the new holder will later release. If hold() fails, it gives that one back.
    view_retain(held->view);
    return hold(held->view, held->kind);
}

PyObject *held_fields(PyObject *object, PyObject *) noexcept
{
    const SliceView &view = as_held(object)->view;
    const char *owner = view.owner == nullptr ? "empty" : view.owner == Py_None ? "none" : "live";
    // Dimension 0 is reported field by field; this flag covers the remaining dimensions, which
    // should hold zeros in a one-dimensional view.
    bool rest_zero = true;
    for (int i = 1; i < SLICE_VIEW_MAX_DIMS; ++i)
        rest_zero = rest_zero && view.shape[i] == 0 && view.strides[i] == 0 && view.suboffsets[i] == 0;
    return Py_BuildValue("{s:s,s:K,s:L,s:L,s:L,s:O}", "owner", owner, "data",
                         static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(view.data)), "shape",
                         static_cast<long long>(view.shape[0]), "stride", static_cast<long long>(view.strides[0]),
                         "suboffset", static_cast<long long>(view.suboffsets[0]), "rest_zero",
                         rest_zero ? Py_True : Py_False);
}

PyObject *held_count(PyObject *object, PyObject *) noexcept
{
    ViewOwnerHead *owner = live_owner(as_held(object));
    if (owner == nullptr)
        Py_RETURN_NONE;
    // The owner's lock is needed even with the GIL held, since threads without the GIL may be
    // changing the count. It is released before the Python int is built.
    PyThread_acquire_lock(owner->acquisition_lock, WAIT_LOCK);
    int32_t count = owner->acquisition_count;
    PyThread_release_lock(owner->acquisition_lock);
    return PyLong_FromLong(count);
}

PyObject *held_to_object(PyObject *object, PyObject *args) noexcept
{
    HeldView *held = as_held(object);
    // Starts as the held kind, which survives when the optional argument is omitted. An explicit
    // kind applies to this call alone and leaves held->kind as it was, so a test can ask for a
    // type other than the held one.
    int kind = held->kind;
    if (!PyArg_ParseTuple(args, "|C:to_object", &kind) || check_kind(kind) < 0)
        return nullptr;
    return tarnik::view_to_object(held->view, element_of(char(kind)));
}

// Copies the bytes out with memcpy rather than dereferencing a cast pointer, because a strided
// item need not be aligned for its type.
PyObject *read_element(const char *item, char kind) noexcept
{
    switch (kind) {
    case 'z': {
        Py_complex value;
        std::memcpy(&value, item, sizeof value);
        return PyComplex_FromCComplex(value);
    }
    case 'i': {
        int32_t value;
        std::memcpy(&value, item, sizeof value);
        return PyLong_FromLong(value);
    }
    case 'I': {
        uint32_t value;
        std::memcpy(&value, item, sizeof value);
        return PyLong_FromUnsignedLong(value);
    }
    default: {
        double value;
        std::memcpy(&value, item, sizeof value);
        return PyFloat_FromDouble(value);
    }
    }
}

// Element i read natively at data + i * strides[0].
PyObject *held_elements(PyObject *object, PyObject *) noexcept
{
    HeldView *held = as_held(object);
    const SliceView &view = held->view;
    Ref list = Ref::steal(PyList_New(0));
    // An empty view and a view of None both give an empty list; a failed list allocation returns
    // null here.
    if (!list || live_owner(held) == nullptr)
        return list.release();
    // The stride counts bytes and may be negative: with shape 3 and stride -8 the reads are at
    // data, data - 8 and data - 16. Suboffsets are not applied.
    for (int64_t i = 0; i < view.shape[0]; ++i) {
        Ref value = Ref::steal(read_element(view.data + i * view.strides[0], held->kind));
        if (!value || PyList_Append(list.get(), value.get()) < 0)
            return nullptr;
    }
    return list.release();
}

PyObject *held_owner_id(PyObject *object, PyObject *) noexcept
{
    PyObject *owner = as_held(object)->view.owner;
    if (owner == nullptr || owner == Py_None)
        Py_RETURN_NONE;
    return PyLong_FromVoidPtr(owner);
}

PyObject *held_weak_owner(PyObject *object, PyObject *) noexcept
{
    HeldView *held = as_held(object);
    if (live_owner(held) == nullptr) {
        PyErr_SetString(PyExc_ValueError, "no live view");
        return nullptr;
    }
    // The weak reference does not keep the owner alive, so a test can see it die once the last
    // acquisition is gone.
    return PyWeakref_NewRef(held->view.owner, nullptr);
}

PyObject *held_weak_base(PyObject *object, PyObject *) noexcept
{
    HeldView *held = as_held(object);
    if (live_owner(held) == nullptr) {
        PyErr_SetString(PyExc_ValueError, "no live view");
        return nullptr;
    }
    // A view object owner names its base; a result array owns its views itself.
    PyObject *owner = held->view.owner;
    // Both branches yield a new reference, as Ref::steal() requires. It is dropped on return,
    // leaving the caller with nothing but the weak one.
    Ref base = Ref::steal(PyObject_HasAttrString(owner, "base") ? PyObject_GetAttrString(owner, "base")
                                                                : Py_NewRef(owner));
    return base ? PyWeakref_NewRef(base.get(), nullptr) : nullptr;
}

// Breaks the owner's invariant on purpose, for tests of the fatal errors.
PyObject *held_force_count(PyObject *object, PyObject *arg) noexcept
{
    ViewOwnerHead *owner = live_owner(as_held(object));
    long count = PyLong_AsLong(arg);
    // -1 is also a legal count to force, so the return value alone does not signal a conversion
    // error.
    if (count == -1 && PyErr_Occurred())
        return nullptr;
    if (owner == nullptr) {
        PyErr_SetString(PyExc_ValueError, "no live view");
        return nullptr;
    }
    PyThread_acquire_lock(owner->acquisition_lock, WAIT_LOCK);
    owner->acquisition_count = int32_t(count);
    PyThread_release_lock(owner->acquisition_lock);
    Py_RETURN_NONE;
}

// hammer(threads, rounds, mode): `threads` threads without the GIL, released
// together, each retain and release a copy of the view `rounds` times.
//   "held":   the holder keeps its acquisition, so the count never reaches 0;
//   "handed": the holder's acquisition is split among the threads, each of
//             which releases its own at the end: the last release, on some
//             thread without the GIL, drops the owner;
//   "zero":   the owner is kept alive by a reference only, so every round
//             takes the count from 0 to 1 and back, taking the GIL each time.
// In the last two modes the holder is empty afterwards.
PyObject *held_hammer(PyObject *object, PyObject *args) noexcept
{
    HeldView *held = as_held(object);
    int threads, rounds;
    const char *mode;
    if (!PyArg_ParseTuple(args, "iis:hammer", &threads, &rounds, &mode))
        return nullptr;
    bool handed = std::strcmp(mode, "handed") == 0, zero = std::strcmp(mode, "zero") == 0;
    if (!handed && !zero && std::strcmp(mode, "held") != 0) {
        PyErr_Format(PyExc_ValueError, "unknown mode %s", mode);
        return nullptr;
    }
    if (live_owner(held) == nullptr || threads < 1 || rounds < 0) {
        PyErr_SetString(PyExc_ValueError, "hammer needs a live view, threads >= 1 and rounds >= 0");
        return nullptr;
    }
    // Copied before the holder can be emptied below. The copy carries no acquisition; what keeps
    // the owner alive for the workers depends on the mode.
    SliceView view = held->view;
    Ref keep_alive;
    std::vector<SliceView> own;
    try {
        // In "held" and "zero" modes these stay empty, so each worker's final release acts on an
        // empty view.
        own.assign(std::size_t(threads), slice_view_empty());
    } catch (...) {
        return PyErr_NoMemory();
    }
    // Retains for every thread before giving up the holder's acquisition, so the count cannot
    // touch 0 in between. With 4 threads and a count of 1 it goes to 5, then to 4. Acquisitions in
    // other holders would keep the last worker's release from reaching 0.
    if (handed) {
        for (SliceView &copy : own) {
            copy = view;
            view_retain(copy);
        }
        view_release(&held->view);
    } else if (zero) {
        // The reference must be taken before the release, which may drop the last acquisition and
        // with it the owner.
        keep_alive = Ref::borrow(view.owner);
        view_release(&held->view);
    }
    int launched = 0;
    Py_BEGIN_ALLOW_THREADS
    std::latch start(threads);
    std::vector<std::thread> workers;
    try {
        workers.reserve(std::size_t(threads));
        // `launched` goes up after emplace_back() succeeds, so a thread that failed to start is
        // not counted.
        for (int t = 0; t < threads; ++t, ++launched) {
            // `t` is captured by value because the loop changes it. The rest is captured by
            // reference and outlives the workers, which are joined below; each one writes to its
            // own slot of `own`, which is not resized meanwhile.
            workers.emplace_back([&, t] {
                start.arrive_and_wait();
                for (int r = 0; r < rounds; ++r) {
                    SliceView copy = view;
                    view_retain(copy);
                    view_release(&copy);
                }
                view_release(&own[std::size_t(t)]);
            });
        }
    } catch (...) {
        // The latch expects `threads` arrivals. If 2 of 4 threads started, counting down 2 makes
        // up the shortfall; without it the started ones would wait forever and the join would
        // hang.
        start.count_down(threads - launched);  // let the started ones run
    }
    // Joined before the GIL is taken back: a worker may need the GIL to finish a release, and
    // waiting for it while holding the GIL would deadlock.
    for (std::thread &worker : workers)
        worker.join();
    Py_END_ALLOW_THREADS
    if (launched < threads) {
        // Slots of workers that ran are already released; those of threads that did not start
        // still hold their share in "handed" mode.
        for (SliceView &copy : own)
            view_release(&copy);
        PyErr_SetString(PyExc_RuntimeError, "could not start the threads");
        return nullptr;
    }
    Py_RETURN_NONE;
}

PyMethodDef held_methods[] = {
    {"release", &held_release, METH_NOARGS, "view_release() on the holder."},
    {"retain", &held_retain, METH_NOARGS, "view_retain(), held by a new holder."},
    {"fields", &held_fields, METH_NOARGS, "The view's fields."},
    {"count", &held_count, METH_NOARGS, "The owner's acquisition count (None without a live view)."},
    {"to_object", &held_to_object, METH_VARARGS, "to_object([kind]): view_to_object() of the held view."},
    {"elements", &held_elements, METH_NOARGS, "The elements, read at data + i * strides[0]."},
    {"owner_id", &held_owner_id, METH_NOARGS, "Address of the owner (None without a live view)."},
    {"weak_owner", &held_weak_owner, METH_NOARGS, "A weak reference to the owner."},
    {"weak_base", &held_weak_base, METH_NOARGS, "A weak reference to the owner's base."},
    {"force_count", &held_force_count, METH_O, "Overwrite the acquisition count (breaks the owner)."},
    {"hammer", &held_hammer, METH_VARARGS, "hammer(threads, rounds, mode): see the source."},
    {nullptr, nullptr, 0, nullptr},
};

// ---- module functions ---------------------------------------------------------------------

PyObject *hold_view(PyObject *, PyObject *args) noexcept
{
    PyObject *object;
    int kind;
    if (!PyArg_ParseTuple(args, "OC:hold_view", &object, &kind) || check_kind(kind) < 0)
        return nullptr;
    // hold() takes the acquisition made by view_from_object(), or passes its failure on as null.
    return hold(tarnik::view_from_object(object, element_of(char(kind))), char(kind));
}

// new_result_array(n, kind), held; called without the GIL when `nogil`.
PyObject *hold_new_result_array(PyObject *args, const char *format, bool nogil) noexcept
{
    long long n;
    int kind;
    if (!PyArg_ParseTuple(args, format, &n, &kind) || check_kind(kind) < 0)
        return nullptr;
    // Declared outside the branches because Py_BEGIN_ALLOW_THREADS opens a block of its own.
    // hold() creates a Python object, so it waits until the GIL is back.
    SliceView view;
    if (nogil) {
        Py_BEGIN_ALLOW_THREADS
        view = tarnik::new_result_array(n, element_of(char(kind)));
        Py_END_ALLOW_THREADS
    } else {
        view = tarnik::new_result_array(n, element_of(char(kind)));
    }
    return hold(view, char(kind));
}

PyObject *hold_result_array(PyObject *, PyObject *args) noexcept
{
    // The format carries the Python-visible name for argument errors, which is why each wrapper
    // passes its own.
    return hold_new_result_array(args, "LC:hold_result_array", false);
}

PyObject *hold_result_array_nogil(PyObject *, PyObject *args) noexcept
{
    return hold_new_result_array(args, "LC:hold_result_array_nogil", true);
}

PyMethodDef view_functions[] = {
    {"hold_view", &hold_view, METH_VARARGS, "hold_view(object, kind): view_from_object(), held."},
    {"hold_result_array", &hold_result_array, METH_VARARGS, "hold_result_array(n, kind): new_result_array(), held."},
    {"hold_result_array_nogil", &hold_result_array_nogil, METH_VARARGS,
     "hold_result_array_nogil(n, kind): new_result_array() called without the GIL."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int whitebox_views_setup(PyObject *module)
{
    if (tarnik::view_runtime_ready(module) < 0)
        return -1;
    // Filled in once. Assigning again on a later call would wipe a type that is already in use by
    // live holders; PyType_Ready() on a ready type simply succeeds.
    if (!(held_view_type.tp_flags & Py_TPFLAGS_READY)) {
        held_view_type = tarnik::static_type("tarnik_whitebox.HeldView", sizeof(HeldView), Py_TPFLAGS_DEFAULT);
        held_view_type.tp_dealloc = &held_dealloc;
        held_view_type.tp_doc = "A native view held for the tests.";
        held_view_type.tp_methods = held_methods;
    }
    // The type is made ready before the functions that create holders are added to the module.
    if (PyType_Ready(&held_view_type) < 0 || PyModule_AddFunctions(module, view_functions) < 0)
        return -1;
    return tarnik::view_runtime_finish(module);
}
