"""Check the built threaded example: python check.py (with quadrature_c importable)."""
import math

import quadrature_c

import tarnik.native
import tarnik.vorl

# The integral of cos over [0, pi/2] is 1.
cosine = tarnik.native.from_function(tarnik.vorl.CyDoubleScalarVorl, quadrature_c.cosine_capsule())
for threads in (1, 4):
    assert math.isclose(quadrature_c.integrate(cosine, 0.0, math.pi / 2, 1000, threads), 1.0, rel_tol=1e-14)
assert cosine.n_f_calls == 2 * 15 * 1000  # every evaluation counted, on every thread

python_cosine = tarnik.vorl.PyDoubleScalarVorl(math.cos)
assert math.isclose(quadrature_c.integrate(python_cosine, 0.0, math.pi / 2, 50, 4), 1.0, rel_tol=1e-14)
assert python_cosine.n_f_calls == 15 * 50


class Doubled(tarnik.vorl.PyDoubleScalarVorl):
    def eval(self, x):  # overrides are honoured on the threads too
        return 2 * math.cos(x)


assert math.isclose(quadrature_c.integrate(Doubled(math.cos), 0.0, math.pi / 2, 50, 4), 2.0, rel_tol=1e-14)


def fails(x):
    raise ZeroDivisionError("no value at %r" % x)


try:
    quadrature_c.integrate(tarnik.vorl.PyDoubleScalarVorl(fails), 0.0, 1.0, 10, 4)
except ZeroDivisionError as error:
    assert str(error).startswith("no value at")
else:
    raise AssertionError("the failure was lost")
print("quadrature_c: ok")
