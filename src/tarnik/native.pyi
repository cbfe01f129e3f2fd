"""The native interface of tarnik for native modules outside it.

``__native_api__`` holds the view runtime's entries, which ``tarnik/views.h``
binds with ``import_tarnik_views()``: ``view_from_object``,
``new_result_array`` and ``view_to_object``, and the entries of the wrappers'
threaded road (``vorl_share``, ``vorl_eval_*``), which
``tarnik/vorl_threads.h`` binds with ``import_tarnik_vorl_threads()``, each a
capsule named with its signature text.  ``__abi_version__`` is the version of the native interface
the installed package provides (major, minor).  ``from_function`` makes a
``Cy`` wrapper of ``tarnik.vorl`` around a native function;
``low_level_callable`` and ``function_capsule`` hand wrappers to native code
such as SciPy's.
"""

from typing import TypeVar

from typing_extensions import CapsuleType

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
