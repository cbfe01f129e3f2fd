// The machinery shared by the seven wrapper families.
//
// A family is three static types (an abstract base, a Cy variant around a
// native function, a Py variant around a Python callable) with their native
// tables, allocators, argument binding, override check and counting.  All of
// that is written once here; a family file supplies a Traits class that only
// says how its arguments and results convert:
//
//   struct Traits {
//       using Base, Cy, Py;             // instance layouts (tarnik/vorl.h)
//       using BaseOps, CyOps, PyOps;    // native tables
//       using Fn;                       // wrapped native function type
//       static constexpr FamilyNames names;
//                                       // these seven: TARNIK_VORL_FAMILY_TYPES(stem)
//       using Arg, Result;              // native argument and result
//       using Params = Params<Arg...>;  // eval's native parameters
//       static constexpr const char *params[];    // "x" or "a", "b"
//       static constexpr bool eval_binds_keywords;
//       static constexpr bool result_signals_failure;  // failure visible in the value
//       static constexpr const char *cy_eval_doc, *py_eval_doc;  // TARNIK_EVAL_DOC
//       int  arg_from_python(PyObject *, Arg &);   // -1 with an exception
//       void arg_release(Arg &);                   // after the call
//       PyObject *arg_to_python(const Arg &);      // for a callable or override
//       int  result_from_python(PyObject *, Result &);   // callable's result
//       int  override_result(PyObject *, Result &);      // override's result
//       PyObject *result_to_python(Result &);      // consumes the result
//       bool failed(const Result &);               // after a slot call
//       Result failure();                          // value that goes with an error
//       // optional: int call_callable(PyObject *f, Arg..., Result &) replaces
//       // the generic call of the Py variant's callable.
//       // optional: void native_result(Result &, const char *qualname) checks a
//       // Cy function's result (only where result_signals_failure).
//   };
//
// Reference rules: every slot borrows `self` and its object arguments; Python
// entry points return new references.  Counting: the native bodies add 1 to
// n_f_calls before they call the wrapped function (atomically for a wrapper
// shared with the threaded road, vorl_sharing.hpp); the override path never
// counts.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

#include "vorl.hpp"
#include "vorl_sharing.hpp"

namespace tarnik::vorl {

template <class... A>
struct Params {};

// Python names (tp_name) and traceback qualnames of one family.
struct FamilyNames {
    const char *base_name, *cy_name, *py_name;
    const char *call, *abstract_eval;
    const char *cy_init, *cy_from_f, *cy_eval;
    const char *py_init, *py_from_f, *py_eval;
};

#define TARNIK_VORL_FAMILY_NAMES(F)                                                          \
    ::tarnik::vorl::FamilyNames                                                              \
    {                                                                                        \
        "tarnik.vorl." #F "Vorl", "tarnik.vorl.Cy" #F "Vorl", "tarnik.vorl.Py" #F "Vorl",    \
            "tarnik.vorl." #F "Vorl.__call__", "tarnik.vorl." #F "Vorl.eval",                \
            "tarnik.vorl.Cy" #F "Vorl.__init__", "tarnik.vorl.Cy" #F "Vorl.from_f",          \
            "tarnik.vorl.Cy" #F "Vorl.eval", "tarnik.vorl.Py" #F "Vorl.__init__",            \
            "tarnik.vorl.Py" #F "Vorl.from_f", "tarnik.vorl.Py" #F "Vorl.eval"               \
    }

// The members of a family's Traits that follow from its stem F (such as
// DoubleScalar): the layouts, tables and function type tarnik/vorl.h names
// after it, and its Python names.
#define TARNIK_VORL_FAMILY_TYPES(F)                                           \
    using Base = F##VorlObject;                                               \
    using Cy = Cy##F##VorlObject;                                             \
    using Py = Py##F##VorlObject;                                             \
    using BaseOps = F##VorlOps;                                               \
    using CyOps = Cy##F##VorlOps;                                             \
    using PyOps = Py##F##VorlOps;                                             \
    using Fn = F##Fn;                                                         \
    static constexpr ::tarnik::vorl::FamilyNames names = TARNIK_VORL_FAMILY_NAMES(F)

// Docstring of a variant's Python eval: the signature line that help() and
// inspect.signature read ("eval($self, x, /)" or "eval($self, /, a, b)"),
// what the call does, and the rules every eval shares.
#define TARNIK_EVAL_DOC(signature, what)                                             \
    signature "\n--\n\n" what                                                        \
              "\n\n"                                                                  \
              "Adds 1 to n_f_calls before the wrapped function runs, so failed\n"     \
              "evaluations count too.  Always evaluates this wrapper's own\n"         \
              "function: an override of eval in a Python subclass is what calling\n"  \
              "the wrapper (and native code) reaches, and the override may call\n"    \
              "this method to evaluate and count the wrapped function."

// Raised when a Cy wrapper without a function is evaluated.
void raise_no_function(const char *class_name) noexcept;

// A new zero-filled instance of `type` with `extra` bytes after its `size`
// bytes, untracked by the garbage collector even for a GC type (the caller
// tracks it once its fields are set).  Null with MemoryError on failure.
PyObject *allocate_with_call_entry(PyTypeObject *type, std::size_t size, std::size_t extra) noexcept;

// Instances of `type` (a class derived from a Cy or Py class) have no call
// entry: make sure the interpreter calls them through tp_call.  Subclasses
// inherit Py_TPFLAGS_HAVE_VECTORCALL (Python-defined ones from 3.12 on), but
// what lies at the inherited offset is theirs, not a call entry.
void forgo_call_entry(PyTypeObject *type) noexcept;

// The __class__ of the Cy and Py classes: object's, except that assigning a
// class also makes it forgo the call entry, since an object can reach a
// subclass that way without its allocator having seen the subclass.
extern PyGetSetDef variant_getset[];

template <class Traits, class P = typename Traits::Params>
class Family;

template <class Traits, class... A>
class Family<Traits, Params<A...>> {
    using Base = typename Traits::Base;
    using Cy = typename Traits::Cy;
    using Py = typename Traits::Py;
    using BaseOps = typename Traits::BaseOps;
    using CyOps = typename Traits::CyOps;
    using PyOps = typename Traits::PyOps;
    using Fn = typename Traits::Fn;
    using Arg = typename Traits::Arg;
    using Result = typename Traits::Result;
    static constexpr int arity = int(sizeof...(A));
    static constexpr const FamilyNames &names = Traits::names;

    // The documented layouts: the header's structs are the instances, nothing after.
    static_assert(sizeof(Base) == sizeof(TrackedVorlObject) + sizeof(void *));
    static_assert(sizeof(Cy) == sizeof(Base) + sizeof(void *) && sizeof(Py) == sizeof(Cy));

public:
    static inline PyTypeObject base_type{};
    static inline PyTypeObject cy_type{};
    static inline PyTypeObject py_type{};

    static constexpr FamilyRows rows()
    {
        return FamilyRows{&prepare,
                          {{&base_type, &base_ops, true},
                           {&cy_type, &cy_ops, true},
                           {&py_type, &py_ops, true}}};
    }

private:
    // The native arguments of one Python-level call, released on every path.
    struct ArgHolder {
        std::array<Arg, arity> values{};
        int converted = 0;
        ~ArgHolder()
        {
            for (int i = converted - 1; i >= 0; --i)
                Traits::arg_release(values[std::size_t(i)]);
        }
        int convert(PyObject *const objects[]) noexcept
        {
            for (; converted < arity; ++converted)
                if (Traits::arg_from_python(objects[converted], values[std::size_t(converted)]) < 0)
                    return -1;
            return 0;
        }
    };

    template <class F, std::size_t... I>
    static Result apply(F &&call, ArgHolder &holder, std::index_sequence<I...>) noexcept
    {
        return call(holder.values[I]...);
    }

    static OverrideCache &cy_cache() noexcept
    {
        static OverrideCache cache;
        return cache;
    }
    static OverrideCache &py_cache() noexcept
    {
        static OverrideCache cache;
        return cache;
    }

    static Base *as_base(PyObject *self) noexcept { return reinterpret_cast<Base *>(self); }
    // Atomic once the wrapper is shared with threads that do not hold the GIL
    // (vorl_sharing.hpp); a plain increment otherwise.
    static void count(Base *self) noexcept { sharing::count(&self->base); }

    // ---- calls into Python ---------------------------------------------------

    // Call `callable` with the arguments converted to Python objects, without
    // building a tuple (a bound method is unpacked by vectorcall itself).
    static int call_python(PyObject *callable, A... a, Result &out, bool from_override) noexcept
    {
        std::array<Ref, arity> objects{Ref::steal(Traits::arg_to_python(a))...};
        PyObject *argv[arity + 1] = {nullptr};
        for (int i = 0; i < arity; ++i) {
            if (!objects[std::size_t(i)])
                return -1;
            argv[i + 1] = objects[std::size_t(i)].get();
        }
        Ref result = Ref::steal(
            call_guarded(callable, argv + 1, arity | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
        if (!result)
            return -1;
        return from_override ? Traits::override_result(result.get(), out)
                             : Traits::result_from_python(result.get(), out);
    }

    static int call_callable(PyObject *callable, A... a, Result &out) noexcept
    {
        if constexpr (requires { Traits::call_callable(callable, a..., out); })
            return Traits::call_callable(callable, a..., out);
        else
            return call_python(callable, a..., out, false);
    }

    // The override path of slot 2: 1 when `self` has a Python override of
    // eval (its result is in `out`, or the error is set), 0 when the native
    // body should run.  Only reached when may_override(self).
    static int try_override(PyObject *self, OverrideCache &cache, const void *own_eval,
                            const char *qualname, A... a, Result &out) noexcept
    {
        PyObject *found = nullptr;
        int status = find_override(self, cache, own_eval, &found);
        if (status == 0)
            return 0;
        Ref override_fn = Ref::steal(found);
        if (status < 0 || call_python(override_fn.get(), a..., out, true) < 0) {
            TARNIK_TRACEBACK(qualname);
            out = Traits::failure();
        }
        return 1;
    }

    // ---- table slots ---------------------------------------------------------

    static Result abstract_eval(Base *, A...) noexcept
    {
        PyErr_SetNone(PyExc_NotImplementedError);
        TARNIK_TRACEBACK(names.abstract_eval);
        return Traits::failure();
    }

    [[gnu::noinline, gnu::cold]] static Result no_function() noexcept
    {
        raise_no_function(names.cy_name);
        TARNIK_TRACEBACK(names.cy_eval);
        return Traits::failure();
    }

    static Result cy_dispatch(Base *self, A... a) noexcept { return cy_eval(self, a..., 0); }
    static Result py_dispatch(Base *self, A... a) noexcept { return py_eval(self, a..., 0); }

    // Slot 2.  Instances of the module's own classes go straight to the
    // native body (a tail call for the scalar families); everything the
    // override check needs stays out of line.
    static Result cy_eval(Base *self, A... a, int skip_dispatch) noexcept
    {
        return eval_slot<true>(self, a..., skip_dispatch);
    }
    static Result py_eval(Base *self, A... a, int skip_dispatch) noexcept
    {
        return eval_slot<false>(self, a..., skip_dispatch);
    }

    template <bool is_cy>
    static Result native(Base *self, A... a) noexcept
    {
        if constexpr (is_cy)
            return cy_native(self, a...);
        else
            return py_native(self, a...);
    }

    template <bool is_cy>
    static Result eval_slot(Base *self, A... a, int skip_dispatch) noexcept
    {
        if (!skip_dispatch && may_override(reinterpret_cast<PyObject *>(self)))
            return eval_checked<is_cy>(self, a...);
        return native<is_cy>(self, a...);
    }

    template <bool is_cy>
    [[gnu::noinline]] static Result eval_checked(Base *self, A... a) noexcept
    {
        Result out = Traits::failure();
        if (try_override(reinterpret_cast<PyObject *>(self), is_cy ? cy_cache() : py_cache(), own_eval(is_cy),
                         is_cy ? names.cy_eval : names.py_eval, a..., out))
            return out;
        return native<is_cy>(self, a...);
    }

    static Result cy_native(Base *self, A... a) noexcept
    {
        Fn f = reinterpret_cast<Cy *>(self)->f;
        if (f == nullptr)
            return no_function();
        count(self);
        if constexpr (Traits::result_signals_failure) {
            Result result = f(a...);
            if (Traits::failed(result)) {
                if constexpr (requires { Traits::native_result(result, names.cy_eval); })
                    Traits::native_result(result, names.cy_eval);
                TARNIK_TRACEBACK(names.cy_eval);
            }
            return result;
        } else {
            return f(a...);
        }
    }

    static Result py_native(Base *self, A... a) noexcept
    {
        Result out = Traits::failure();
        count(self);
        // Hold the callable: it may replace itself (through __init__) while it runs.
        Ref callable = Ref::borrow(reinterpret_cast<Py *>(self)->f);
        if (call_callable(callable.get(), a..., out) < 0) {
            TARNIK_TRACEBACK(names.py_eval);
            return Traits::failure();
        }
        return out;
    }

    static PyObject *cy_from_f(Fn f) noexcept
    {
        PyObject *object = cy_new(&cy_type, constants.empty_tuple, nullptr);
        if (object == nullptr) {
            TARNIK_TRACEBACK(names.cy_from_f);
            return nullptr;
        }
        reinterpret_cast<Cy *>(object)->f = f;
        return object;
    }

    static PyObject *py_from_f(PyObject *f) noexcept
    {
        if (PyObject_TypeCheck(f, &base_type))
            return Py_NewRef(f);  // already a wrapper of this family: keep its counter
        PyObject *object = py_new(&py_type, constants.empty_tuple, nullptr);
        if (object == nullptr) {
            TARNIK_TRACEBACK(names.py_from_f);
            return nullptr;
        }
        Py_SETREF(reinterpret_cast<Py *>(object)->f, Py_NewRef(f));
        return object;
    }

    // ---- Python entry points ---------------------------------------------------

    // __call__ once its arguments are bound: convert, slot 0, hand back.
    static PyObject *call_bound(PyObject *self, PyObject *const bound[]) noexcept
    {
        ArgHolder holder;
        if (holder.convert(bound) < 0) {
            TARNIK_TRACEBACK(names.call);
            return nullptr;
        }
        Base *base = as_base(self);
        Result result = apply([base](auto... a) { return base->ops->eval(base, a...); }, holder,
                              std::make_index_sequence<arity>{});
        if (Traits::failed(result)) {
            TARNIK_TRACEBACK(names.call);
            return nullptr;
        }
        PyObject *object = Traits::result_to_python(result);
        if (object == nullptr)
            TARNIK_TRACEBACK(names.call);
        return object;
    }

    static PyObject *tp_call(PyObject *self, PyObject *args, PyObject *kwargs) noexcept
    {
        PyObject *bound[arity];
        if (bind_arguments("__call__", Traits::params, arity, tuple_args(args, kwargs), bound) < 0) {
            TARNIK_TRACEBACK(names.call);
            return nullptr;
        }
        return call_bound(self, bound);
    }

    static PyObject *vectorcall(PyObject *self, PyObject *const *args, size_t nargsf,
                                PyObject *kwnames) noexcept
    {
        if (kwnames == nullptr && PyVectorcall_NARGS(nargsf) == arity)
            return call_bound(self, args);  // the hot path: nothing to bind
        PyObject *bound[arity];
        if (bind_arguments("__call__", Traits::params, arity,
                           vectorcall_args(args, nargsf, kwnames), bound) < 0) {
            TARNIK_TRACEBACK(names.call);
            return nullptr;
        }
        return call_bound(self, bound);
    }

    // Python `eval` of a variant: its own slot 2 with skip_dispatch 1, so a
    // Python call of eval never re-dispatches to an override.
    template <bool is_cy>
    static PyObject *eval_bound(PyObject *self, PyObject *const bound[]) noexcept
    {
        const char *qualname = is_cy ? names.cy_eval : names.py_eval;
        ArgHolder holder;
        if (holder.convert(bound) < 0) {
            TARNIK_TRACEBACK(qualname);
            return nullptr;
        }
        Base *base = as_base(self);
        Result result = apply(
            [base](auto... a) { return is_cy ? cy_eval(base, a..., 1) : py_eval(base, a..., 1); },
            holder, std::make_index_sequence<arity>{});
        if (Traits::failed(result)) {
            TARNIK_TRACEBACK(qualname);
            return nullptr;
        }
        PyObject *object = Traits::result_to_python(result);
        if (object == nullptr)
            TARNIK_TRACEBACK(qualname);
        return object;
    }

    template <bool is_cy>
    static PyObject *eval_one(PyObject *self, PyObject *arg) noexcept
    {
        return eval_bound<is_cy>(self, &arg);
    }

    template <bool is_cy>
    static PyObject *eval_keywords(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                   PyObject *kwnames) noexcept
    {
        PyObject *bound[arity];
        if (bind_arguments("eval", Traits::params, arity, vectorcall_args(args, size_t(nargs), kwnames),
                           bound) < 0) {
            TARNIK_TRACEBACK(is_cy ? names.cy_eval : names.py_eval);
            return nullptr;
        }
        return eval_bound<is_cy>(self, bound);
    }

    // The functions behind the Python `eval` methods: one positional
    // argument (METH_O), or bound like __call__ where the family says so.
    static PyObject *cy_eval_one(PyObject *self, PyObject *arg) noexcept
    {
        return eval_bound<true>(self, &arg);
    }
    static PyObject *py_eval_one(PyObject *self, PyObject *arg) noexcept
    {
        return eval_bound<false>(self, &arg);
    }
    static PyObject *cy_eval_keywords(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                      PyObject *kwnames) noexcept
    {
        return eval_keywords<true>(self, args, nargs, kwnames);
    }
    static PyObject *py_eval_keywords(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                      PyObject *kwnames) noexcept
    {
        return eval_keywords<false>(self, args, nargs, kwnames);
    }

    // The native function of a variant's Python eval; the override check
    // takes a bound method of it for "no override".
    static const void *own_eval(bool is_cy) noexcept
    {
        if constexpr (Traits::eval_binds_keywords)
            return is_cy ? reinterpret_cast<const void *>(&cy_eval_keywords)
                         : reinterpret_cast<const void *>(&py_eval_keywords);
        else
            return is_cy ? reinterpret_cast<const void *>(&cy_eval_one)
                         : reinterpret_cast<const void *>(&py_eval_one);
    }

    static PyMethodDef *methods(bool is_cy) noexcept
    {
        static PyMethodDef cy_methods[] = {{"eval", nullptr, 0, Traits::cy_eval_doc},
                                           {"__sizeof__", &size_of, METH_NOARGS, sizeof_doc},
                                           {nullptr, nullptr, 0, nullptr}};
        static PyMethodDef py_methods[] = {{"eval", nullptr, 0, Traits::py_eval_doc},
                                           {"__sizeof__", &size_of, METH_NOARGS, sizeof_doc},
                                           {nullptr, nullptr, 0, nullptr}};
        PyMethodDef *def = is_cy ? cy_methods : py_methods;
        if constexpr (Traits::eval_binds_keywords) {
            def[0].ml_meth = reinterpret_cast<PyCFunction>(
                reinterpret_cast<void (*)()>(is_cy ? &cy_eval_keywords : &py_eval_keywords));
            def[0].ml_flags = METH_FASTCALL | METH_KEYWORDS;
        } else {
            def[0].ml_meth = is_cy ? &cy_eval_one : &py_eval_one;
            def[0].ml_flags = METH_O;
        }
        return def;
    }

    // ---- allocation, initialisation, destruction -------------------------------

    template <class Object>
    static Object *allocate(PyTypeObject *type) noexcept
    {
        auto *object = reinterpret_cast<Object *>(type->tp_alloc(type, 0));  // zero-filled
        return object;
    }

    // Instances of the exact Cy and Py classes carry their Python call entry
    // after the documented layout, so __basicsize__ stays that layout's size;
    // every other class's instances are called through tp_call.
    template <class Object>
    static Object *allocate_variant(PyTypeObject *type, PyTypeObject *exact) noexcept
    {
        if (type != exact) {
            forgo_call_entry(type);
            return allocate<Object>(type);
        }
        auto *object = reinterpret_cast<Object *>(
            allocate_with_call_entry(type, sizeof(Object), sizeof(vectorcallfunc)));
        if (object != nullptr)
            *call_entry(object) = &vectorcall;
        return object;
    }

    template <class Object>
    static vectorcallfunc *call_entry(Object *object) noexcept
    {
        return reinterpret_cast<vectorcallfunc *>(reinterpret_cast<char *>(object) + sizeof(Object));
    }

    // __sizeof__: the call entry is part of what an exact instance occupies.
    static constexpr const char *sizeof_doc =
        "__sizeof__($self, /)\n--\n\n"
        "Size of the object in memory, in bytes (an exact instance's call entry included).";
    static PyObject *size_of(PyObject *self, PyObject *) noexcept
    {
        PyTypeObject *type = Py_TYPE(self);
        Py_ssize_t size = type->tp_basicsize;
        if (type == &cy_type || type == &py_type)
            size += Py_ssize_t(sizeof(vectorcallfunc));
        return PyLong_FromSsize_t(size);
    }

    static PyObject *base_new(PyTypeObject *type, PyObject *, PyObject *) noexcept
    {
        Base *object = allocate<Base>(type);
        if (object == nullptr)
            return nullptr;
        object->base.n_f_calls = 0;
        object->ops = &base_ops;
        return reinterpret_cast<PyObject *>(object);
    }

    static PyObject *cy_new(PyTypeObject *type, PyObject *, PyObject *) noexcept
    {
        Cy *object = allocate_variant<Cy>(type, &cy_type);
        if (object == nullptr)
            return nullptr;
        object->base.base.n_f_calls = 0;
        object->base.ops = &cy_ops.base;
        object->f = nullptr;
        return reinterpret_cast<PyObject *>(object);
    }

    static PyObject *py_new(PyTypeObject *type, PyObject *, PyObject *) noexcept
    {
        Py *object = allocate_variant<Py>(type, &py_type);
        if (object == nullptr)
            return nullptr;
        object->base.base.n_f_calls = 0;
        object->base.ops = &py_ops.base;
        object->f = Py_NewRef(Py_None);
        if (type == &py_type)
            PyObject_GC_Track(object);  // the call-entry allocation leaves it untracked
        return reinterpret_cast<PyObject *>(object);
    }

    static int cy_init(PyObject *, PyObject *args, PyObject *kwargs) noexcept
    {
        if (refuse_arguments("__init__", args, kwargs) < 0)
            return -1;
        PyErr_SetString(PyExc_TypeError, "This class cannot be instantiated directly.");
        TARNIK_TRACEBACK(names.cy_init);
        return -1;
    }

    static int py_init(PyObject *self, PyObject *args, PyObject *kwargs) noexcept
    {
        static const char *const f_name[] = {"f"};
        PyObject *f;
        if (bind_arguments("__init__", f_name, 1, tuple_args(args, kwargs), &f) < 0) {
            TARNIK_TRACEBACK(names.py_init);
            return -1;
        }
        Py_SETREF(reinterpret_cast<Py *>(self)->f, Py_NewRef(f));
        return 0;
    }

    static int py_traverse(PyObject *self, visitproc visit, void *arg) noexcept
    {
        Py_VISIT(reinterpret_cast<Py *>(self)->f);
        return 0;
    }

    static int py_clear(PyObject *self) noexcept
    {
        Py_SETREF(reinterpret_cast<Py *>(self)->f, Py_NewRef(Py_None));
        return 0;
    }

    static void py_dealloc(PyObject *self) noexcept
    {
        PyObject_GC_UnTrack(self);
        Py_CLEAR(reinterpret_cast<Py *>(self)->f);
        Py_TYPE(self)->tp_free(self);
    }

    // ---- types ---------------------------------------------------------------------

    static void prepare_type(PyTypeObject &type, const char *name, PyTypeObject *base,
                             Py_ssize_t size) noexcept
    {
        type = static_type(name, size, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, base);
        type.tp_call = &tp_call;
    }

    static void prepare() noexcept
    {
        prepare_type(base_type, names.base_name, &tracked_type, sizeof(Base));
        base_type.tp_new = &base_new;

        prepare_type(cy_type, names.cy_name, &base_type, sizeof(Cy));
        cy_type.tp_flags |= Py_TPFLAGS_HAVE_VECTORCALL;
        cy_type.tp_vectorcall_offset = sizeof(Cy);  // the call entry after the layout
        cy_type.tp_new = &cy_new;
        cy_type.tp_init = &cy_init;
        cy_type.tp_methods = methods(true);
        cy_type.tp_getset = variant_getset;

        prepare_type(py_type, names.py_name, &base_type, sizeof(Py));
        py_type.tp_flags |= Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_HAVE_GC;
        py_type.tp_vectorcall_offset = sizeof(Py);
        py_type.tp_new = &py_new;
        py_type.tp_init = &py_init;
        py_type.tp_traverse = &py_traverse;
        py_type.tp_clear = &py_clear;
        py_type.tp_dealloc = &py_dealloc;
        py_type.tp_methods = methods(false);
        py_type.tp_getset = variant_getset;
    }

public:
    static constexpr BaseOps base_ops{&abstract_eval};
    static constexpr CyOps cy_ops{{&cy_dispatch}, &cy_from_f, &cy_eval};
    static constexpr PyOps py_ops{{&py_dispatch}, &py_from_f, &py_eval};
};

}  // namespace tarnik::vorl
