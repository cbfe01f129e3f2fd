/* A C file of the Cython module norms_cython: it calls kernels that the
 * .pyx bound once (TARNIK_SHARED_BINDINGS, defined for every file). */
#ifndef NORMS_CYTHON_HELPER_H
#define NORMS_CYTHON_HELPER_H

#include "tarnik/slice_view.h"

/* The largest |x[i]|: the norm of order infinity. */
double helper_largest_magnitude(SliceView x);

#endif
