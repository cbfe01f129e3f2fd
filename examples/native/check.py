"""Check one built example module: python check.py norms_c (or norms_cpp, norms_cython)."""
import importlib
import math
import sys

import numpy as np

import tarnik.native
import tarnik.vorl


def check(name):
    module = importlib.import_module(name)
    x = np.array([3.0, -4.0, 12.0])
    assert module.norm(x) == math.sqrt(9.0 + 16.0 + 144.0)
    assert module.norm(x[::-1][:2]) == math.hypot(12.0, -4.0)

    absolute = module.absolute(x)
    assert list(absolute) == [3.0, 4.0, 12.0] and np.asarray(absolute).dtype == np.float64

    if hasattr(module, "absolute_into"):  # the C example
        out = np.full(3, np.nan)
        module.absolute_into(x[::-1], out)
        assert list(out) == [12.0, 4.0, 3.0]
        module.absolute_into(out, out)  # in place: out is that very view
        try:
            module.absolute_into(x, out[:2])
        except ValueError as error:
            assert str(error) == "the length of out is not the input's"
        else:
            raise AssertionError("a short out was accepted")

    wrapper = tarnik.vorl.PyDoubleScalarVorl(math.cos)
    assert module.evaluate(wrapper, 0.5) == math.cos(0.5) and wrapper.n_f_calls == 1

    class Halving(tarnik.vorl.PyDoubleScalarVorl):
        def eval(self, x):
            return x / 2

    assert module.evaluate(Halving(math.cos), 3.0) == 1.5  # overrides are honoured

    square = tarnik.native.from_function(tarnik.vorl.CyDoubleScalarVorl, module.square_capsule())
    assert square(3.0) == 9.0 and module.evaluate(square, 4.0) == 16.0 and square.n_f_calls == 2
    if name in ("norms_c", "norms_cython"):  # a Cy wrapper made natively, through from_f
        cube = module.make_cube()
        assert type(cube) is tarnik.vorl.CyDoubleScalarVorl and cube(2.0) == 8.0 and cube.n_f_calls == 1
    if name == "norms_cython":  # its C file calls the kernels the .pyx bound
        assert module.largest_magnitude(x) == 12.0
    try:
        module.norm(np.zeros((2, 2)))
    except ValueError as error:
        assert "wrong number of dimensions" in str(error)
    else:
        raise AssertionError("a 2-D array was accepted")
    print(f"{name}: ok")


if __name__ == "__main__":
    check(sys.argv[1])
