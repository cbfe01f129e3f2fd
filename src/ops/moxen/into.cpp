// The rows of the into-kernels, which tarnik.ops.into publishes
// (src/ops/into/rows.hpp says why they are here).  The kernels themselves
// sit beside their allocating siblings (elementwise.cpp, order.cpp) and run
// the same loops; their checks of the caller's view are in kernels.hpp.
#include <type_traits>

#include "kernels.hpp"
#include "rows.hpp"

namespace tarnik::moxen {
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
