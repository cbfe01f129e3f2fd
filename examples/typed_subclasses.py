"""Python subclasses of every wrapper family, with typed overrides of eval.

An override of ``eval`` in a subclass answers every evaluation of the wrapper,
from Python and from native code, and is not counted in ``n_f_calls``; it
may call ``super().eval(...)`` to evaluate (and count) the wrapped function.
It receives what native code hands it: floats, complex numbers, view
objects over float64 or complex128 memory (read them with numpy.asarray),
and NumPy arrays.

``mypy --strict`` and ``basedpyright`` in strict mode accept this file, and
the test suite runs it:

    python examples/typed_subclasses.py
"""

from __future__ import annotations

import cmath
import math
from typing import Any, assert_type

import numpy as np
import numpy.typing as npt

import tarnik.ops.moxen as moxen
from tarnik.vorl import (
    CyDoubleScalarVorl,
    CyNdArrayVorl,
    PyComplexBiScalarVorl,
    PyComplexScalarVorl,
    PyComplexVectorVorl,
    PyDoubleBiScalarVorl,
    PyDoubleScalarVorl,
    PyDoubleVectorVorl,
    PyNdArrayVorl,
)


class Halved(PyDoubleScalarVorl):
    def eval(self, x: float) -> float:
        return super().eval(x) / 2


class SumAndDifference(PyDoubleBiScalarVorl):
    def eval(self, a: float, b: float) -> tuple[float, float]:
        return a + b, a - b


class Conjugated(PyComplexScalarVorl):
    def eval(self, x: complex) -> complex:
        return super().eval(x).conjugate()


class Swapped(PyComplexBiScalarVorl):
    def eval(self, a: complex, b: complex) -> tuple[complex, complex]:
        first, second = super().eval(a, b)
        return second, first


class Doubled(PyDoubleVectorVorl):
    # x is a view object (or None), not an array: numpy.asarray reads it.
    def eval(self, x: npt.ArrayLike | None) -> npt.NDArray[np.float64] | None:
        if x is None:
            return None
        return np.asarray(x, dtype=np.float64) * 2.0


class Rotated(PyComplexVectorVorl):
    def eval(self, x: npt.ArrayLike | None) -> npt.NDArray[np.complex128] | None:
        if x is None:
            return None
        return np.asarray(x, dtype=np.complex128) * 1j


class Clipped(PyNdArrayVorl):
    def eval(self, x: npt.NDArray[np.float64] | None) -> npt.NDArray[np.float64]:
        return np.clip(super().eval(x), 0.0, 1.0)


# Overrides in subclasses of the Cy classes are typed the same way.  (Their
# objects come from native code: the class's from_f.)
class CyShifted(CyDoubleScalarVorl):
    def eval(self, x: float) -> float:
        return super().eval(x) + 1.0


class CyChecked(CyNdArrayVorl):
    def eval(self, x: npt.NDArray[Any] | None) -> Any:
        if x is not None and x.ndim != 1:
            raise ValueError("expected a vector")
        return super().eval(x)


def negated(x: npt.NDArray[Any] | None) -> npt.NDArray[Any] | None:
    return None if x is None else -x


def main() -> None:
    halved = Halved(math.sqrt)
    assert assert_type(halved(16.0), float) == 2.0
    assert halved.eval(16) == 2.0 and halved.n_f_calls == 2  # super().eval counts

    pair = SumAndDifference(lambda a, b: (a, b))
    assert assert_type(pair(3, b=1), tuple[float, float]) == (4.0, 2.0)
    assert pair.n_f_calls == 0  # the override never called super().eval

    conjugated = Conjugated(cmath.exp)
    assert cmath.isclose(assert_type(conjugated(1j * math.pi / 2), complex), -1j, abs_tol=1e-15)

    swapped = Swapped(lambda a, b: (a * b, a + b))
    assert assert_type(swapped(1j, 1j), tuple[complex, complex]) == (2j, -1 + 0j)

    x = np.array([1.0, 2.0, 3.0])
    doubled = Doubled(lambda v: v)
    view = doubled(x)
    assert view is not None and np.array_equal(np.asarray(view), [2.0, 4.0, 6.0])
    assert doubled(None) is None and doubled.n_f_calls == 0

    rotated = Rotated(lambda v: v)
    turned = rotated(np.array([1.0 + 0j, 1j]))
    assert turned is not None and list(np.asarray(turned)) == [1j, -1 + 0j]

    clipped = Clipped(negated)
    result = assert_type(clipped(np.array([-2.0, 0.5, 3.0])), npt.NDArray[np.float64])
    assert result.dtype == np.float64 and result.tolist() == [1.0, 0.0, 0.0]
    assert clipped.n_f_calls == 1

    # The kernels are for native code; Python sees their capsules.
    assert len(moxen.__native_api__) == 45

    print("typed subclasses: all evaluations as expected")


if __name__ == "__main__":
    main()
