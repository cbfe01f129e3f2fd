"""A short tour of tarnik's native core.

Wraps a Python function and a native one in call-counted wrappers, evaluates
both from Python and from native code (through the tests' consumer module,
which binds the wrappers' native tables as any native module of the package
would; it is built here on first use, with the compiler that built tarnik),
and shows the evaluation counters.  Then calls a few of the vector kernels
of tarnik.ops.moxen the same way, through their native entries.
"""

import math
import pathlib
import sys

import numpy as np

from tarnik.vorl import PyDoubleScalarVorl

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
import testmodules  # noqa: E402

native = testmodules.consumer()


def main():
    print("== wrappers (tarnik.vorl)")
    py = PyDoubleScalarVorl(math.cos)
    cy = native.family_cy("DoubleScalar", "normal")  # CyDoubleScalarVorl around a C function
    print(f"from Python:  cos wrapper(0.5) = {py(0.5):.6f}   square wrapper(3) = {cy(3)}")
    value, error = native.family_slot0(py, 0.5)
    print(f"from C:       cos wrapper(0.5) = {value:.6f}   error: {error}")
    value, error = native.family_slot0(cy, 4.0)
    print(f"from C:       square wrapper(4) = {value}   error: {error}")
    print(f"n_f_calls:    cos wrapper {py.n_f_calls}, square wrapper {cy.n_f_calls}")

    class Halving(PyDoubleScalarVorl):
        def eval(self, x):  # a Python override: native callers see it too, uncounted
            return x / 2

    halving = Halving(math.cos)
    print(f"override:     from Python {halving(3.0)}, from C {native.family_slot0(halving, 3.0)[0]}, "
          f"n_f_calls {halving.n_f_calls}")

    print("\n== kernels (tarnik.ops.moxen, called from C through __native_api__)")
    x = np.array([3.0, -4.0, 1.0, 0.5])
    print(f"x = {x.tolist()}")
    print(f"sum_5 {native.moxen_call('sum_5', x)}   norm {native.moxen_call('norm', x):.6f}   "
          f"norm of order 1 {native.moxen_call('norm', x, options=(1, 1.0))}")
    print(f"argminmax {native.moxen_call('argminmax', x)}   "
          f"argsort {np.frombuffer(native.moxen_call('argsort', x), np.uint32).tolist()}")
    print(f"sqrt(|x|) {list(native.moxen_call('sqrt', np.abs(x), result='object'))}")
    print(f"allclose(x, x + 1e-9) {native.moxen_call('allclose', x, x + 1e-9)}   "
          f"equal_5(x, reversed twice) {native.moxen_call('equal_5', x, x[::-1][::-1])}")
    reversed_view = x[::-1]
    native.moxen_call("sort", reversed_view, nogil=True)  # in place, in the view's order, without the GIL
    print(f"after sorting x[::-1] in place: x = {x.tolist()}")


if __name__ == "__main__":
    main()
