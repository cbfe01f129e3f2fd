"""``python -m tarnik``: where a native module that uses tarnik's C headers finds them.

Each option prints one line; several options print their lines in the order
of --help.  Without options the help is printed.
"""

from __future__ import annotations

import argparse
import sys
import sysconfig
from collections.abc import Sequence

from . import __version__, cmake_dir, get_include, pkgconfig_dir


def include_dirs() -> list[str]:
    """tarnik's header folder, then the running interpreter's (without repeats)."""
    folders = [get_include()]
    for key in ("include", "platinclude"):
        folder = sysconfig.get_path(key)
        if folder and folder not in folders:
            folders.append(folder)
    return folders


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="python -m tarnik",
        description="Print what the build of a native module that uses tarnik's C headers needs.",
    )
    parser.add_argument("--version", action="store_true", help="tarnik's version")
    parser.add_argument("--includes", action="store_true",
                        help="-I flags for tarnik's headers and this interpreter's headers")
    parser.add_argument("--cflags", action="store_true",
                        help="all compiler flags such a module needs (today exactly the --includes flags)")
    parser.add_argument("--cmakedir", action="store_true",
                        help="folder of the CMake package: cmake -Dtarnik_DIR=... with find_package(tarnik CONFIG)")
    parser.add_argument("--pkgconfigdir", action="store_true",
                        help="folder holding tarnik.pc, for PKG_CONFIG_PATH")
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    """Run the command line with `argv` (default: sys.argv[1:]); return the exit status."""
    parser = _parser()
    args = parser.parse_args(argv)
    flags = " ".join("-I" + folder for folder in include_dirs())
    lines = []
    if args.version:
        lines.append(__version__)
    if args.includes:
        lines.append(flags)
    if args.cflags:
        lines.append(flags)
    if args.cmakedir:
        lines.append(cmake_dir())
    if args.pkgconfigdir:
        lines.append(pkgconfig_dir())
    if not lines:
        parser.print_help()
    for line in lines:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
