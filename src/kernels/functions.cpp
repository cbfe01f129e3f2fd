// tarnik.kernels: tarnik.ops.moxen's kernels as Python functions with
// NumPy's conventions.
//
// The module binds moxen's and tarnik.ops.into's entries and the view
// runtime exactly as any native module outside tarnik does (import_moxen(),
// import_into(), import_tarnik_views()), and this file holds the one binding
// the module's files share.  The kernels that allocate their result run as
// their into-kernels, writing into a result made here with the GIL held.
// Each function says which kernel serves which element type; the call
// shapes are calls.hpp's.  Templated kernels are one function each: `sum`
// runs sum_0 on int32, sum_1 on uint32, sum_4 on float32, sum_5 on float64
// and sum_6 on complex128 (sum_2 and sum_3 are sum_0 and sum_1 under other
// result types; the same for prod and equal; prod_6 is cprod).
#define TARNIK_KERNELS_IMPORTS_NUMPY
#include "args.hpp"
#include "calls.hpp"
#include "interop.hpp"

namespace tarnik::kernels {
namespace {

// Has static storage and a name because Definition below takes it as a template argument, while
// exec_steps passes the same object to module_exec_adopt. Both must refer to one record.
ModuleRecord record{"kernels", "tarnik.kernels", "init tarnik.kernels"};

// ---- signatures ----------------------------------------------------------------------------

const char *const names_map[] = {"x", "out"};
// The order of the names is the order of the slots in the a[] array that bind_arguments fills: x
// is a[0], axis a[1], out a[2] and workers a[3]. reduce_args and sort index by these numbers, so a
// name inserted or moved here shifts them there too.
const char *const names_reduce[] = {"x", "axis", "out", "workers"};
// order comes before axis, so out is a[3] and workers a[4] here, one later than in names_reduce.
const char *const names_norm[] = {"x", "order", "axis", "out", "workers"};
const char *const names_compare[] = {"x", "y", "axis", "out", "workers"};
// The two tolerances push axis to a[4], out to a[5] and workers to a[6]; close_call relies on
// those indices.
const char *const names_close[] = {"x", "y", "rtol", "atol", "axis", "out", "workers"};
const char *const names_argsort[] = {"x", "reverse", "axis", "out", "workers"};
const char *const names_permute[] = {"x", "positions", "out"};

// In these macros the first number is the length of the names array and must equal the size of the
// caller's a[]. The second agrees with the parameters before the * in the docstrings: norm has 2
// because order may be given by position, while a reduction has 1 because all after x goes by
// keyword.
#define MAP_SIGNATURE(f) Signature{#f, names_map, 2, 1, 1, 1, {}}
#define REDUCE_SIGNATURE(f) Signature{#f, names_reduce, 4, 1, 1, 1, {}}
#define NORM_SIGNATURE(f) Signature{#f, names_norm, 5, 2, 1, 1, {}}
#define COMPARE_SIGNATURE(f) Signature{#f, names_compare, 5, 2, 2, 2, {}}
#define CLOSE_SIGNATURE(f) Signature{#f, names_close, 7, 2, 2, 2, {}}

// ---- equality and closeness ----------------------------------------------------------------

template <Signature &signature, unsigned accepted, class Pick>
PyObject *compare_call(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, Pick pick) noexcept
{
    // One slot for each name in names_compare. An omitted optional argument leaves a null slot,
    // which the parse functions turn into their default.
    PyObject *a[5];
    if (bind_arguments(signature, args, nargs, kwnames, a) < 0)
        return nullptr;
    const char *f = signature.function;
    Operand x, y;
    bool rows;
    int workers;
    // The calls run left to right and stop at the first failure. x has to be made before
    // parse_axis, which reads it. The false passed to parse_axis selects the documented default
    // axis=None, one result for the whole array; sort and argsort pass true for their axis=-1.
    if (make_operand(a[0], x, f, "x", accepted, true, Access::read) < 0 ||
        make_operand(a[1], y, f, "y", accepted, true, Access::read) < 0 || parse_axis(a[2], false, x, f, rows) < 0 ||
        parse_workers(a[4], f, workers) < 0)
        return nullptr;
    // The element type of x alone chooses the kernel; y plays no part in the choice.
    MoxenEqualFn kernel = pick(x.kind);
    return compare(f, x, y, rows, a[3], workers, [kernel](SliceView u, SliceView v) noexcept { return kernel(u, v); });
}

Signature s_equal = COMPARE_SIGNATURE(equal);
Signature s_cequal = COMPARE_SIGNATURE(cequal);

PyObject *equal(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept
{
    // The lambda declares no return type, so the kernels it returns must all have the same
    // function type. The complex case leaves the switch and takes the last return, which gives the
    // lambda a value on all paths.
    return compare_call<s_equal, any_kind>(args, nargs, kwnames, [](Kind kind) noexcept {
        switch (kind) {
        case Kind::i32: return moxen_equal_0;
        case Kind::u32: return moxen_equal_1;
        case Kind::f32: return moxen_equal_4;
        case Kind::f64: return moxen_equal_5;
        case Kind::c128: break;
        }
        return moxen_cequal;
    });
}

PyObject *cequal(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept
{
    // The mask lets complex128 alone through make_operand, so there is nothing left to choose and
    // the kind is ignored.
    return compare_call<s_cequal, bit(Kind::c128)>(args, nargs, kwnames, [](Kind) noexcept { return moxen_cequal; });
}

template <Signature &signature, unsigned accepted>
PyObject *close_call(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, MoxenCloseFn real,
                     MoxenCloseFn complex) noexcept
{
    // One slot for each name in names_close, in that order.
    PyObject *a[7];
    if (bind_arguments(signature, args, nargs, kwnames, a) < 0)
        return nullptr;
    const char *f = signature.function;
    Operand x, y;
    bool rows;
    int workers;
    // The leading number equals the count of values that follow it: 2 for rtol and atol here, and
    // 1 in NormOptions and ArgsortOptions below. A further option would have to keep this in step.
    CloseOptions options{2, QUILLET_DEFAULT_RTOL, QUILLET_DEFAULT_ATOL};
    // parse_double writes straight into options, and the defaults handed to it are the ones
    // options starts with. The tolerances are thus final before the lambda below first reads them.
    if (make_operand(a[0], x, f, "x", accepted, true, Access::read) < 0 ||
        make_operand(a[1], y, f, "y", accepted, true, Access::read) < 0 ||
        parse_double(a[2], QUILLET_DEFAULT_RTOL, f, "rtol", options.rtol) < 0 ||
        parse_double(a[3], QUILLET_DEFAULT_ATOL, f, "atol", options.atol) < 0 ||
        parse_axis(a[4], false, x, f, rows) < 0 || parse_workers(a[6], f, workers) < 0)
        return nullptr;
    // For the functions that accept complex128 alone, both parameters are the same kernel and this
    // choice makes no difference.
    MoxenCloseFn kernel = x.kind == Kind::c128 ? complex : real;
    // Points into this stack frame, so the lambda that captures it must not be kept or run after
    // close_call returns. It is used while compare() is still on the stack.
    const CloseOptions *given = &options;
    return compare(f, x, y, rows, a[5], workers, [kernel, given](SliceView u, SliceView v) noexcept {
        CloseOptions own = *given;  // the kernels never write it; each call gets its own anyway
        return kernel(u, v, &own);
    });
}

Signature s_allclose = CLOSE_SIGNATURE(allclose);
Signature s_callclose = CLOSE_SIGNATURE(callclose);
Signature s_anyclose = CLOSE_SIGNATURE(anyclose);
Signature s_canyclose = CLOSE_SIGNATURE(canyclose);
// The kinds that allclose, anyclose and norm have kernels for. float32 and the integer types are
// refused by make_operand, not converted.
constexpr unsigned real_or_complex = bit(Kind::f64) | bit(Kind::c128);

PyObject *allclose(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept
{
    // A complex128 x runs the kernel of callclose, so allclose() and callclose() agree on complex
    // input. They differ in that callclose() refuses float64.
    return close_call<s_allclose, real_or_complex>(args, nargs, kwnames, moxen_allclose, moxen_callclose);
}
PyObject *callclose(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept
{
    // The same kernel fills both parameters because close_call wants two. The mask keeps float64
    // out, so the real one is not reached.
    return close_call<s_callclose, bit(Kind::c128)>(args, nargs, kwnames, moxen_callclose, moxen_callclose);
}
PyObject *anyclose(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept
{
    return close_call<s_anyclose, real_or_complex>(args, nargs, kwnames, moxen_anyclose, moxen_canyclose);
}
PyObject *canyclose(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept
{
    return close_call<s_canyclose, bit(Kind::c128)>(args, nargs, kwnames, moxen_canyclose, moxen_canyclose);
}

// ---- element-wise --------------------------------------------------------------------------


#define MAP_FUNCTION(name, in, result)                                                                   \
    Signature s_##name = MAP_SIGNATURE(name);                                                            \
    PyObject *name(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept     \
    {                                                                                                    \
        PyObject *a[2];                                                                                  \
        if (bind_arguments(s_##name, args, nargs, kwnames, a) < 0)                                       \
            return nullptr;                                                                              \
        return kernels::map(#name, a[0], a[1], into_##name, Kind::in, Kind::result);                \
    }

// Each line makes a signature s_<name> and a function <name> that runs into_<name>; the two kinds
// are those of the input and the result. They differ for sign (float64 to int32) and cabs
// (complex128 to float64). After these lines an unqualified fabs or sqrt in this namespace means
// the Python function and not the C library's, so later code needs the std:: form.
MAP_FUNCTION(sign, f64, i32)
MAP_FUNCTION(csign, c128, c128)
MAP_FUNCTION(fabs, f64, f64)
MAP_FUNCTION(cabs, c128, f64)
MAP_FUNCTION(sqrt, f64, f64)
MAP_FUNCTION(csqrt, c128, c128)

// ---- reductions ----------------------------------------------------------------------------

struct ReduceArgs {
    // Filled first, because parse_axis needs it to work out rows.
    Operand x;
    // True for one result per row, false for one result over all elements.
    bool rows = false;
    int workers = 1;
    // Borrowed from the caller's argument vector, so it is valid for the length of the call and
    // must not be released here. Null when omitted.
    PyObject *out = nullptr;
};

// Bind (x, axis, out, workers) of a reduction over the kinds `accepted`.
int reduce_args(const Signature &s, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, unsigned accepted,
                ReduceArgs &r) noexcept
{
    PyObject *a[4];
    // The mask `accepted` differs from function to function, and s.function puts the right name
    // into the error messages. On failure r may be partly filled, so callers return at once
    // without reading it.
    if (bind_arguments(s, args, nargs, kwnames, a) < 0 ||
        make_operand(a[0], r.x, s.function, "x", accepted, true, Access::read) < 0 ||
        parse_axis(a[1], false, r.x, s.function, r.rows) < 0 || parse_workers(a[3], s.function, r.workers) < 0)
        return -1;
    // Passed on unchecked: what out must look like depends on the result type, which is known to
    // reduce<R> and not here. For a 2-D x with 3 rows, min needs 3 float64 values but argminmax a
    // (3, 2) array of uint32.
    r.out = a[2];
    return 0;
}

// One reduction of float64 elements by a kernel of type Fn.
#define REAL_REDUCTION(name, R, needs_elements)                                                          \
    Signature s_##name = REDUCE_SIGNATURE(name);                                                         \
    PyObject *name(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept     \
    {                                                                                                    \
        ReduceArgs r;                                                                                    \
        if (reduce_args(s_##name, args, nargs, kwnames, bit(Kind::f64), r) < 0)                          \
            return nullptr;                                                                              \
        return reduce<R>(#name, r.x, r.rows, r.out, r.workers, needs_elements,                           \
                         [](SliceView v) noexcept { return moxen_##name(v); });                          \
    }

// The second argument is the type of one result, the third whether x must have elements. mean has
// an answer for none (NaN); the others pick out an element or a position, which an empty x does
// not have. IndexPair holds both positions found in one pass.
REAL_REDUCTION(mean, double, false)
REAL_REDUCTION(width, double, true)
REAL_REDUCTION(min, double, true)
REAL_REDUCTION(max, double, true)
REAL_REDUCTION(argmin, uint32_t, true)
REAL_REDUCTION(argmax, uint32_t, true)
REAL_REDUCTION(argminmax, IndexPair, true)

Signature s_sum = REDUCE_SIGNATURE(sum);
Signature s_prod = REDUCE_SIGNATURE(prod);
Signature s_cprod = REDUCE_SIGNATURE(cprod);

PyObject *sum(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept
{
    ReduceArgs r;
    if (reduce_args(s_sum, args, nargs, kwnames, any_kind, r) < 0)
        return nullptr;
    // The result keeps the element type, where NumPy's own sum widens small integers by default. A
    // uint32 x of 4294967295 and 2 therefore gives 1, the true sum 4294967297 modulo 2**32. The
    // template argument of reduce must match the return type of the kernel called in the same
    // line.
    switch (r.x.kind) {
    case Kind::i32: return reduce<int32_t>("sum", r.x, r.rows, r.out, r.workers, false, [](SliceView v) noexcept { return moxen_sum_0(v); });
    case Kind::u32: return reduce<uint32_t>("sum", r.x, r.rows, r.out, r.workers, false, [](SliceView v) noexcept { return moxen_sum_1(v); });
    case Kind::f32: return reduce<float>("sum", r.x, r.rows, r.out, r.workers, false, [](SliceView v) noexcept { return moxen_sum_4(v); });
    case Kind::f64: return reduce<double>("sum", r.x, r.rows, r.out, r.workers, false, [](SliceView v) noexcept { return moxen_sum_5(v); });
    case Kind::c128: break;
    }
    // complex128 comes here through the break, so the function ends in a return whatever the
    // switch does.
    return reduce<Py_complex>("sum", r.x, r.rows, r.out, r.workers, false, [](SliceView v) noexcept { return moxen_sum_6(v); });
}

PyObject *prod(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept
{
    ReduceArgs r;
    if (reduce_args(s_prod, args, nargs, kwnames, any_kind, r) < 0)
        return nullptr;
    // Integer products wrap as sums do, and sooner: 65536 * 65536 is 2**32, so two such int32 or
    // uint32 elements give 0.
    switch (r.x.kind) {
    case Kind::i32: return reduce<int32_t>("prod", r.x, r.rows, r.out, r.workers, false, [](SliceView v) noexcept { return moxen_prod_0(v); });
    case Kind::u32: return reduce<uint32_t>("prod", r.x, r.rows, r.out, r.workers, false, [](SliceView v) noexcept { return moxen_prod_1(v); });
    case Kind::f32: return reduce<float>("prod", r.x, r.rows, r.out, r.workers, false, [](SliceView v) noexcept { return moxen_prod_4(v); });
    case Kind::f64: return reduce<double>("prod", r.x, r.rows, r.out, r.workers, false, [](SliceView v) noexcept { return moxen_prod_5(v); });
    case Kind::c128: break;
    }
    return reduce<Py_complex>("prod", r.x, r.rows, r.out, r.workers, false, [](SliceView v) noexcept { return moxen_prod_6(v); });
}

PyObject *cprod(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept
{
    ReduceArgs r;
    // The mask holds complex128 alone, so a float64 x is an error here although prod() takes it.
    if (reduce_args(s_cprod, args, nargs, kwnames, bit(Kind::c128), r) < 0)
        return nullptr;
    return reduce<Py_complex>("cprod", r.x, r.rows, r.out, r.workers, false, [](SliceView v) noexcept { return moxen_cprod(v); });
}

Signature s_cwidth = REDUCE_SIGNATURE(cwidth);

PyObject *cwidth(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept
{
    ReduceArgs r;
    if (reduce_args(s_cwidth, args, nargs, kwnames, bit(Kind::c128), r) < 0)
        return nullptr;
    // The result is a double because moduli are compared, not complex values: 3+4i and 1i have
    // moduli 5 and 1 and give 4. The true asks for at least one element, without which there is no
    // largest or smallest.
    return reduce<double>("cwidth", r.x, r.rows, r.out, r.workers, true,
                          [](SliceView v) noexcept { return moxen_cwidth(v); });
}

template <Signature &signature, unsigned accepted>
PyObject *norm_call(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept
{
    PyObject *a[5];
    if (bind_arguments(signature, args, nargs, kwnames, a) < 0)
        return nullptr;
    const char *f = signature.function;
    Operand x;
    bool rows;
    int workers;
    double order;
    // order is a[1] and the one optional argument here that may be given by position; omitted, it
    // is 2.0. For 3 and 4 that gives 5, order inf gives 4, -inf gives 3 and 0 gives the count 2.
    if (make_operand(a[0], x, f, "x", accepted, true, Access::read) < 0 ||
        parse_double(a[1], 2.0, f, "order", order) < 0 || parse_axis(a[2], false, x, f, rows) < 0 ||
        parse_workers(a[4], f, workers) < 0)
        return nullptr;
    NormOptions options{1, order};
    // Both kernels return a double, since the complex one works on moduli. That is why a single
    // reduce<double> serves both.
    MoxenNormFn kernel = x.kind == Kind::c128 ? moxen_cnorm : moxen_norm;
    // The orders +-inf are the largest and smallest magnitude: none for no
    // elements (the kernel would report that as unraisable).
    return reduce<double>(f, x, rows, a[3], workers, std::isinf(order), [kernel, options](SliceView v) noexcept {
        // A copy for each call, so that rows computed on different threads share no struct a
        // kernel could write to. The lambda holds options by value and does not depend on this
        // stack frame.
        NormOptions own = options;
        return kernel(v, &own);
    });
}

Signature s_norm = NORM_SIGNATURE(norm);
Signature s_cnorm = NORM_SIGNATURE(cnorm);

PyObject *norm(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept
{
    return norm_call<s_norm, real_or_complex>(args, nargs, kwnames);
}
PyObject *cnorm(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept
{
    return norm_call<s_cnorm, bit(Kind::c128)>(args, nargs, kwnames);
}

// ---- sorting and permutation ---------------------------------------------------------------

Signature s_sort = REDUCE_SIGNATURE(sort);

PyObject *sort(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept
{
    // The slots are those of names_reduce, but reduce_args does not fit: it would make an omitted
    // axis mean all elements, and sort's default is each row.
    PyObject *a[4];
    if (bind_arguments(s_sort, args, nargs, kwnames, a) < 0)
        return nullptr;
    Operand x;
    bool rows;
    int workers;
    if (make_operand(a[0], x, "sort", "x", bit(Kind::f64), true, Access::read) < 0 ||
        parse_axis(a[1], true, x, "sort", rows) < 0 || parse_workers(a[3], "sort", workers) < 0)
        return nullptr;
    // axis=None sorts the elements of all rows as one array, as NumPy does.
    int ndim = rows ? 2 : 1;
    // The shape the result must have. A 3 by 4 x gives {3, 4} with two dimensions, or {12} with
    // one for axis=None; in that case the second entry is not used, because ndim is 1.
    int64_t dims[2] = {rows ? x.rows : x.size(), x.cols};
    Operand d;
    // Owns the array made below and frees it on the error returns. It is declared out here because
    // out borrows from it until the last line.
    Ref fresh;
    PyObject *out = a[2];
    if (out != nullptr && out != Py_None) {
        // An out from the caller must already have the type and shape of the result; it is not
        // resized or converted.
        if (out_operand(out, d, "sort", Kind::f64, ndim, dims) < 0)
            return nullptr;
    } else {
        // steal takes over the new reference, and a null from a failed allocation is caught by the
        // next test. The array then goes through make_operand like any other, which gives d the
        // same kind of view as a caller's out.
        fresh = Ref::steal(new_array(NPY_FLOAT64, ndim, dims));
        if (!fresh || make_operand(fresh.get(), d, "sort", "out", bit(Kind::f64), true, Access::write) < 0)
            return nullptr;
        out = fresh.get();
    }
    int64_t n = x.size();
    // The same start is not enough. If x is every second element of an array and out its first
    // four, both begin at element 0 but differ in stride, so this is false and the overlap test
    // below rejects them. With at most one element the stride has no effect and is ignored.
    bool in_place = d.view.data == x.view.data && (d.stride() == x.stride() || n <= 1);
    // Rows are copied and sorted one after another, perhaps on several threads, so with a partial
    // overlap a row written to out could destroy elements of x not yet read. The 8 is the size of
    // a float64 in bytes.
    if (!in_place && overlap(d.view, x.view, n, 8)) {
        PyErr_SetString(PyExc_ValueError, "sort(): out overlaps x without being x");
        return nullptr;
    }
    int64_t cols = rows ? x.cols : n;
    // Sorting all elements as one array counts as a single row of n elements, which cannot be
    // divided, so workers is then 1. The lambda captures x and d by reference, and runs without
    // touching Python objects.
    run_rows(rows ? x.rows : 1, n, rows ? workers : 1, [&x, &d, cols, in_place](int64_t begin, int64_t end) noexcept {
        for (int64_t r = begin; r < end; ++r) {
            // Row r starts at element r * cols: with 4 columns, row 2 is elements 8 to 11. The
            // parts do not overlap, so threads working on different rows never write the same
            // element.
            SliceView to = slice_view_part(d.view, r * cols, cols);
            // moxen_sort works in place, so the row is first copied to out and sorted there. This
            // is what leaves x unchanged when out is another array.
            if (!in_place)
                copy_elements(to, slice_view_part(x.view, r * cols, cols), cols, 8);
            moxen_sort(to);
        }
    });
    // Adds the reference the caller receives. For a new array it keeps the object alive when fresh
    // drops its own; for a given out it is the extra reference a returned argument needs.
    return Py_NewRef(out);
}

Signature s_argsort{"argsort", names_argsort, 5, 1, 1, 1, {}};

PyObject *argsort(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept
{
    // reverse takes a[1], so axis, out and workers are a[2], a[3] and a[4].
    PyObject *a[5];
    if (bind_arguments(s_argsort, args, nargs, kwnames, a) < 0)
        return nullptr;
    Operand x;
    bool rows;
    int workers;
    ArgsortOptions options{1, 0};
    if (make_operand(a[0], x, "argsort", "x", bit(Kind::f64), true, Access::read) < 0 ||
        parse_axis(a[2], true, x, "argsort", rows) < 0 || parse_workers(a[4], "argsort", workers) < 0)
        return nullptr;
    // Null means omitted and leaves reverse at 0. Any Python object is judged by its truth value,
    // so None counts as false; -1 means that the test itself raised, and that exception is passed
    // on.
    if (a[1] != nullptr) {
        int reverse = PyObject_IsTrue(a[1]);
        if (reverse < 0)
            return nullptr;
        options.reverse = reverse;
    }
    int ndim = rows ? 2 : 1;
    int64_t n = x.size();
    int64_t dims[2] = {rows ? x.rows : n, x.cols};
    PyObject *out = a[3];
    Destination d;
    // Settles the result array before any work starts, so a bad out or a failed allocation ends
    // the call here. The result is uint32 whatever positions the caller expects from NumPy, whose
    // argsort gives a wider integer type.
    if (d.prepare(out, "argsort", Kind::u32, ndim, dims) < 0)
        return nullptr;
    int64_t cols = rows ? x.cols : n;
    // Atomic because the worker threads share it: each may store a failure and all of them read
    // it.
    std::atomic<int> status{INTO_OK};
    // With no elements the kernel is not run, and status stays INTO_OK for finish().
    if (n > 0)
        run_rows(rows ? x.rows : 1, n, rows ? workers : 1,
                 [&x, &d, &options, &status, cols](int64_t begin, int64_t end) noexcept {
                     // Once one row has failed, the others stop before their next row. Relaxed
                     // order is enough, since the flag only ends the loop early and no other data
                     // is read on the strength of it.
                     for (int64_t r = begin; r < end && status.load(std::memory_order_relaxed) == INTO_OK; ++r) {
                         ArgsortOptions own = options;
                         // The slice starts at the row, so positions count from the start of the
                         // row and not of the whole array. A row 3, 1, 2 gives 1, 2, 0, and with
                         // reverse 0, 2, 1.
                         int s = into_argsort(slice_view_part(x.view, r * cols, cols), d.row(r, cols),
                                              TARNIK_UNSIGNED_LONG, &own);
                         // If several rows fail at about the same time, the last store wins, so
                         // the error reported need not be that of the lowest row.
                         if (s != INTO_OK)
                             status = s;
                     }
                 });
    // Turns the status into the returned object or an exception. It runs after run_rows, on the
    // calling thread, where Python objects may be created.
    return d.finish("argsort", status);
}

Signature s_permute{"permute", names_permute, 3, 2, 2, 2, {}};

PyObject *permute(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) noexcept
{
    PyObject *a[3];
    if (bind_arguments(s_permute, args, nargs, kwnames, a) < 0)
        return nullptr;
    Operand x, positions;
    if (make_operand(a[0], x, "permute", "x", bit(Kind::f64), false, Access::read) < 0 ||
        make_operand(a[1], positions, "permute", "positions", bit(Kind::u32), false, Access::read) < 0)
        return nullptr;
    int64_t n = x.size();
    int64_t dims[1] = {n};
    PyObject *out = a[2];
    // Extra positions are allowed and ignored: 3 elements with 5 positions use the first 3. Too
    // few are refused here, before the result is prepared, so a given out is left as it was. The
    // kernel gets no separate count, so this is where the lengths are compared.
    if (positions.size() < n) {
        // The casts make the arguments fit %lld on platforms where int64_t is a long.
        PyErr_Format(PyExc_IndexError, "permute(): %lld positions given for %lld elements",
                     static_cast<long long>(positions.size()), static_cast<long long>(n));
        return nullptr;
    }
    Destination d;
    if (d.prepare(out, "permute", Kind::f64, 1, dims) < 0)
        return nullptr;
    int status = INTO_OK;
    if (n > 0) {
        // Releases the GIL for large inputs alone, where the work outweighs the cost of the
        // switch. The braces end its life before finish(), which needs the GIL to build the result
        // or raise.
        WithoutGil unlocked(n >= kReleaseAt);
        status = into_permute(x.view, positions.view, d.view, TARNIK_DOUBLE);
    }
    return d.finish("permute", status);
}

// ---- the module ----------------------------------------------------------------------------

#define DOC(signature, text) signature "\n--\n\n" text
// The Python name is the C++ name turned into a string. The detour through void (*)() keeps
// compilers from warning about a cast between unlike function types; the two METH_ flags tell
// CPython the real parameters, so they must stay in step with the functions' (args, nargs,
// kwnames) form.
#define ENTRY(name, doc) {#name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&name)), METH_FASTCALL | METH_KEYWORDS, doc}

// Starts with a blank line because it is glued to the end of another string. sort and argsort
// leave it out and describe axis themselves, since their default is -1.
#define ROWS_DOC                                                                                          \
    "\n\nA 2-D C-contiguous x with axis=-1 gives one result per row (out= takes them),\n"                 \
    "computed on up to `workers` threads (-1: one per CPU); axis=None takes all\n"                        \
    "elements in row-major order."

// CPython takes the part of each docstring before the "--" line as the function's text signature,
// so help() and inspect show those defaults. Nothing ties them to the code: a changed default must
// be changed in the parse call as well. The table must outlive the module, as function objects
// point into it, and the null entry marks its end.
PyMethodDef functions[] = {
    ENTRY(equal, DOC("equal($module, x, y, /, *, axis=None, out=None, workers=1)",
                     "True when x and y have one shape and equal elements (IEEE: NaN unequal,\n"
                     "+0 == -0).  int32, uint32, float32, float64 or complex128, both of one type." ROWS_DOC)),
    ENTRY(cequal, DOC("cequal($module, x, y, /, *, axis=None, out=None, workers=1)",
                      "equal() of two complex128 arrays." ROWS_DOC)),
    ENTRY(allclose, DOC("allclose($module, x, y, /, *, rtol=1e-05, atol=1e-08, axis=None, out=None, workers=1)",
                        "True when x and y have one shape and every pair of elements is close:\n"
                        "|x - y| <= atol + rtol * |y| (a pair of equal values, infinities\n"
                        "included, is close; NaN is close to nothing).  float64 or complex128." ROWS_DOC)),
    ENTRY(callclose, DOC("callclose($module, x, y, /, *, rtol=1e-05, atol=1e-08, axis=None, out=None, workers=1)",
                         "allclose() of two complex128 arrays." ROWS_DOC)),
    ENTRY(anyclose, DOC("anyclose($module, x, y, /, *, rtol=1e-05, atol=1e-08, axis=None, out=None, workers=1)",
                        "True when x and y have one shape and some pair of elements is close\n"
                        "(as allclose judges a pair).  float64 or complex128." ROWS_DOC)),
    ENTRY(canyclose, DOC("canyclose($module, x, y, /, *, rtol=1e-05, atol=1e-08, axis=None, out=None, workers=1)",
                         "anyclose() of two complex128 arrays." ROWS_DOC)),
    ENTRY(sign, DOC("sign($module, x, /, *, out=None)",
                    "Signs of float64 elements as int32: 1, -1, or 0 for +-0 and NaN.")),
    ENTRY(csign, DOC("csign($module, x, /, *, out=None)",
                     "1 / conj(x) of complex128 elements (a / r + b / r i with r = a*a + b*b):\n"
                     "the direction of x with modulus 1/|x|; 0 gives NaN.")),
    ENTRY(fabs, DOC("fabs($module, x, /, *, out=None)", "Absolute values of float64 elements.")),
    ENTRY(cabs, DOC("cabs($module, x, /, *, out=None)",
                    "Moduli of complex128 elements as float64, as the platform's hypot() gives them.")),
    ENTRY(sqrt, DOC("sqrt($module, x, /, *, out=None)", "IEEE square roots of float64 elements.")),
    ENTRY(csqrt, DOC("csqrt($module, x, /, *, out=None)", "Principal square roots of complex128 elements.")),
    ENTRY(width, DOC("width($module, x, /, *, axis=None, out=None, workers=1)",
                     "max(x) - min(x) of float64 elements (as min() and max() treat NaN)." ROWS_DOC)),
    ENTRY(cwidth, DOC("cwidth($module, x, /, *, axis=None, out=None, workers=1)",
                      "The largest minus the smallest modulus of complex128 elements." ROWS_DOC)),
    ENTRY(norm, DOC("norm($module, x, /, order=2.0, *, axis=None, out=None, workers=1)",
                    "The norm of order `order` of float64 elements (complex128: of their moduli):\n"
                    "pow(sum of pow(|x|, order), 1 / order) summed in index order, the largest\n"
                    "(order=inf) or smallest (-inf) magnitude, or the count of non-zero elements\n"
                    "(0)." ROWS_DOC)),
    ENTRY(cnorm, DOC("cnorm($module, x, /, order=2.0, *, axis=None, out=None, workers=1)",
                     "norm() of complex128 elements (of their moduli)." ROWS_DOC)),
    ENTRY(mean, DOC("mean($module, x, /, *, axis=None, out=None, workers=1)",
                    "The sum of float64 elements in index order divided by their number (NaN\n"
                    "for none)." ROWS_DOC)),
    ENTRY(sum, DOC("sum($module, x, /, *, axis=None, out=None, workers=1)",
                   "The sum in index order, in the element type: int32 and uint32 wrap modulo\n"
                   "2**32, float32 adds in float32, float64 and complex128 strictly one\n"
                   "element after the other (reproducible bit for bit)." ROWS_DOC)),
    ENTRY(prod, DOC("prod($module, x, /, *, axis=None, out=None, workers=1)",
                    "The product in index order, in the element type (as sum())." ROWS_DOC)),
    ENTRY(cprod, DOC("cprod($module, x, /, *, axis=None, out=None, workers=1)",
                     "prod() of complex128 elements (the textbook product, no recovery of\n"
                     "infinities)." ROWS_DOC)),
    ENTRY(min, DOC("min($module, x, /, *, axis=None, out=None, workers=1)",
                   "The smallest float64 element: the first of equal ones; a NaN at position 0\n"
                   "is the result, later NaNs are skipped.  ValueError for no elements." ROWS_DOC)),
    ENTRY(max, DOC("max($module, x, /, *, axis=None, out=None, workers=1)",
                   "The largest float64 element (NaN as min())." ROWS_DOC)),
    ENTRY(argmin, DOC("argmin($module, x, /, *, axis=None, out=None, workers=1)",
                      "The position of min(x); rows give uint32 positions." ROWS_DOC)),
    ENTRY(argmax, DOC("argmax($module, x, /, *, axis=None, out=None, workers=1)",
                      "The position of max(x); rows give uint32 positions." ROWS_DOC)),
    ENTRY(argminmax, DOC("argminmax($module, x, /, *, axis=None, out=None, workers=1)",
                         "(argmin(x), argmax(x)) in one pass; rows give a (rows, 2) uint32 array." ROWS_DOC)),
    ENTRY(sort, DOC("sort($module, x, /, *, axis=-1, out=None, workers=1)",
                    "A sorted copy of float64 elements, ascending, NaNs last; out=x sorts in\n"
                    "place.  Elements are moved, never rewritten (-0 and +0 and NaN payloads\n"
                    "kept); the order among equal elements is unspecified.  A 2-D x sorts each\n"
                    "row (on up to `workers` threads); axis=None sorts all elements as one\n"
                    "array.")),
    ENTRY(argsort, DOC("argsort($module, x, /, *, reverse=False, axis=-1, out=None, workers=1)",
                       "uint32 positions that sort float64 elements, ascending (descending with\n"
                       "reverse); the positions of NaNs come last in both directions.  A 2-D x\n"
                       "gives the positions within each row; axis=None those of all elements.")),
    ENTRY(permute, DOC("permute($module, x, positions, /, *, out=None)",
                       "x[positions[i]] for i < len(x): float64 x, uint32 positions (as argsort\n"
                       "gives them); IndexError for fewer positions or one out of range.")),
    {nullptr, nullptr, 0, nullptr},
};

// A new function needs its signature here as well as an entry in the table above. exec_steps walks
// this list to intern the argument names, and a signature left out would miss that step.
Signature *signatures[] = {
    &s_equal, &s_cequal, &s_allclose, &s_callclose, &s_anyclose, &s_canyclose, &s_sign, &s_csign, &s_fabs,
    &s_cabs, &s_sqrt, &s_csqrt, &s_width, &s_cwidth, &s_norm, &s_cnorm, &s_mean, &s_sum, &s_prod, &s_cprod,
    &s_min, &s_max, &s_argmin, &s_argmax, &s_argminmax, &s_sort, &s_argsort, &s_permute,
};

int exec_steps(PyObject *module) noexcept
{
    // The order matters: NumPy's C API works through a table that _import_array() fills, and calls
    // such as new_array need it. The || stops at the first failure, whose exception then explains
    // the failed import.
    if (module_exec_adopt(record, module) < 0 || _import_array() < 0 || import_tarnik_views() < 0 ||
        import_moxen() < 0)
        return -1;
    if (import_into() < 0)
        return -1;
    for (Signature *signature : signatures)
        if (intern_names(*signature) < 0)
            return -1;
    // Comes after the imports and the interning, so no function can be reached from Python through
    // this module before what it depends on is ready.
    if (PyModule_AddFunctions(module, functions) < 0)
        return -1;
    // Returns 0 or -1, which becomes the result of the whole step.
    return PyModule_SetDocString(module,
                                 "tarnik's vector kernels for Python, with NumPy's conventions.\n\n"
                                 "Inputs: NumPy arrays, buffers or anything numpy.asarray() takes, of the\n"
                                 "kernel's element type (nothing is cast); read-only ones too.  Results: NumPy\n"
                                 "arrays, or Python numbers.  See docs/kernels.md for where the results differ\n"
                                 "from NumPy's.");
}

using Definition = ModuleDefinition<record, exec_steps>;

}  // namespace
}  // namespace tarnik::kernels

// Multi-phase initialisation: this hands back the definition, and the import machinery creates the
// module and runs exec_steps afterwards. It stands outside the namespaces, and its name must be
// PyInit_ followed by the last part of the module's name for Python to find it.
PyMODINIT_FUNC PyInit_kernels(void)
{
    return PyModuleDef_Init(&tarnik::kernels::Definition::definition);
}
