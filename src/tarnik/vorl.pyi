# Call-counted function wrappers, as Python code sees them.
#
# Each family has an abstract base (callable, but calling it raises
# NotImplementedError), a Cy variant around a native function (made only by
# native code; its __init__ always raises TypeError) and a Py variant around a
# Python callable.  Every evaluation of the wrapped function adds 1 to
# n_f_calls, failed ones included; an evaluation answered by a subclass's
# own `eval` is not counted.  No wrapper can be pickled or copied.
from collections.abc import Callable
from typing import Any, ClassVar, Generic, NoReturn, SupportsComplex, SupportsFloat, SupportsIndex, SupportsInt, TypeVar

import numpy as _numpy
from _typeshed import WriteableBuffer
from numpy.typing import NDArray
from typing_extensions import Self, TypeAlias, disjoint_base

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

# What converts to a double (float, int, __float__ or __index__) and to a
# complex number (additionally __complex__).
_Real: TypeAlias = SupportsFloat | SupportsIndex
_Complex: TypeAlias = SupportsComplex | SupportsFloat | SupportsIndex
_Array: TypeAlias = NDArray[Any] | None
_DoubleVector: TypeAlias = WriteableBuffer | NDArray[_numpy.float64] | None
_ComplexVector: TypeAlias = WriteableBuffer | NDArray[_numpy.complex128] | None

_E = TypeVar("_E", float, complex)

class _View(Generic[_E]):
    # The view object of the vector families (not a runtime name): a
    # one-dimensional buffer over the result's memory, kept alive by the view.
    def __buffer__(self, flags: int, /) -> memoryview: ...
    def __len__(self) -> int: ...
    def __getitem__(self, index: int, /) -> _E: ...
    def __setitem__(self, index: int, value: _E, /) -> None: ...
    @property
    def base(self) -> object: ...
    @property
    def shape(self) -> tuple[int]: ...
    @property
    def strides(self) -> tuple[int]: ...
    @property
    def suboffsets(self) -> tuple[int]: ...
    @property
    def ndim(self) -> int: ...
    @property
    def itemsize(self) -> int: ...
    @property
    def nbytes(self) -> int: ...
    @property
    def size(self) -> int: ...
    @property
    def T(self) -> Self: ...
    def copy(self) -> Self: ...
    def copy_fortran(self) -> Self: ...
    def is_c_contig(self) -> bool: ...
    def is_f_contig(self) -> bool: ...

@disjoint_base
class TrackedVorl:
    def __new__(cls, *args: object, **kwargs: object) -> Self: ...
    @property
    def n_f_calls(self) -> int:
        """Evaluations so far, modulo 2**32; assignable (0 to 4294967295), not deletable."""
    @n_f_calls.setter
    def n_f_calls(self, value: SupportsInt | SupportsIndex) -> None: ...
    def __reduce__(self) -> NoReturn: ...
    def __setstate__(self, state: object, /) -> NoReturn: ...

# ---- double -> double --------------------------------------------------------

@disjoint_base
class DoubleScalarVorl(TrackedVorl):
    __native_ops__: ClassVar[object]  # capsule of the native table, for native modules
    def __call__(self, x: _Real) -> float: ...

@disjoint_base
class CyDoubleScalarVorl(DoubleScalarVorl):
    def __init__(self) -> None: ...  # always raises TypeError
    def eval(self, x: _Real, /) -> float: ...

@disjoint_base
class PyDoubleScalarVorl(DoubleScalarVorl):
    def __init__(self, f: Callable[[float], _Real]) -> None: ...
    def eval(self, x: _Real, /) -> float: ...

# ---- (double, double) -> (double, double) --------------------------------------

@disjoint_base
class DoubleBiScalarVorl(TrackedVorl):
    __native_ops__: ClassVar[object]  # capsule of the native table, for native modules
    def __call__(self, a: _Real, b: _Real) -> tuple[float, float]: ...

@disjoint_base
class CyDoubleBiScalarVorl(DoubleBiScalarVorl):
    def __init__(self) -> None: ...  # always raises TypeError
    def eval(self, a: _Real, b: _Real) -> tuple[float, float]: ...

@disjoint_base
class PyDoubleBiScalarVorl(DoubleBiScalarVorl):
    # f must return a tuple (or tuple subclass) of exactly two items.
    def __init__(self, f: Callable[[float, float], tuple[_Real, _Real]]) -> None: ...
    def eval(self, a: _Real, b: _Real) -> tuple[float, float]: ...

# ---- complex -> complex ------------------------------------------------------

@disjoint_base
class ComplexScalarVorl(TrackedVorl):
    __native_ops__: ClassVar[object]  # capsule of the native table, for native modules
    def __call__(self, x: _Complex) -> complex: ...

@disjoint_base
class CyComplexScalarVorl(ComplexScalarVorl):
    def __init__(self) -> None: ...  # always raises TypeError
    def eval(self, x: _Complex, /) -> complex: ...

@disjoint_base
class PyComplexScalarVorl(ComplexScalarVorl):
    def __init__(self, f: Callable[[complex], _Complex]) -> None: ...
    def eval(self, x: _Complex, /) -> complex: ...

# ---- (complex, complex) -> (complex, complex) ------------------------------------

@disjoint_base
class ComplexBiScalarVorl(TrackedVorl):
    __native_ops__: ClassVar[object]  # capsule of the native table, for native modules
    def __call__(self, a: _Complex, b: _Complex) -> tuple[complex, complex]: ...

@disjoint_base
class CyComplexBiScalarVorl(ComplexBiScalarVorl):
    def __init__(self) -> None: ...  # always raises TypeError
    def eval(self, a: _Complex, b: _Complex) -> tuple[complex, complex]: ...

@disjoint_base
class PyComplexBiScalarVorl(ComplexBiScalarVorl):
    # f must return a tuple (or tuple subclass) of exactly two items.
    def __init__(self, f: Callable[[complex, complex], tuple[_Complex, _Complex]]) -> None: ...
    def eval(self, a: _Complex, b: _Complex) -> tuple[complex, complex]: ...

# ---- vectors: a writable 1-D buffer of float64 / complex128, or None ----------

@disjoint_base
class DoubleVectorVorl(TrackedVorl):
    __native_ops__: ClassVar[object]  # capsule of the native table, for native modules
    def __call__(self, x: _DoubleVector) -> _View[float] | None: ...

@disjoint_base
class CyDoubleVectorVorl(DoubleVectorVorl):
    def __init__(self) -> None: ...  # always raises TypeError
    def eval(self, x: _DoubleVector, /) -> _View[float] | None: ...

@disjoint_base
class PyDoubleVectorVorl(DoubleVectorVorl):
    def __init__(self, f: Callable[[_View[float] | None], _DoubleVector]) -> None: ...
    def eval(self, x: _DoubleVector, /) -> _View[float] | None: ...

@disjoint_base
class ComplexVectorVorl(TrackedVorl):
    __native_ops__: ClassVar[object]  # capsule of the native table, for native modules
    def __call__(self, x: _ComplexVector) -> _View[complex] | None: ...

@disjoint_base
class CyComplexVectorVorl(ComplexVectorVorl):
    def __init__(self) -> None: ...  # always raises TypeError
    def eval(self, x: _ComplexVector, /) -> _View[complex] | None: ...

@disjoint_base
class PyComplexVectorVorl(ComplexVectorVorl):
    def __init__(self, f: Callable[[_View[complex] | None], _ComplexVector]) -> None: ...
    def eval(self, x: _ComplexVector, /) -> _View[complex] | None: ...

# ---- arrays: numpy.ndarray (or a subclass) or None -------------------------------

@disjoint_base
class NdArrayVorl(TrackedVorl):
    __native_ops__: ClassVar[object]  # capsule of the native table, for native modules
    # A Cy function's result is passed on unchecked; a subclass's eval must
    # return an array or None.
    def __call__(self, x: _Array) -> Any: ...

@disjoint_base
class CyNdArrayVorl(NdArrayVorl):
    def __init__(self) -> None: ...  # always raises TypeError
    def eval(self, x: _Array, /) -> Any: ...

@disjoint_base
class PyNdArrayVorl(NdArrayVorl):
    # eval returns numpy.asarray(f(x), dtype=numpy.float64), with numpy taken
    # from this module's global `np` at every call.
    def __init__(self, f: Callable[[_Array], object]) -> None: ...
    def __call__(self, x: _Array) -> _Array: ...
    def eval(self, x: _Array, /) -> NDArray[_numpy.float64]: ...
