"""The native interface of tarnik for native modules outside it.

``__native_api__`` holds the view runtime's entries, which ``tarnik/views.h``
binds with ``import_tarnik_views()``: ``view_from_object``,
``new_result_array``, ``view_to_object`` and ``view_hand_back``, and the
entries of the wrappers' threaded road (``vorl_share``, ``vorl_eval_*``), which
``tarnik/vorl_threads.h`` binds with ``import_tarnik_vorl_threads()``, each a
capsule named with its signature text.  ``__abi_version__`` is the version
of the native interface the installed package provides (major, minor).  ``from_function`` makes a
``Cy`` wrapper of ``tarnik.vorl`` around a native function;
``low_level_callable`` and ``function_capsule`` hand wrappers to native code
such as SciPy's.  ``View`` is the type of the view objects tarnik hands to
Python.
"""

from types import GenericAlias
from typing import Any, Generic, SupportsIndex, TypeVar, final, overload

from typing_extensions import Buffer, CapsuleType, Self

from tarnik.vorl import (
    CyComplexBiScalarVorl,
    CyComplexScalarVorl,
    CyComplexVectorVorl,
    CyDoubleBiScalarVorl,
    CyDoubleScalarVorl,
    CyDoubleVectorVorl,
    CyNdArrayVorl,
    DoubleScalarVorl,
)

__native_api__: dict[str, CapsuleType]
"""Entry name -> capsule named with the entry's signature text."""
__abi_version__: tuple[int, int]
"""The native interface version of the installed package: (major, minor)."""

_Cy = TypeVar(
    "_Cy",
    CyDoubleScalarVorl,
    CyDoubleBiScalarVorl,
    CyComplexScalarVorl,
    CyComplexBiScalarVorl,
    CyDoubleVectorVorl,
    CyComplexVectorVorl,
    CyNdArrayVorl,
    DoubleScalarVorl,
)

def from_function(cls: type[_Cy], function: object, /, *, signature: str | None = None) -> _Cy:
    """Make a wrapper of the Cy class ``cls`` around a native function.

    ``function`` is a capsule named with the family's function type, written
    as a C declaration (``"double (*)(double)"`` for CyDoubleScalarVorl, and
    so on) or as SciPy writes signatures (``"double (double)"``); a
    ``scipy.LowLevelCallable`` holding such a capsule; a ctypes function
    pointer whose restype and argtypes describe that type; a cffi function
    pointer of that C type; a numba cfunc of that signature; or an integer
    address, given with ``signature=`` naming the type in either spelling.
    Callbacks of Python functions made by ctypes or cffi are refused (those
    libraries drop the function's errors); wrap the Python function in the
    family's Py class instead.

    The wrapper is made by the class's ``from_f``: ``n_f_calls`` starts at 0
    and every evaluation counts.  A subclass of a Cy class gives an instance
    of that subclass, made by the Cy class's allocator (its ``__init__`` does
    not run).  The object the function came from is kept alive for the rest
    of the process; an integer address is the caller's to keep valid.
    """

def low_level_callable(wrapper: DoubleScalarVorl, /) -> CapsuleType:
    """A capsule for ``scipy.LowLevelCallable`` that evaluates ``wrapper``.

    The capsule is named ``"double (double, void *)"`` and holds tarnik's own
    C function ``double (double x, void *user_data)``, with the wrapper as its
    context, which SciPy passes as ``user_data``.  Each call evaluates the
    wrapper as native code does, through slot 0 of its table: it counts in
    ``n_f_calls`` and honours an override of ``eval``.  The capsule keeps the
    wrapper alive.  An error the wrapper raises stays set until the routine
    that called the function returns to Python; later calls then give NaN
    without evaluating.
    """

def function_capsule(wrapper: _Cy, /) -> CapsuleType:
    """The native function of a wrapper of a Cy class itself, in a capsule.

    The capsule is named with the function's type as SciPy spells signatures
    (``"double (double)"`` for CyDoubleScalarVorl) and keeps the wrapper
    alive.  Calls through it go to the function directly: they are not
    counted.
    """

_E = TypeVar("_E", float, complex)

class _ViewType(type):
    """The metaclass of the view types: one class for isinstance and issubclass."""

    def __instancecheck__(cls, instance: object, /) -> bool:
        """Is ``instance`` a view object of any tarnik module?"""
    def __subclasscheck__(cls, subclass: type, /) -> bool:
        """Is ``subclass`` the view type of any tarnik module?"""

@final
class View(Generic[_E], metaclass=_ViewType):
    """The view object that tarnik's modules hand to Python (the vector families'
    results and arguments, views.h's view_to_object and view_hand_back).

    A one-dimensional buffer over memory that another object owns (``base``);
    the view object keeps that memory alive.  ``numpy.asarray(view)`` makes an
    array over the same memory.  It behaves like a one-dimensional
    ``memoryview`` whose items are Python floats (``View[float]``, 'double')
    or complex numbers (``View[complex]``, 'double complex').  Its type name
    is ``tarnik.interop.View``; each tarnik module has its own copy of the
    type, and all copies are this one class to ``isinstance`` and
    ``issubclass``.  It cannot be instantiated, subclassed or pickled.
    """

    def __class_getitem__(cls, item: Any, /) -> GenericAlias:
        """``View[float]`` and ``View[complex]`` in annotations."""

    def __buffer__(self, flags: int, /) -> memoryview:
        """Export the view: one dimension, its extent and stride, writable."""
    def __len__(self) -> int:
        """The extent."""
    @overload
    def __getitem__(self, index: SupportsIndex, /) -> _E:
        """Element ``index`` (negative counts from the end)."""
    @overload
    def __getitem__(self, index: slice, /) -> Self:
        """A new view object over the same memory."""
    @overload
    def __setitem__(self, index: SupportsIndex, value: _E, /) -> None:
        """Store ``value`` in the shared memory."""
    @overload
    def __setitem__(self, index: slice, value: Buffer, /) -> None:
        """Copy a one-dimensional buffer of the same format and extent into the slice."""
    @property
    def base(self) -> object:
        """The object whose buffer was first acquired."""
    @property
    def shape(self) -> tuple[int]:
        """The extent, as a one-element tuple."""
    @property
    def strides(self) -> tuple[int]:
        """The byte stride (any sign), as a one-element tuple."""
    @property
    def suboffsets(self) -> tuple[int]:
        """``(-1,)``: the view is direct."""
    @property
    def ndim(self) -> int:
        """1: every view has one dimension."""
    @property
    def itemsize(self) -> int:
        """Bytes per element."""
    @property
    def nbytes(self) -> int:
        """``itemsize`` times the extent."""
    @property
    def size(self) -> int:
        """The number of elements."""
    @property
    def T(self) -> Self:
        """The view itself transposed: for one dimension, an equal view."""
    def copy(self) -> Self:
        """A contiguous copy in row-major order, as a new view object."""
    def copy_fortran(self) -> Self:
        """A contiguous copy in column-major order, as a new view object."""
    def is_c_contig(self) -> bool:
        """Is the view contiguous in row-major order?"""
    def is_f_contig(self) -> bool:
        """Is the view contiguous in column-major order?"""
