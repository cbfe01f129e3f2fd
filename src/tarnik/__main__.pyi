"""``python -m tarnik``: what the build of a native module that uses tarnik's C headers needs.

Options ``--version``, ``--includes``, ``--cflags``, ``--ldflags``,
``--extension-suffix``, ``--cmakedir`` and ``--pkgconfigdir`` each print one
line, in that order when several are given; ``--help`` (or no option) prints
the help.
"""

from collections.abc import Sequence

def include_dirs() -> list[str]:
    """tarnik's header folder, then the running interpreter's (without repeats)."""

def compile_flags() -> list[str]:
    """tarnik's headers with -I; the interpreter's and NumPy's with -isystem.

    Warnings that a module enables for its own code (-Wold-style-cast, say)
    then stay off for the macros of those headers, even where they expand
    inside tarnik's inline functions; tarnik's own headers are checked.
    """

def link_flags() -> list[str]:
    """Flags that make the C compiler link an extension module of this interpreter.

    Extension modules leave the interpreter's symbols to the process that
    loads them; only where the platform links them to libpython anyway
    (Windows, and builds whose sysconfig names a LIBPYTHON) is it named.
    """

def main(argv: Sequence[str] | None = None) -> int:
    """Run the command line with ``argv`` (default: ``sys.argv[1:]``); return the exit status."""
