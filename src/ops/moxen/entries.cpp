// The entry table of tarnik.ops.moxen: one row per published entry, in
// publication order.  Exec publishes the rows as they stand (Python sees
// them as __native_api__), so adding a kernel is adding a row.
//
// Rows that name the same instantiation share one native address: the four
// 32-bit positions of equal, sum and prod (word arithmetic does not depend
// on signedness; the sum and prod rows differ only in their result type,
// and the int32 rows are checked against the uint32 type, which has the same
// calling convention), and cprod with prod_6.
#include "kernels.hpp"

namespace tarnik::moxen {
namespace {

// The explicit type is the entry's native type from tarnik/moxen.h, so a
// kernel whose signature drifted from the header does not compile.
template <class Fn>
void *address(Fn function) noexcept
{
    return reinterpret_cast<void *>(function);
}

}  // namespace

const EntryRow entry_table[] = {
    {"cequal", address<MoxenEqualFn>(equal<Complex128>), MOXEN_SIG_EQUAL},
    {"allclose", address<MoxenCloseFn>(close<Float64, Quantifier::all>), MOXEN_SIG_CLOSE},
    {"callclose", address<MoxenCloseFn>(close<Complex128, Quantifier::all>), MOXEN_SIG_CLOSE},
    {"anyclose", address<MoxenCloseFn>(close<Float64, Quantifier::any>), MOXEN_SIG_CLOSE},
    {"canyclose", address<MoxenCloseFn>(close<Complex128, Quantifier::any>), MOXEN_SIG_CLOSE},
    {"sign", address<MoxenMapFn>(map<Sign>), MOXEN_SIG_MAP},
    {"csign", address<MoxenMapFn>(map<CSign>), MOXEN_SIG_MAP},
    {"fabs", address<MoxenMapFn>(map<Fabs>), MOXEN_SIG_MAP},
    {"cabs", address<MoxenMapFn>(map<CAbs>), MOXEN_SIG_MAP},
    {"width", address<MoxenReduceFn>(width), MOXEN_SIG_REDUCE},
    {"cwidth", address<MoxenReduceFn>(cwidth), MOXEN_SIG_REDUCE},
    {"sqrt", address<MoxenMapFn>(map<Sqrt>), MOXEN_SIG_MAP},
    {"csqrt", address<MoxenMapFn>(map<CSqrt>), MOXEN_SIG_MAP},
    {"norm", address<MoxenNormFn>(norm<Float64>), MOXEN_SIG_NORM},
    {"cnorm", address<MoxenNormFn>(norm<Complex128>), MOXEN_SIG_NORM},
    {"permute", address<MoxenPermuteFn>(permute), MOXEN_SIG_PERMUTE},
    {"cprod", address<MoxenComplexReduceFn>(prod<Complex128>), MOXEN_SIG_COMPLEX_REDUCE},
    {"mean", address<MoxenReduceFn>(mean), MOXEN_SIG_REDUCE},
    {"min", address<MoxenReduceFn>(min), MOXEN_SIG_REDUCE},
    {"max", address<MoxenReduceFn>(max), MOXEN_SIG_REDUCE},
    {"argmin", address<MoxenIndexFn>(argmin), MOXEN_SIG_INDEX},
    {"argmax", address<MoxenIndexFn>(argmax), MOXEN_SIG_INDEX},
    {"argminmax", address<MoxenIndexPairFn>(argminmax), MOXEN_SIG_INDEX_PAIR},
    {"sort", address<MoxenSortFn>(sort), MOXEN_SIG_SORT},
    {"argsort", address<MoxenArgsortFn>(argsort), MOXEN_SIG_ARGSORT},
    {"equal_0", address<MoxenEqualFn>(equal<Word32>), MOXEN_SIG_EQUAL},
    {"equal_1", address<MoxenEqualFn>(equal<Word32>), MOXEN_SIG_EQUAL},
    {"equal_2", address<MoxenEqualFn>(equal<Word32>), MOXEN_SIG_EQUAL},
    {"equal_3", address<MoxenEqualFn>(equal<Word32>), MOXEN_SIG_EQUAL},
    {"equal_4", address<MoxenEqualFn>(equal<Float32>), MOXEN_SIG_EQUAL},
    {"equal_5", address<MoxenEqualFn>(equal<Float64>), MOXEN_SIG_EQUAL},
    {"sum_0", address<MoxenUIntReduceFn>(sum<Word32>), MOXEN_SIG_INT_REDUCE},
    {"sum_1", address<MoxenUIntReduceFn>(sum<Word32>), MOXEN_SIG_UINT_REDUCE},
    {"sum_2", address<MoxenUIntReduceFn>(sum<Word32>), MOXEN_SIG_LONG_REDUCE},
    {"sum_3", address<MoxenUIntReduceFn>(sum<Word32>), MOXEN_SIG_ULONG_REDUCE},
    {"sum_4", address<MoxenFloatReduceFn>(sum<Float32>), MOXEN_SIG_FLOAT_REDUCE},
    {"sum_5", address<MoxenReduceFn>(sum<Float64>), MOXEN_SIG_REDUCE},
    {"sum_6", address<MoxenComplexReduceFn>(sum<Complex128>), MOXEN_SIG_COMPLEX_REDUCE},
    {"prod_0", address<MoxenUIntReduceFn>(prod<Word32>), MOXEN_SIG_INT_REDUCE},
    {"prod_1", address<MoxenUIntReduceFn>(prod<Word32>), MOXEN_SIG_UINT_REDUCE},
    {"prod_2", address<MoxenUIntReduceFn>(prod<Word32>), MOXEN_SIG_LONG_REDUCE},
    {"prod_3", address<MoxenUIntReduceFn>(prod<Word32>), MOXEN_SIG_ULONG_REDUCE},
    {"prod_4", address<MoxenFloatReduceFn>(prod<Float32>), MOXEN_SIG_FLOAT_REDUCE},
    {"prod_5", address<MoxenReduceFn>(prod<Float64>), MOXEN_SIG_REDUCE},
    {"prod_6", address<MoxenComplexReduceFn>(prod<Complex128>), MOXEN_SIG_COMPLEX_REDUCE},
};

const std::size_t entry_count = sizeof entry_table / sizeof entry_table[0];
static_assert(sizeof entry_table / sizeof entry_table[0] == MOXEN_ENTRY_COUNT);

}  // namespace tarnik::moxen
