// The entry table of tarnik.ops.moxen: one row per published entry, in
// publication order.  Exec publishes the rows as they stand (Python sees
// them as __native_api__), so adding a kernel is adding a row.
//
// The rows are generated from MOXEN_ENTRIES of tarnik/moxen.h, the one list
// of names, native types and signature texts that binding modules read too;
// this file only says which kernel serves each name (namespace `kernel`).  An
// entry without a kernel here, or a kernel whose type does not fit its
// entry's, does not compile.
//
// Names that map to the same instantiation share one native address: the
// four 32-bit positions of equal, sum and prod (word arithmetic does not
// depend on signedness; the sum and prod rows differ only in their result
// type, which `address` accepts), and cprod with prod_6.
#include <type_traits>

#include "kernels.hpp"

namespace tarnik::moxen {
namespace {

// The kernel behind every entry name.
namespace kernel {
constexpr auto cequal = &equal<Complex128>;
constexpr auto allclose = &close<Float64, Quantifier::all>;
constexpr auto callclose = &close<Complex128, Quantifier::all>;
constexpr auto anyclose = &close<Float64, Quantifier::any>;
constexpr auto canyclose = &close<Complex128, Quantifier::any>;
constexpr auto sign = &map<Sign>;
constexpr auto csign = &map<CSign>;
constexpr auto fabs = &map<Fabs>;
constexpr auto cabs = &map<CAbs>;
constexpr auto width = &moxen::width;
constexpr auto cwidth = &moxen::cwidth;
constexpr auto sqrt = &map<Sqrt>;
constexpr auto csqrt = &map<CSqrt>;
constexpr auto norm = &moxen::norm<Float64>;
constexpr auto cnorm = &moxen::norm<Complex128>;
constexpr auto permute = &moxen::permute;
constexpr auto cprod = &prod<Complex128>;
constexpr auto mean = &moxen::mean;
constexpr auto min = &moxen::min;
constexpr auto max = &moxen::max;
constexpr auto argmin = &moxen::argmin;
constexpr auto argmax = &moxen::argmax;
constexpr auto argminmax = &moxen::argminmax;
constexpr auto sort = &moxen::sort;
constexpr auto argsort = &moxen::argsort;
constexpr auto equal_0 = &equal<Word32>;
constexpr auto equal_1 = &equal<Word32>;
constexpr auto equal_2 = &equal<Word32>;
constexpr auto equal_3 = &equal<Word32>;
constexpr auto equal_4 = &equal<Float32>;
constexpr auto equal_5 = &equal<Float64>;
constexpr auto sum_0 = &sum<Word32>;
constexpr auto sum_1 = &sum<Word32>;
constexpr auto sum_2 = &sum<Word32>;
constexpr auto sum_3 = &sum<Word32>;
constexpr auto sum_4 = &sum<Float32>;
constexpr auto sum_5 = &sum<Float64>;
constexpr auto sum_6 = &sum<Complex128>;
constexpr auto prod_0 = &prod<Word32>;
constexpr auto prod_1 = &prod<Word32>;
constexpr auto prod_2 = &prod<Word32>;
constexpr auto prod_3 = &prod<Word32>;
constexpr auto prod_4 = &prod<Float32>;
constexpr auto prod_5 = &prod<Float64>;
constexpr auto prod_6 = &prod<Complex128>;
}  // namespace kernel

// The address of `function` as the entry of native type `Declared` (the
// function type of tarnik/moxen.h).  The types must agree exactly, except
// that an integer result may differ in signedness alone: the word kernels
// return uint32_t where their int32 entries declare int32_t, the same
// register and the same bits.
template <class Declared, class R, class... A>
void *address(R (*function)(A...) noexcept) noexcept
{
    using Exact = R (*)(A...);
    if constexpr (std::is_integral_v<R> && !std::is_same_v<R, bool>)
        static_assert(std::is_same_v<Declared, std::make_signed_t<R> (*)(A...)> ||
                          std::is_same_v<Declared, std::make_unsigned_t<R> (*)(A...)>,
                      "kernel does not fit its entry's native type");
    else
        static_assert(std::is_same_v<Declared, Exact>, "kernel does not fit its entry's native type");
    return reinterpret_cast<void *>(function);
}

}  // namespace

#define TARNIK_MOXEN_ROW(name, type, signature) {#name, address<type>(kernel::name), signature},
const EntryRow entry_table[] = {MOXEN_ENTRIES(TARNIK_MOXEN_ROW)};
#undef TARNIK_MOXEN_ROW

const std::size_t entry_count = sizeof entry_table / sizeof entry_table[0];
static_assert(sizeof entry_table / sizeof entry_table[0] == MOXEN_ENTRY_COUNT);

}  // namespace tarnik::moxen
