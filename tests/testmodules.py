"""The tests' own native modules, built for the interpreter and the tarnik that import them.

- tarnik_consumer (tests/consumer/) binds tarnik's native interfaces as a
  third-party module does: built from the public headers alone, with the
  flags `python -m tarnik --cflags` gives and a compiler, nothing else.
- tarnik_whitebox (tests/whitebox/) looks inside: the view runtime, the
  interop plumbing and moxen's exact kernels, through the private headers;
  built by the repository's CMake project with TARNIK_WHITEBOX=ON.

Neither ships in the wheel.  Each is built once per interpreter and tarnik
install, under build/testmodules/<tag>-<key>/ of this checkout, where <key>
hashes the interpreter, the installed tarnik's folder and how it was built;
a stamp of the hash of a module's sources (and of the installed headers)
skips its build when nothing changed, and CMake rebuilds only what did.
Processes that build at once (pytest-xdist workers) wait for each other.
Both use the compilers and sanitizer flags of the installed tarnik's own
build (tarnik._version._build), so that they run in the same process as it.

The tests take the modules from support.py; bench/ and tools/ put tests/ on
sys.path and call consumer() and whitebox().  The folder of the built modules
goes on sys.path, so fresh interpreters given this one's sys.path (the tests'
subprocesses) import them by name.
"""

import contextlib
import fcntl
import hashlib
import importlib
import io
import json
import os
import shlex
import shutil
import subprocess
import sys
import sysconfig
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
CONSUMER_SOURCES = ROOT / "tests" / "consumer"
JOBS = 4
# What the white-box build reads of the repository (not the Python files).
BUILD_INPUTS = {".c", ".cpp", ".h", ".hpp", ".inc", ".in", ".txt", ".cmake"}
SANITIZE = ["-fsanitize=address,undefined", "-fno-sanitize-recover=undefined", "-fno-omit-frame-pointer"]
# Also the kernels' flags: the consumer's plain loops are oracles and
# benchmark bars, so no FMA contraction changes their results.
COMMON = ["-DTARNIK_PUBLIC_HEADERS_ONLY", "-O3", "-DNDEBUG", "-fPIC", "-fvisibility=hidden", "-pthread", "-Wall", "-Wextra",
          "-ffp-contract=off", "-fno-math-errno"]


def consumer():
    """tarnik_consumer, built if needed."""
    return _load("tarnik_consumer", _build_consumer)


def whitebox():
    """tarnik_whitebox, built if needed."""
    return _load("tarnik_whitebox", _build_whitebox)


def build_warnings():
    """The compiler's warnings in the last builds of the two modules (their
    logs are kept with them, so a build skipped as unchanged still shows
    them)."""
    folder = _folder()
    found = []
    for log in ("consumer.log", "whitebox.log"):
        path = folder / log
        if path.exists():
            found += [line for line in path.read_text().splitlines() if "warning:" in line]
    return found


# ---- where and when -----------------------------------------------------------------------


def _tarnik_build():
    import tarnik._version
    return getattr(tarnik._version, "_build", {})


def _folder():
    import tarnik
    identity = json.dumps([os.path.realpath(sys.executable), sys.version, sysconfig.get_config_var("EXT_SUFFIX"),
                           os.path.realpath(os.path.dirname(tarnik.__file__)), _tarnik_build()])
    key = hashlib.sha256(identity.encode()).hexdigest()[:16]
    return ROOT / "build" / "testmodules" / f"{sys.implementation.cache_tag}-{key}"


def _hash_files(*roots, suffixes=None):
    """A hash of the files below `roots` (files themselves count whole), of
    those with one of `suffixes` when given."""
    digest = hashlib.sha256()
    for root in roots:
        root = Path(root)
        files = [root] if root.is_file() else sorted(p for p in root.rglob("*") if p.is_file())
        for path in files:
            if suffixes is None or root.is_file() or path.suffix in suffixes:
                digest.update(str(path.relative_to(root.parent)).encode() + b"\0" + path.read_bytes() + b"\0")
    return digest.hexdigest()


def _load(name, build):
    if name in sys.modules:
        return sys.modules[name]
    folder = _folder()
    modules = folder / "modules"
    modules.mkdir(parents=True, exist_ok=True)
    with open(folder / "lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        stamp_file = folder / f"{name}.stamp"
        stamp, run = build(folder, modules)
        built = list(modules.glob(name + ".*"))
        if not built or not stamp_file.exists() or stamp_file.read_text() != stamp:
            stamp_file.unlink(missing_ok=True)
            run()
            stamp_file.write_text(stamp)
    if str(modules) not in sys.path:
        sys.path.insert(0, str(modules))
    return importlib.import_module(name)


def _compilers():
    """The C and C++ compilers of tarnik's build, or the usual ones."""
    build = _tarnik_build()

    def pick(recorded, variable, defaults):
        if recorded and os.path.exists(recorded):
            return [recorded]
        if os.environ.get(variable):
            return shlex.split(os.environ[variable])
        found = next((shutil.which(d) for d in defaults if shutil.which(d)), None)
        if found is None:
            raise RuntimeError(f"no compiler for the tests' modules ({variable} or one of {defaults})")
        return [found]

    return (pick(build.get("c_compiler"), "CC", ["cc", "gcc", "clang"]),
            pick(build.get("cxx_compiler"), "CXX", ["c++", "g++", "clang++"]))


def _run(command, log):
    # Not the sanitizer runtime a sanitized test run preloads: the tools need none.
    env = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    result = subprocess.run(command, capture_output=True, text=True, env=env)
    with open(log, "a") as out:
        out.write("$ " + shlex.join(map(str, command)) + "\n" + result.stdout + result.stderr)
    if result.returncode != 0:
        raise RuntimeError(f"building a test module failed ({log}):\n$ {shlex.join(map(str, command))}\n"
                           + (result.stdout + result.stderr)[-4000:])
    return result


# ---- the builds -----------------------------------------------------------------------------


def _build_consumer(folder, modules):
    import tarnik
    import tarnik.__main__
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):  # python -m tarnik --cflags, in this process
        tarnik.__main__.main(["--cflags"])
    cflags = shlex.split(printed.getvalue())
    cc, cxx = _compilers()
    cc, cxx = [*cc, "-std=gnu11"], [*cxx, "-std=gnu++20"]
    flags = COMMON + (SANITIZE if _tarnik_build().get("sanitize") else [])
    stamp = json.dumps([_hash_files(CONSUMER_SOURCES), _hash_files(tarnik.get_include()), cflags, cc, cxx, flags])

    def run():
        objects = folder / "consumer"
        shutil.rmtree(objects, ignore_errors=True)
        objects.mkdir()
        log = folder / "consumer.log"
        log.write_text("")
        sources = sorted(CONSUMER_SOURCES.glob("*.c")) + sorted(CONSUMER_SOURCES.glob("*.cpp"))

        def compile_one(source):
            target = objects / (source.name + ".o")
            _run([*(cc if source.suffix == ".c" else cxx), *flags, *cflags, "-c", source, "-o", target], log)
            return target

        with ThreadPoolExecutor(JOBS) as pool:
            built = list(pool.map(compile_one, sources))
        output = modules / ("tarnik_consumer" + sysconfig.get_config_var("EXT_SUFFIX"))
        _run([*cxx, "-shared", *flags, *built, "-o", output], log)

    return stamp, run


def _build_whitebox(folder, modules):
    cc, cxx = _compilers()
    build = _tarnik_build()
    sources = _hash_files(ROOT / "tests" / "whitebox", ROOT / "src", ROOT / "include", ROOT / "cmake",
                          ROOT / "CMakeLists.txt", ROOT / "pyproject.toml", suffixes=BUILD_INPUTS)
    stamp = json.dumps([sources, cc, cxx, build])

    def run():
        log = folder / "whitebox.log"
        log.write_text("")
        tree = folder / "whitebox"
        configure = [_tool("cmake"), "-S", ROOT, "-B", tree, "-DTARNIK_WHITEBOX=ON",
                     f"-DPython_EXECUTABLE={sys.executable}", f"-DCMAKE_C_COMPILER={cc[0]}",
                     f"-DCMAKE_CXX_COMPILER={cxx[0]}", f"-DCMAKE_BUILD_TYPE={build.get('build_type') or 'Release'}",
                     f"-DTARNIK_SANITIZE={'ON' if build.get('sanitize') else 'OFF'}",
                     f"-DCMAKE_LIBRARY_OUTPUT_DIRECTORY={modules}"]
        ninja = shutil.which("ninja") or shutil.which("ninja", path=sysconfig.get_path("scripts"))
        if ninja and not (tree / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={ninja}"]
        _run(configure, log)
        _run([_tool("cmake"), "--build", tree, "--target", "tarnik_whitebox", "--parallel", str(JOBS)], log)

    return stamp, run


def _tool(name):
    found = shutil.which(name) or shutil.which(name, path=sysconfig.get_path("scripts"))
    if found is None:
        with contextlib.suppress(ImportError):
            module = importlib.import_module(name)
            found = shutil.which(name, path=getattr(module, "CMAKE_BIN_DIR", None) or getattr(module, "BIN_DIR", ""))
    if found is None:
        raise RuntimeError(f"the tests' white-box module needs {name} (pip install {name})")
    return found
