"""The native interface of tarnik for native modules outside it.

``__native_api__`` holds the view runtime's entries, which ``tarnik/views.h``
binds with ``import_tarnik_views()``: ``view_from_object``,
``new_result_array`` and ``view_to_object``, and the entries of the wrappers'
threaded road (``vorl_share``, ``vorl_eval_*``), which
``tarnik/vorl_threads.h`` binds with ``import_tarnik_vorl_threads()``, each a
capsule named with its signature text.  ``__abi_version__`` is the version of the native interface
the installed package provides (major, minor).  ``from_function`` makes a
``Cy`` wrapper of ``tarnik.vorl`` around a native function.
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
)

def from_function(cls: type[_Cy], function: object, /) -> _Cy:
    """Make a wrapper of the Cy class ``cls`` around a native function.

    ``function`` is a capsule named with the family's function type written
    as a C declaration (``"double (*)(double)"`` for CyDoubleScalarVorl, and
    so on), or a ctypes function pointer whose restype and argtypes describe
    that type.  The wrapper is made by the class's ``from_f``: ``n_f_calls``
    starts at 0 and every evaluation counts.  The object the function came
    from is kept alive for the rest of the process.
    """
