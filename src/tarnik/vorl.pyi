"""Call-counted function wrappers.

A wrapper holds a function, either a native function pointer or a Python
callable, and counts every evaluation of it in ``n_f_calls``.  There are
seven families, one per argument and result shape:

=====================  ===========================  ============================
family                 argument                     result
=====================  ===========================  ============================
``DoubleScalar``       ``x``: float                 float
``DoubleBiScalar``     ``a``, ``b``: float          tuple of two floats
``ComplexScalar``      ``x``: complex               complex
``ComplexBiScalar``    ``a``, ``b``: complex        tuple of two complex numbers
``DoubleVector``       ``x``: 1-D float64 buffer    view object over float64
``ComplexVector``      ``x``: 1-D complex128 buffer view object over complex128
``NdArray``            ``x``: numpy.ndarray         numpy.ndarray
=====================  ===========================  ============================

Each family has three classes, for example for ``DoubleScalar``:

- ``DoubleScalarVorl``, the abstract base: calling it raises
  NotImplementedError, also in a Python subclass that defines ``eval``;
- ``CyDoubleScalarVorl``, around a native function: only native code makes
  these, with the class's ``from_f`` (slot 1 of the table under
  ``__native_ops__``); calling the class raises TypeError "This class cannot be
  instantiated directly.";
- ``PyDoubleScalarVorl(f)``, around any Python callable ``f``.

Calling a wrapper (``w(x)``) evaluates it; native code of the package
evaluates the same wrapper through the class's native table.  A Python
subclass of a Cy or Py class may override ``eval``: calling the wrapper and
native callers then get the override's result, which is not counted; the
override may call ``super().eval(...)`` to evaluate, and count, the wrapped
function.  No wrapper can be pickled or copied.
"""

from collections.abc import Callable
from typing import Any, ClassVar, NoReturn, SupportsComplex, SupportsFloat, SupportsIndex, SupportsInt

import numpy as _numpy
from numpy.typing import NDArray
from typing_extensions import Buffer, CapsuleType, TypeAlias, disjoint_base

from tarnik.native import View as _View

np = _numpy

__all__ = [
    "DoubleScalarVorl",
    "CyDoubleScalarVorl",
    "PyDoubleScalarVorl",
    "DoubleBiScalarVorl",
    "CyDoubleBiScalarVorl",
    "PyDoubleBiScalarVorl",
    "ComplexScalarVorl",
    "CyComplexScalarVorl",
    "PyComplexScalarVorl",
    "ComplexBiScalarVorl",
    "CyComplexBiScalarVorl",
    "PyComplexBiScalarVorl",
    "DoubleVectorVorl",
    "CyDoubleVectorVorl",
    "PyDoubleVectorVorl",
    "ComplexVectorVorl",
    "CyComplexVectorVorl",
    "PyComplexVectorVorl",
    "NdArrayVorl",
    "CyNdArrayVorl",
    "PyNdArrayVorl",
]
__test__: dict[str, Any]

# What __call__ accepts: anything that converts to a double (float, int,
# __float__ or __index__) or to a complex number (also __complex__).  `eval`
# is typed narrower, with what native code hands an override: plain floats,
# complex numbers, view objects and arrays.
_Real: TypeAlias = SupportsFloat | SupportsIndex
_Complex: TypeAlias = SupportsComplex | SupportsFloat | SupportsIndex
_Array: TypeAlias = NDArray[Any] | None
# A writable one-dimensional buffer of float64 / complex128, or None.  NumPy's
# stubs give ndarray __buffer__ from Python 3.12 on only, hence the NDArray.
_DoubleVector: TypeAlias = Buffer | NDArray[_numpy.float64] | None
_ComplexVector: TypeAlias = Buffer | NDArray[_numpy.complex128] | None

@disjoint_base
class TrackedVorl:
    """The counting base of every wrapper: holds ``n_f_calls``."""

    @property
    def n_f_calls(self) -> int:
        """Number of evaluations of the wrapped function so far, modulo 2**32.

        Every evaluation adds 1 before the function runs, so failed ones count;
        one answered by an override of ``eval`` in a Python subclass does not.
        Assign an int from 0 to 4294967295 (or an object with ``__int__``) to
        reset it; deleting it raises NotImplementedError.
        """
    @n_f_calls.setter
    def n_f_calls(self, value: SupportsInt | SupportsIndex) -> None: ...
    def __reduce__(self) -> NoReturn:
        """Refuse pickling: raises TypeError "no default __reduce__ due to non-trivial __cinit__"."""
    def __setstate__(self, state: object, /) -> NoReturn:
        """Refuse unpickling: raises TypeError, as ``__reduce__`` does."""

# ---- double -> double --------------------------------------------------------

@disjoint_base
class DoubleScalarVorl(TrackedVorl):
    """Abstract base of the wrappers of a function double -> double.

    Calling an object of this class itself raises NotImplementedError; a
    Python subclass cannot supply the evaluation by defining ``eval`` (subclass
    ``PyDoubleScalarVorl`` for that).
    """

    __native_ops__: ClassVar[CapsuleType]
    """Capsule (no name) holding the address of the class's native operation table."""
    def __call__(self, x: _Real) -> float:
        """Evaluate at ``x`` (positional or by keyword, read as a float); return a float."""

@disjoint_base
class CyDoubleScalarVorl(DoubleScalarVorl):
    """Wrapper around a native function ``double f(double)``, made by native code with ``from_f``."""

    def __init__(self, *args: object, **kwargs: object) -> None:
        """Always raises TypeError "This class cannot be instantiated directly.", whatever the arguments."""
    def eval(self, x: float, /) -> float:
        """Evaluate the wrapped native function at ``x``; counted, never dispatched to an override."""

@disjoint_base
class PyDoubleScalarVorl(DoubleScalarVorl):
    """Wrapper around a Python callable ``f(x: float) -> float``."""

    def __init__(self, f: Callable[[float], _Real]) -> None:
        """Wrap ``f`` (stored unchecked; calling the wrapper calls it).  Calling ``__init__`` again replaces ``f``."""
    def eval(self, x: float, /) -> float:
        """Return ``float(f(x))``; counted, never dispatched to an override."""

# ---- (double, double) -> (double, double) --------------------------------------

@disjoint_base
class DoubleBiScalarVorl(TrackedVorl):
    """Abstract base of the wrappers of a function (double, double) -> (double, double).

    Calling an object of this class itself raises NotImplementedError.
    """

    __native_ops__: ClassVar[CapsuleType]
    """Capsule (no name) holding the address of the class's native operation table."""
    def __call__(self, a: _Real, b: _Real) -> tuple[float, float]:
        """Evaluate at ``(a, b)`` (positional or by keyword, read as floats); return two floats."""

@disjoint_base
class CyDoubleBiScalarVorl(DoubleBiScalarVorl):
    """Wrapper around a native function ``DoublePair f(double a, double b)``, made by native code with ``from_f``."""

    def __init__(self, *args: object, **kwargs: object) -> None:
        """Always raises TypeError "This class cannot be instantiated directly.", whatever the arguments."""
    def eval(self, a: float, b: float) -> tuple[float, float]:
        """Evaluate the wrapped native function at ``(a, b)``; counted, never dispatched to an override."""

@disjoint_base
class PyDoubleBiScalarVorl(DoubleBiScalarVorl):
    """Wrapper around a Python callable ``f(a: float, b: float)`` returning a tuple of two numbers."""

    def __init__(self, f: Callable[[float, float], tuple[_Real, _Real]]) -> None:
        """Wrap ``f``; it must return a tuple (or tuple subclass) of exactly two numbers."""
    def eval(self, a: float, b: float) -> tuple[float, float]:
        """Return ``f(a, b)`` as two floats; counted, never dispatched to an override."""

# ---- complex -> complex ------------------------------------------------------

@disjoint_base
class ComplexScalarVorl(TrackedVorl):
    """Abstract base of the wrappers of a function complex -> complex.

    Calling an object of this class itself raises NotImplementedError.
    """

    __native_ops__: ClassVar[CapsuleType]
    """Capsule (no name) holding the address of the class's native operation table."""
    def __call__(self, x: _Complex) -> complex:
        """Evaluate at ``x`` (positional or by keyword, read as a complex number); return a complex."""

@disjoint_base
class CyComplexScalarVorl(ComplexScalarVorl):
    """Wrapper around a native function ``Py_complex f(Py_complex)``, made by native code with ``from_f``."""

    def __init__(self, *args: object, **kwargs: object) -> None:
        """Always raises TypeError "This class cannot be instantiated directly.", whatever the arguments."""
    def eval(self, x: complex, /) -> complex:
        """Evaluate the wrapped native function at ``x``; counted, never dispatched to an override."""

@disjoint_base
class PyComplexScalarVorl(ComplexScalarVorl):
    """Wrapper around a Python callable ``f(x: complex) -> complex`` (a real result gets imaginary part 0)."""

    def __init__(self, f: Callable[[complex], _Complex]) -> None:
        """Wrap ``f`` (stored unchecked).  Calling ``__init__`` again replaces ``f``."""
    def eval(self, x: complex, /) -> complex:
        """Return ``complex(f(x))``; counted, never dispatched to an override."""

# ---- (complex, complex) -> (complex, complex) ------------------------------------

@disjoint_base
class ComplexBiScalarVorl(TrackedVorl):
    """Abstract base of the wrappers of a function (complex, complex) -> (complex, complex).

    Calling an object of this class itself raises NotImplementedError.
    """

    __native_ops__: ClassVar[CapsuleType]
    """Capsule (no name) holding the address of the class's native operation table."""
    def __call__(self, a: _Complex, b: _Complex) -> tuple[complex, complex]:
        """Evaluate at ``(a, b)`` (positional or by keyword, read as complex numbers); return two complex numbers."""

@disjoint_base
class CyComplexBiScalarVorl(ComplexBiScalarVorl):
    """Wrapper around a native function ``ComplexPair f(Py_complex a, Py_complex b)``, made by native code with ``from_f``."""

    def __init__(self, *args: object, **kwargs: object) -> None:
        """Always raises TypeError "This class cannot be instantiated directly.", whatever the arguments."""
    def eval(self, a: complex, b: complex) -> tuple[complex, complex]:
        """Evaluate the wrapped native function at ``(a, b)``; counted, never dispatched to an override."""

@disjoint_base
class PyComplexBiScalarVorl(ComplexBiScalarVorl):
    """Wrapper around a Python callable ``f(a: complex, b: complex)`` returning a tuple of two numbers."""

    def __init__(self, f: Callable[[complex, complex], tuple[_Complex, _Complex]]) -> None:
        """Wrap ``f``; it must return a tuple (or tuple subclass) of exactly two numbers."""
    def eval(self, a: complex, b: complex) -> tuple[complex, complex]:
        """Return ``f(a, b)`` as two complex numbers; counted, never dispatched to an override."""

# ---- vectors: a writable 1-D buffer of float64 / complex128, or None ----------
#
# eval returns a view object, or whatever buffer an override in a subclass
# returns (the wrapper turns that into a view object for its caller), hence
# the wide return types.

@disjoint_base
class DoubleVectorVorl(TrackedVorl):
    """Abstract base of the wrappers of a function from a float64 vector to a float64 vector.

    Arguments and results are None or writable one-dimensional float64 buffers
    with any stride (NumPy arrays and their slices included).  Calling an
    object of this class itself raises NotImplementedError.
    """

    __native_ops__: ClassVar[CapsuleType]
    """Capsule (no name) holding the address of the class's native operation table."""
    def __call__(self, x: _DoubleVector) -> _View[float] | None:
        """Evaluate on ``x``; return a view object over the result's memory, or None."""

@disjoint_base
class CyDoubleVectorVorl(DoubleVectorVorl):
    """Wrapper around a native function ``SliceView f(SliceView)``, made by native code with ``from_f``."""

    def __init__(self, *args: object, **kwargs: object) -> None:
        """Always raises TypeError "This class cannot be instantiated directly.", whatever the arguments."""
    def eval(self, x: _DoubleVector, /) -> _DoubleVector:
        """Evaluate the wrapped native function on ``x``; counted, never dispatched to an override.

        Returns a view object over the result's memory, or None.
        """

@disjoint_base
class PyDoubleVectorVorl(DoubleVectorVorl):
    """Wrapper around a Python callable ``f(x)`` that maps a float64 vector to one.

    ``f`` receives a view object over the argument (or None) and returns a
    writable one-dimensional float64 buffer (or None).
    """

    def __init__(self, f: Callable[[_View[float] | None], _DoubleVector]) -> None:
        """Wrap ``f`` (stored unchecked).  Calling ``__init__`` again replaces ``f``."""
    def eval(self, x: _DoubleVector, /) -> _DoubleVector:
        """Call ``f`` with a view object over ``x``; counted, never dispatched to an override.

        Returns a view object over the memory of f's result, or None.
        """

@disjoint_base
class ComplexVectorVorl(TrackedVorl):
    """Abstract base of the wrappers of a function from a complex128 vector to a complex128 vector.

    Arguments and results are None or writable one-dimensional complex128
    buffers with any stride.  Calling an object of this class itself raises
    NotImplementedError.
    """

    __native_ops__: ClassVar[CapsuleType]
    """Capsule (no name) holding the address of the class's native operation table."""
    def __call__(self, x: _ComplexVector) -> _View[complex] | None:
        """Evaluate on ``x``; return a view object over the result's memory, or None."""

@disjoint_base
class CyComplexVectorVorl(ComplexVectorVorl):
    """Wrapper around a native function ``SliceView f(SliceView)``, made by native code with ``from_f``."""

    def __init__(self, *args: object, **kwargs: object) -> None:
        """Always raises TypeError "This class cannot be instantiated directly.", whatever the arguments."""
    def eval(self, x: _ComplexVector, /) -> _ComplexVector:
        """Evaluate the wrapped native function on ``x``; counted, never dispatched to an override.

        Returns a view object over the result's memory, or None.
        """

@disjoint_base
class PyComplexVectorVorl(ComplexVectorVorl):
    """Wrapper around a Python callable ``f(x)`` that maps a complex128 vector to one.

    ``f`` receives a view object over the argument (or None) and returns a
    writable one-dimensional complex128 buffer (or None).
    """

    def __init__(self, f: Callable[[_View[complex] | None], _ComplexVector]) -> None:
        """Wrap ``f`` (stored unchecked).  Calling ``__init__`` again replaces ``f``."""
    def eval(self, x: _ComplexVector, /) -> _ComplexVector:
        """Call ``f`` with a view object over ``x``; counted, never dispatched to an override.

        Returns a view object over the memory of f's result, or None.
        """

# ---- arrays: numpy.ndarray (or a subclass) or None -------------------------------

@disjoint_base
class NdArrayVorl(TrackedVorl):
    """Abstract base of the wrappers of a function from a NumPy array to a NumPy array.

    The argument must be None or a ``numpy.ndarray`` (or subclass); anything
    else raises TypeError before anything is counted.  Calling an object of
    this class itself raises NotImplementedError.
    """

    __native_ops__: ClassVar[CapsuleType]
    """Capsule (no name) holding the address of the class's native operation table."""
    def __call__(self, x: _Array) -> Any:
        """Evaluate on ``x``; a native function's result is returned unchecked."""

@disjoint_base
class CyNdArrayVorl(NdArrayVorl):
    """Wrapper around a native function ``PyObject *f(PyObject *x)``, made by native code with ``from_f``."""

    def __init__(self, *args: object, **kwargs: object) -> None:
        """Always raises TypeError "This class cannot be instantiated directly.", whatever the arguments."""
    def eval(self, x: _Array, /) -> Any:
        """Evaluate the wrapped native function on ``x``; counted, never dispatched to an override.

        The native function's result is returned unchecked.
        """

@disjoint_base
class PyNdArrayVorl(NdArrayVorl):
    """Wrapper around a Python callable ``f(x)``; its result becomes a float64 array.

    Evaluation returns ``np.asarray(f(x), dtype=np.float64)``, with ``np`` read
    from this module's global at every call.
    """

    def __init__(self, f: Callable[[_Array], object]) -> None:
        """Wrap ``f`` (stored unchecked).  Calling ``__init__`` again replaces ``f``."""
    def __call__(self, x: _Array) -> NDArray[_numpy.float64]:
        """Evaluate on ``x``; return a float64 array (or an override's array)."""
    def eval(self, x: _Array, /) -> NDArray[_numpy.float64]:
        """Return ``np.asarray(f(x), dtype=np.float64)``; counted, never dispatched to an override."""
