"""``python -m tarnik``: where a native module that uses tarnik's C headers finds them.

Options ``--version``, ``--includes``, ``--cflags``, ``--cmakedir`` and
``--pkgconfigdir`` each print one line, in that order when several are
given; ``--help`` (or no option) prints the help.
"""

from collections.abc import Sequence

def include_dirs() -> list[str]:
    """tarnik's header folder, then the running interpreter's (without repeats)."""

def main(argv: Sequence[str] | None = None) -> int:
    """Run the command line with ``argv`` (default: ``sys.argv[1:]``); return the exit status."""
