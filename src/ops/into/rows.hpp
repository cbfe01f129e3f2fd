// The rows of tarnik.ops.into, as tarnik.ops.moxen hands them over.
//
// The into-kernels run the kernel families' own loops, so they live in
// tarnik.ops.moxen's library, next to those loops, and share its choice of
// vector code (made once, at moxen's import).  moxen's attributes are fixed,
// so it publishes nothing for them: it exports one symbol, the rows below,
// and tarnik.ops.into finds it in moxen's loaded library (module.cpp) and
// publishes the rows as its own entries.  Both modules are built from the
// same sources, so `abi_version` and `count` only guard against a moxen
// from another build.
#pragma once

#include <cstdint>

namespace tarnik::into {

struct Row {
    const char *name;
    void *function;
    const char *signature;  // static text
};

struct Rows {
    uint32_t abi_version;  // TARNIK_ABI_VERSION
    uint32_t count;        // INTO_ENTRY_COUNT
    const Row *rows;       // in publication order
};

}  // namespace tarnik::into

// The exported symbol (C linkage, default visibility) in moxen's library.
#define TARNIK_INTO_ROWS_SYMBOL "tarnik_moxen_into_rows"
