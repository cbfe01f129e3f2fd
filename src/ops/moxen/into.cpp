// The into-kernels' checks of the caller's view, and their rows, which
// tarnik.ops.into publishes (src/ops/into/rows.hpp says why they are here).
// The kernels themselves sit beside their allocating siblings
// (elementwise.cpp, order.cpp) and run the same loops.
#include <algorithm>

#include "kernels.hpp"
#include "rows.hpp"

namespace tarnik::moxen {
namespace {

TarnikElementType code_of(const ElementType &type) noexcept
{
    return type == element_int              ? TARNIK_INT
           : type == element_double_complex ? TARNIK_DOUBLE_COMPLEX
           : type == element_unsigned_long  ? TARNIK_UNSIGNED_LONG
                                            : TARNIK_DOUBLE;
}

// The bytes [low, high) that the n elements of `view` (size bytes each) span.
struct Span {
    std::uintptr_t low, high;
};

Span span_of(const SliceView &view, std::size_t size, int64_t n) noexcept
{
    auto start = reinterpret_cast<std::uintptr_t>(view.data);
    // Views are at most 2**32 - 1 elements of at most 16 bytes, so the
    // reach fits easily.
    int64_t reach = (n - 1) * view.strides[0];
    return reach >= 0 ? Span{start, start + std::uintptr_t(reach) + size}
                      : Span{start - std::uintptr_t(-reach), start + size};
}

}  // namespace

int check_out(const SliceView &out, TarnikElementType out_type, const ElementType &result, int64_t n) noexcept
{
    if (out_type != code_of(result))
        return INTO_WRONG_TYPE;
    if (length(out) != n)
        return INTO_WRONG_LENGTH;
    int64_t stride = out.strides[0];
    if (n > 1 && (stride < 0 ? -stride : stride) < int64_t(result.size))
        return INTO_OVERLAP;
    return INTO_OK;
}

int check_apart(const SliceView &out, std::size_t out_size, int64_t n, const SliceView &input,
                std::size_t input_size, int64_t count) noexcept
{
    if (n <= 0 || count <= 0)
        return INTO_OK;
    Span a = span_of(out, out_size, n), b = span_of(input, input_size, count);
    return a.low < b.high && b.low < a.high ? INTO_OVERLAP : INTO_OK;
}

namespace {

namespace kernel {
constexpr auto sign = &map_into<Sign>;
constexpr auto csign = &map_into<CSign>;
constexpr auto fabs = &map_into<Fabs>;
constexpr auto cabs = &map_into<CAbs>;
constexpr auto sqrt = &map_into<Sqrt>;
constexpr auto csqrt = &map_into<CSqrt>;
constexpr auto argsort = &moxen::argsort_into;
constexpr auto permute = &moxen::permute_into;
}  // namespace kernel

// The address of `function` as the entry of native type `Declared`; the
// types must agree exactly.
template <class Declared, class R, class... A>
void *address(R (*function)(A...) noexcept) noexcept
{
    static_assert(std::is_same_v<Declared, R (*)(A...)>, "kernel does not fit its entry's native type");
    return reinterpret_cast<void *>(function);
}

#define TARNIK_INTO_ROW(name, type, signature) {#name, address<type>(kernel::name), signature},
const into::Row rows[] = {INTO_ENTRIES(TARNIK_INTO_ROW)};
#undef TARNIK_INTO_ROW
static_assert(sizeof rows / sizeof rows[0] == INTO_ENTRY_COUNT);

}  // namespace
}  // namespace tarnik::moxen

extern "C" __attribute__((visibility("default"))) const tarnik::into::Rows tarnik_moxen_into_rows = {
    TARNIK_ABI_VERSION, INTO_ENTRY_COUNT, tarnik::moxen::rows};
