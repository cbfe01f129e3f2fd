"""A short tour of tarnik's native core.

Wraps a Python function and a native one in call-counted wrappers, evaluates
both from Python and from native code (through the bundled consumer module,
which binds the wrappers' native tables as any native module of the package
would), and shows the evaluation counters.
"""

import math

import tarnik._consumer as native
from tarnik.vorl import PyDoubleScalarVorl


def main():
    print("== wrappers (tarnik.vorl)")
    py = PyDoubleScalarVorl(math.cos)
    cy = native.cy_double_scalar("square")  # CyDoubleScalarVorl around a C function
    print(f"from Python:  cos wrapper(0.5) = {py(0.5):.6f}   square wrapper(3) = {cy(3)}")
    value, error = native.double_scalar_slot0(py, 0.5)
    print(f"from C:       cos wrapper(0.5) = {value:.6f}   error: {error}")
    value, error = native.double_scalar_slot0(cy, 4.0)
    print(f"from C:       square wrapper(4) = {value}   error: {error}")
    print(f"n_f_calls:    cos wrapper {py.n_f_calls}, square wrapper {cy.n_f_calls}")

    class Halving(PyDoubleScalarVorl):
        def eval(self, x):  # a Python override: native callers see it too, uncounted
            return x / 2

    halving = Halving(math.cos)
    print(f"override:     from Python {halving(3.0)}, from C {native.double_scalar_slot0(halving, 3.0)[0]}, "
          f"n_f_calls {halving.n_f_calls}")


if __name__ == "__main__":
    main()
