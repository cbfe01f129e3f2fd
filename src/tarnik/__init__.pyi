"""tarnik: call-counted function wrappers and strided vector kernels.

The native modules are tarnik.vorl (the wrappers), tarnik.ops.moxen (the
kernels, for native code) and tarnik.kernels (the kernels as Python functions
with NumPy's conventions).  The functions here tell the build
of a native module that uses them where tarnik's C headers and discovery
files are; ``python -m tarnik`` prints the same from the command line.
"""

__all__ = ["__version__", "get_include", "cmake_dir", "pkgconfig_dir", "extension_suffix"]

__version__: str
"""tarnik's version, the one in its pyproject.toml (for example "0.1.0")."""

def get_include() -> str:
    """Return the folder of tarnik's public C headers.

    A native module that binds tarnik.vorl classes or tarnik.ops.moxen kernels
    adds this folder to its include path (``#include "tarnik/vorl.h"``).  The
    interpreter's own headers are needed as well; ``python -m tarnik --cflags``
    prints both.
    """

def cmake_dir() -> str:
    """Return the folder of tarnik's CMake package, for ``-Dtarnik_DIR=...``.

    ``find_package(tarnik CONFIG REQUIRED)`` then defines the interface target
    ``tarnik::headers`` (tarnik's headers and the interpreter's).
    """

def pkgconfig_dir() -> str:
    """Return the folder that holds ``tarnik.pc``, for ``PKG_CONFIG_PATH``."""

def extension_suffix() -> str:
    """Return the file name suffix of an extension module of this interpreter.

    For example ``".cpython-312-x86_64-linux-gnu.so"``: a module ``m`` built
    as ``m`` plus this suffix is found by ``import m``.  ``python -m tarnik
    --extension-suffix`` prints it; unlike ``python3-config``, it always
    answers for the interpreter that runs it (a virtual environment's too).
    """
