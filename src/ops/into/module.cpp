// tarnik.ops.into: the kernels of tarnik/into.h, which write into views the
// caller supplies, published in `__native_api__`.
//
// The kernels are compiled into tarnik.ops.moxen's library beside the loops
// they share with moxen's allocating kernels (rows.hpp).  Exec imports
// tarnik.ops.moxen, finds the rows it exports in its loaded library, checks
// them against this module's own list (tarnik/into.h) and publishes them
// with the signature texts of that list.  moxen's module object is held for
// the life of the process, so its library, and with it every address
// published here, stays loaded.
#include <dlfcn.h>

#include <cstring>

#include "interop.hpp"
#define TARNIK_INTO_PROVIDER
#define TARNIK_VIEWS_PROVIDER
#include "tarnik/into.h"
#include "rows.hpp"

namespace tarnik::into {
namespace {

ModuleRecord record{"into", "tarnik.ops.into", "init tarnik.ops.into"};

struct Entry {
    const char *name;
    const char *signature;
};
#define TARNIK_INTO_ENTRY(name, type, signature) {#name, signature},
constexpr Entry entries[] = {INTO_ENTRIES(TARNIK_INTO_ENTRY)};
#undef TARNIK_INTO_ENTRY

// The rows of the moxen library that `moxen` was loaded from.
const Rows *moxen_rows(PyObject *moxen) noexcept
{
    Ref file = Ref::steal(PyModule_GetFilenameObject(moxen));
    Ref path = file ? Ref::steal(PyUnicode_EncodeFSDefault(file.get())) : Ref();
    if (!path)
        return nullptr;
    // Already loaded by the import: RTLD_NOLOAD only finds it.
    void *library = dlopen(PyBytes_AS_STRING(path.get()), RTLD_LAZY | RTLD_NOLOAD);
    const void *rows = library != nullptr ? dlsym(library, TARNIK_INTO_ROWS_SYMBOL) : nullptr;
    if (library != nullptr)
        dlclose(library);
    if (rows == nullptr) {
        PyErr_Format(PyExc_ImportError, "tarnik.ops.into: the kernels of %R are missing", file.get());
        return nullptr;
    }
    return static_cast<const Rows *>(rows);
}

int publish_rows(PyObject *module) noexcept
{
    Ref moxen = Ref::steal(PyImport_ImportModule("tarnik.ops.moxen"));
    if (!moxen)
        return -1;
    const Rows *found = moxen_rows(moxen.get());
    if (found == nullptr)
        return -1;
    constexpr std::size_t count = sizeof entries / sizeof entries[0];
    bool same = found->abi_version == TARNIK_ABI_VERSION && found->count == count;
    for (std::size_t i = 0; same && i < count; ++i)
        same = std::strcmp(found->rows[i].name, entries[i].name) == 0 &&
               std::strcmp(found->rows[i].signature, entries[i].signature) == 0;
    if (!same) {
        PyErr_SetString(PyExc_ImportError,
                        "tarnik.ops.into: tarnik.ops.moxen comes from another build of tarnik");
        return -1;
    }
    for (std::size_t i = 0; i < count; ++i)
        if (publish_entry(module, entries[i].name, found->rows[i].function, entries[i].signature) < 0)
            return -1;
    return 0;
}

int exec_steps(PyObject *module) noexcept
{
    return module_exec_adopt(record, module) < 0 || publish_rows(module) < 0 ? -1 : 0;
}

using Definition = ModuleDefinition<record, &exec_steps>;

}  // namespace
}  // namespace tarnik::into

PyMODINIT_FUNC PyInit_into(void)
{
    return PyModuleDef_Init(&tarnik::into::Definition::definition);
}
