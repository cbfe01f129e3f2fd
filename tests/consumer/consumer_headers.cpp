// The public headers compiled as C++ (the other consumer files compile them
// as C11), warnings on, with the one-call kernel binding used once.
#include "tarnik/abi.h"
#include "tarnik/binding.h"
#include "tarnik/moxen.h"
#include "tarnik/quillet.h"
#include "tarnik/slice_view.h"
#include "tarnik/views.h"
#include "tarnik/vorl.h"

extern "C" int consumer_headers_import_moxen(void)
{
    return import_moxen();
}
