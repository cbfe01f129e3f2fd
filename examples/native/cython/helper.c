/* Calls the kernels that norms_cython.pyx bound: this file only declares
 * the shared pointers (TARNIK_NO_IMPORT) and never binds them itself. */
#define TARNIK_NO_IMPORT
#include "tarnik/moxen.h"

#include <math.h>

#include "helper.h"

double helper_largest_magnitude(SliceView x)
{
    NormOptions order = {1, INFINITY};
    return moxen_norm(x, &order);
}
