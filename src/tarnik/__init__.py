"""tarnik: call-counted function wrappers and strided vector kernels."""

import os as _os


def get_include() -> str:
    """Return the folder of tarnik's public C headers.

    A native module that binds to `tarnik.vorl` classes or `tarnik.ops.moxen`
    kernels adds this folder to its include path, as with numpy.get_include().
    """
    return _os.path.join(_os.path.dirname(__file__), "include")
