"""tarnik's vector kernels for Python, with NumPy's conventions.

Each function runs one of tarnik.ops.moxen's kernels (the templated ones,
``equal``, ``sum`` and ``prod``, pick theirs by the element type).  Inputs
are NumPy arrays, buffer exporters or anything ``numpy.asarray()`` takes, of
the kernel's element type: nothing is cast, another type is a ``TypeError``.
Read-only inputs are accepted wherever the kernel only reads.  Array results
are NumPy arrays (``out=`` takes an existing one), other results Python
numbers.  A 2-D C-contiguous input with ``axis=-1`` gives one result per row,
computed on up to ``workers`` threads.  docs/kernels.md says where results
differ from NumPy's (sequential sums, NaN placement, exact norms).
"""

from typing import Any, overload

import numpy as np
from numpy.typing import ArrayLike, NDArray

_F64 = NDArray[np.float64]
_C128 = NDArray[np.complex128]
_U32 = NDArray[np.uint32]
_Bool = NDArray[np.bool_]

@overload
def equal(x: ArrayLike, y: ArrayLike, /, *, axis: None = None, out: None = None, workers: int = 1) -> bool:
    """True when x and y have one shape and equal elements (IEEE: NaN unequal, +0 == -0)."""

@overload
def equal(
    x: ArrayLike, y: ArrayLike, /, *, axis: int, out: _Bool | None = None, workers: int = 1
) -> bool | _Bool:
    """True when x and y have one shape and equal elements (IEEE: NaN unequal, +0 == -0)."""

@overload
def cequal(x: ArrayLike, y: ArrayLike, /, *, axis: None = None, out: None = None, workers: int = 1) -> bool:
    """equal() of two complex128 arrays."""

@overload
def cequal(
    x: ArrayLike, y: ArrayLike, /, *, axis: int, out: _Bool | None = None, workers: int = 1
) -> bool | _Bool:
    """equal() of two complex128 arrays."""

@overload
def allclose(x: ArrayLike, y: ArrayLike, /, *, rtol: float = 1e-05, atol: float = 1e-08, axis: None = None, out: None = None, workers: int = 1) -> bool:
    """True when x and y have one shape and every pair is close."""

@overload
def allclose(
    x: ArrayLike, y: ArrayLike, /, *, rtol: float = 1e-05, atol: float = 1e-08, axis: int, out: _Bool | None = None, workers: int = 1
) -> bool | _Bool:
    """True when x and y have one shape and every pair is close."""

@overload
def callclose(x: ArrayLike, y: ArrayLike, /, *, rtol: float = 1e-05, atol: float = 1e-08, axis: None = None, out: None = None, workers: int = 1) -> bool:
    """allclose() of two complex128 arrays."""

@overload
def callclose(
    x: ArrayLike, y: ArrayLike, /, *, rtol: float = 1e-05, atol: float = 1e-08, axis: int, out: _Bool | None = None, workers: int = 1
) -> bool | _Bool:
    """allclose() of two complex128 arrays."""

@overload
def anyclose(x: ArrayLike, y: ArrayLike, /, *, rtol: float = 1e-05, atol: float = 1e-08, axis: None = None, out: None = None, workers: int = 1) -> bool:
    """True when x and y have one shape and some pair is close."""

@overload
def anyclose(
    x: ArrayLike, y: ArrayLike, /, *, rtol: float = 1e-05, atol: float = 1e-08, axis: int, out: _Bool | None = None, workers: int = 1
) -> bool | _Bool:
    """True when x and y have one shape and some pair is close."""

@overload
def canyclose(x: ArrayLike, y: ArrayLike, /, *, rtol: float = 1e-05, atol: float = 1e-08, axis: None = None, out: None = None, workers: int = 1) -> bool:
    """anyclose() of two complex128 arrays."""

@overload
def canyclose(
    x: ArrayLike, y: ArrayLike, /, *, rtol: float = 1e-05, atol: float = 1e-08, axis: int, out: _Bool | None = None, workers: int = 1
) -> bool | _Bool:
    """anyclose() of two complex128 arrays."""

def sign(x: ArrayLike, /, *, out: NDArray[np.int32] | None = None) -> NDArray[np.int32]:
    """Signs of float64 elements as int32 (0 for +-0 and NaN)."""

def csign(x: ArrayLike, /, *, out: _C128 | None = None) -> _C128:
    """1 / conj(x) of complex128 elements."""

def fabs(x: ArrayLike, /, *, out: _F64 | None = None) -> _F64:
    """Absolute values of float64 elements."""

def cabs(x: ArrayLike, /, *, out: _F64 | None = None) -> _F64:
    """Moduli of complex128 elements (the platform's hypot())."""

def sqrt(x: ArrayLike, /, *, out: _F64 | None = None) -> _F64:
    """IEEE square roots of float64 elements."""

def csqrt(x: ArrayLike, /, *, out: _C128 | None = None) -> _C128:
    """Principal square roots of complex128 elements."""

@overload
def width(x: ArrayLike, /, *, axis: None = None, out: None = None, workers: int = 1) -> float:
    """max(x) - min(x) of float64 elements."""

@overload
def width(x: ArrayLike, /, *, axis: int, out: _F64 | None = None, workers: int = 1) -> float | _F64:
    """max(x) - min(x) of float64 elements."""

@overload
def cwidth(x: ArrayLike, /, *, axis: None = None, out: None = None, workers: int = 1) -> float:
    """The largest minus the smallest modulus of complex128 elements."""

@overload
def cwidth(x: ArrayLike, /, *, axis: int, out: _F64 | None = None, workers: int = 1) -> float | _F64:
    """The largest minus the smallest modulus of complex128 elements."""

@overload
def norm(x: ArrayLike, /, order: float = 2.0, *, axis: None = None, out: None = None, workers: int = 1) -> float:
    """The norm of order `order` of float64 or complex128 elements."""

@overload
def norm(x: ArrayLike, /, order: float = 2.0, *, axis: int, out: _F64 | None = None, workers: int = 1) -> float | _F64:
    """The norm of order `order` of float64 or complex128 elements."""

@overload
def cnorm(x: ArrayLike, /, order: float = 2.0, *, axis: None = None, out: None = None, workers: int = 1) -> float:
    """norm() of complex128 elements."""

@overload
def cnorm(x: ArrayLike, /, order: float = 2.0, *, axis: int, out: _F64 | None = None, workers: int = 1) -> float | _F64:
    """norm() of complex128 elements."""

@overload
def mean(x: ArrayLike, /, *, axis: None = None, out: None = None, workers: int = 1) -> float:
    """The sequential sum of float64 elements divided by their number."""

@overload
def mean(x: ArrayLike, /, *, axis: int, out: _F64 | None = None, workers: int = 1) -> float | _F64:
    """The sequential sum of float64 elements divided by their number."""

@overload
def sum(x: ArrayLike, /, *, axis: None = None, out: None = None, workers: int = 1) -> int | float | complex:
    """The sum in index order, in the element type."""

@overload
def sum(x: ArrayLike, /, *, axis: int, out: NDArray[Any] | None = None, workers: int = 1) -> int | float | complex | NDArray[Any]:
    """The sum in index order, in the element type."""

@overload
def prod(x: ArrayLike, /, *, axis: None = None, out: None = None, workers: int = 1) -> int | float | complex:
    """The product in index order, in the element type."""

@overload
def prod(x: ArrayLike, /, *, axis: int, out: NDArray[Any] | None = None, workers: int = 1) -> int | float | complex | NDArray[Any]:
    """The product in index order, in the element type."""

@overload
def cprod(x: ArrayLike, /, *, axis: None = None, out: None = None, workers: int = 1) -> complex:
    """prod() of complex128 elements."""

@overload
def cprod(x: ArrayLike, /, *, axis: int, out: _C128 | None = None, workers: int = 1) -> complex | _C128:
    """prod() of complex128 elements."""

@overload
def min(x: ArrayLike, /, *, axis: None = None, out: None = None, workers: int = 1) -> float:
    """The smallest float64 element (a NaN only at position 0)."""

@overload
def min(x: ArrayLike, /, *, axis: int, out: _F64 | None = None, workers: int = 1) -> float | _F64:
    """The smallest float64 element (a NaN only at position 0)."""

@overload
def max(x: ArrayLike, /, *, axis: None = None, out: None = None, workers: int = 1) -> float:
    """The largest float64 element (a NaN only at position 0)."""

@overload
def max(x: ArrayLike, /, *, axis: int, out: _F64 | None = None, workers: int = 1) -> float | _F64:
    """The largest float64 element (a NaN only at position 0)."""

@overload
def argmin(x: ArrayLike, /, *, axis: None = None, out: None = None, workers: int = 1) -> int:
    """The position of min(x)."""

@overload
def argmin(x: ArrayLike, /, *, axis: int, out: _U32 | None = None, workers: int = 1) -> int | _U32:
    """The position of min(x)."""

@overload
def argmax(x: ArrayLike, /, *, axis: None = None, out: None = None, workers: int = 1) -> int:
    """The position of max(x)."""

@overload
def argmax(x: ArrayLike, /, *, axis: int, out: _U32 | None = None, workers: int = 1) -> int | _U32:
    """The position of max(x)."""

@overload
def argminmax(x: ArrayLike, /, *, axis: None = None, out: None = None, workers: int = 1) -> tuple[int, int]:
    """(argmin(x), argmax(x)) in one pass."""

@overload
def argminmax(x: ArrayLike, /, *, axis: int, out: _U32 | None = None, workers: int = 1) -> tuple[int, int] | _U32:
    """(argmin(x), argmax(x)) in one pass."""

def sort(x: ArrayLike, /, *, axis: int | None = -1, out: _F64 | None = None, workers: int = 1) -> _F64:
    """A sorted copy of float64 elements, ascending, NaNs last (out=x: in place)."""

def argsort(
    x: ArrayLike, /, *, reverse: bool = False, axis: int | None = -1, out: _U32 | None = None, workers: int = 1
) -> _U32:
    """uint32 positions that sort float64 elements; NaNs' positions last."""

def permute(x: ArrayLike, positions: ArrayLike, /, *, out: _F64 | None = None) -> _F64:
    """x[positions[i]] for i < len(x) (float64 x, uint32 positions)."""
