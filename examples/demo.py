"""A short tour of tarnik's native core, through its public modules only.

Wraps a Python function and a native one (the C library's cos, through
ctypes) in call-counted wrappers, evaluates them and shows the evaluation
counters, with a Python override of eval.  Then calls a few of the vector
kernels through tarnik.kernels, with NumPy arrays: read-only and strided
inputs, a 2-D array row by row on several threads, and a sort in place.
"""

import ctypes
import ctypes.util
import math

import numpy as np

import tarnik.kernels as tk
from tarnik.native import from_function
from tarnik.vorl import CyDoubleScalarVorl, PyDoubleScalarVorl


def main():
    print("== wrappers (tarnik.vorl)")
    py = PyDoubleScalarVorl(math.cos)
    libm = ctypes.CDLL(ctypes.util.find_library("m"))
    c_cos = ctypes.CFUNCTYPE(ctypes.c_double, ctypes.c_double)(("cos", libm))
    cy = from_function(CyDoubleScalarVorl, c_cos)  # a native function, called without Python
    print(f"cos wrapper(0.5) = {py(0.5):.6f}   C cos wrapper(0.5) = {cy(0.5):.6f}   "
          f"eval(1.0) = {cy.eval(1.0):.6f}")
    print(f"n_f_calls:    Python cos {py.n_f_calls}, C cos {cy.n_f_calls}")

    class Halving(PyDoubleScalarVorl):
        def eval(self, x):  # a Python override: native callers see it too, uncounted
            return x / 2

    halving = Halving(math.cos)
    print(f"override:     halving(3.0) = {halving(3.0)}, n_f_calls {halving.n_f_calls}")

    print("\n== kernels (tarnik.kernels, with NumPy arrays)")
    x = np.array([3.0, -4.0, 1.0, 0.5])
    print(f"x = {x.tolist()}")
    print(f"sum {tk.sum(x)}   norm {tk.norm(x):.6f}   norm of order 1 {tk.norm(x, 1)}   "
          f"argminmax {tk.argminmax(x)}")
    print(f"argsort {tk.argsort(x).tolist()}   sqrt(|x|) {tk.sqrt(tk.fabs(x)).round(6).tolist()}")
    print(f"allclose(x, x + 1e-9) {tk.allclose(x, x + 1e-9)}   "
          f"equal(x, x reversed twice) {tk.equal(x, x[::-1][::-1])}")
    frozen = np.broadcast_to(x, x.shape)  # read-only: the kernels that only read take it
    print(f"read-only:    max {tk.max(frozen)}   mean {tk.mean(frozen)}")
    rows = np.arange(12.0).reshape(3, 4) ** 2
    print(f"rows:         sums {tk.sum(rows, axis=-1).tolist()}   "
          f"norms {tk.norm(rows, axis=-1, workers=2).round(3).tolist()}")
    reversed_view = x[::-1]
    tk.sort(reversed_view, out=reversed_view)  # in place, in the view's order, without the GIL
    print(f"after sorting x[::-1] in place: x = {x.tolist()}")


if __name__ == "__main__":
    main()
