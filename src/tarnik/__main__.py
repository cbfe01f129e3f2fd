"""``python -m tarnik``: what the build of a native module that uses tarnik's C headers needs.

Each option prints one line; several options print their lines in the order
of --help.  Without options the help is printed.
"""

from __future__ import annotations

import argparse
import sys
import sysconfig
from collections.abc import Sequence

from . import __version__, cmake_dir, extension_suffix, get_include, pkgconfig_dir


def include_dirs() -> list[str]:
    """tarnik's header folder, then the running interpreter's (without repeats)."""
    folders = [get_include()]
    for key in ("include", "platinclude"):
        folder = sysconfig.get_path(key)
        if folder and folder not in folders:
            folders.append(folder)
    return folders


def compile_flags() -> list[str]:
    """tarnik's headers with -I; the interpreter's and NumPy's with -isystem
    (the interpreter's with -I on a debug build, see below).

    Warnings that a module enables for its own code (-Wold-style-cast, say)
    then stay off for the macros of those headers, even where they expand
    inside tarnik's inline functions; tarnik's own headers are checked.
    """
    tarnik_folder, *system = include_dirs()
    numpy_include = None
    try:
        import numpy  # a dependency of tarnik, imported only when the flags are asked for
    except ImportError:  # nothing of NumPy's to mark, then
        pass
    else:
        numpy_include = numpy.get_include()
        if numpy_include not in system:
            system.append(numpy_include)
    flags = ["-I" + tarnik_folder]
    if sysconfig.get_config_var("Py_DEBUG"):
        # Debian keeps a debug build's headers as links into the release
        # build's folder; gcc follows links to system headers and would read
        # the release pyconfig.h found beside their targets (the module then
        # misses the debug build's checks and reference counting).
        flags += ["-I" + folder for folder in system if folder != numpy_include]
        system = [folder for folder in system if folder == numpy_include]
    return flags + ["-isystem" + folder for folder in system]


def link_flags() -> list[str]:
    """Flags that make the C compiler link an extension module of this interpreter.

    Extension modules leave the interpreter's symbols to the process that
    loads them; only where the platform links them to libpython anyway
    (Windows, and builds whose sysconfig names a LIBPYTHON) is it named.
    """
    if sys.platform == "darwin":
        return ["-bundle", "-undefined", "dynamic_lookup"]
    flags = ["-shared"]
    if sys.platform == "win32":
        version = f"{sys.version_info.major}{sys.version_info.minor}"
        flags += ["-L" + sysconfig.get_config_var("installed_base") + "\\libs", "-lpython" + version]
    elif sysconfig.get_config_var("LIBPYTHON"):
        flags += ["-L" + sysconfig.get_config_var("LIBDIR"), sysconfig.get_config_var("LIBPYTHON")]
    return flags


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="python -m tarnik",
        description="Print what the build of a native module that uses tarnik's C headers needs.",
    )
    parser.add_argument("--version", action="store_true", help="tarnik's version")
    parser.add_argument("--includes", action="store_true",
                        help="-I flags for tarnik's headers and this interpreter's headers")
    parser.add_argument("--cflags", action="store_true",
                        help="compiler flags: -I for tarnik's headers, -isystem for this "
                             "interpreter's and NumPy's")
    parser.add_argument("--ldflags", action="store_true",
                        help="flags that link an extension module of this interpreter (-shared on Linux)")
    parser.add_argument("--extension-suffix", action="store_true",
                        help="file name suffix of an extension module of this interpreter")
    parser.add_argument("--cmakedir", action="store_true",
                        help="folder of the CMake package: cmake -Dtarnik_DIR=... with find_package(tarnik CONFIG)")
    parser.add_argument("--pkgconfigdir", action="store_true",
                        help="folder holding tarnik.pc, for PKG_CONFIG_PATH")
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    """Run the command line with `argv` (default: sys.argv[1:]); return the exit status."""
    parser = _parser()
    args = parser.parse_args(argv)
    lines = []
    if args.version:
        lines.append(__version__)
    if args.includes:
        lines.append(" ".join("-I" + folder for folder in include_dirs()))
    if args.cflags:
        lines.append(" ".join(compile_flags()))
    if args.ldflags:
        lines.append(" ".join(link_flags()))
    if args.extension_suffix:
        lines.append(extension_suffix())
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
