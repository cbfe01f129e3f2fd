"""The native interface of tarnik for other native modules."""

from typing import Final, TypeVar

from tarnik.vorl import (
    CyComplexBiScalarVorl,
    CyComplexScalarVorl,
    CyComplexVectorVorl,
    CyDoubleBiScalarVorl,
    CyDoubleScalarVorl,
    CyDoubleVectorVorl,
    CyNdArrayVorl,
)

__abi_version__: Final[tuple[int, int]]
__native_api__: Final[dict[str, object]]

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
    """Make a wrapper of the Cy class `cls` around a native function: a capsule
    named with the family's function type as a C declaration, or a ctypes
    function pointer whose restype and argtypes describe it."""

def _restore_view_constant(name: str, /) -> str: ...
