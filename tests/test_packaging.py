"""Packaging and discovery, as a consumer build uses them: the version, the
licence metadata, the folders get_include() and friends name, python -m
tarnik, and a small extension module built against the headers through each
route (the CMake package, tarnik.pc, python -m tarnik --cflags) and then
imported."""

import importlib.metadata
import os
import pathlib
import re
import shlex
import shutil
import site
import subprocess
import sys
import sysconfig
import textwrap
import tomllib

import numpy as np
import pytest

import tarnik

ROOT = pathlib.Path(__file__).resolve().parents[1]
PROBE_SOURCE = ROOT / "tests" / "packaging"
PYPROJECT = tomllib.loads((ROOT / "pyproject.toml").read_text())


def environment(**extra):
    """This process's environment, with the import path that found this tarnik."""
    env = dict(os.environ, **extra)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    return env


def run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=300, **kwargs)


def tool(name):
    """A build tool from PATH or from this interpreter's scripts folder; skip if absent."""
    found = shutil.which(name) or shutil.which(name, path=sysconfig.get_path("scripts"))
    if found is None:
        pytest.skip(f"{name} is not installed")
    return found


def c_compiler():
    compiler = os.environ.get("CC") or shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
    if not compiler:
        pytest.skip("no C compiler")
    return shlex.split(compiler)


def python_include_flags():
    folders = []
    for key in ("include", "platinclude"):
        folder = sysconfig.get_path(key)
        if folder not in folders:
            folders.append(folder)
    return ["-I" + folder for folder in folders]


# ---- version and metadata ------------------------------------------------------------


def test_version_is_the_one_in_pyproject():
    assert tarnik.__version__ == PYPROJECT["project"]["version"]


def test_no_test_module_ships():
    # The tests build their own native modules (tests/testmodules.py).
    try:
        distribution = importlib.metadata.distribution("tarnik")
    except importlib.metadata.PackageNotFoundError:
        pytest.skip("tarnik is not installed here")
    ours = distribution.locate_file("tarnik/__init__.py")
    if not os.path.exists(ours) or not os.path.samefile(ours, tarnik.__file__):
        pytest.skip("the tarnik imported here is not the installed one")
    files = [str(path) for path in distribution.files or []]
    assert any(name.endswith((".so", ".pyd")) for name in files), files
    assert not [name for name in files if "consumer" in name or "whitebox" in name]


def test_licence_file_and_project_metadata():
    licence = (ROOT / "LICENSE").read_text()
    assert licence.startswith("BSD 3-Clause License") and "the tarnik developers" in licence
    project = PYPROJECT["project"]
    assert project["license"] == "BSD-3-Clause" and project["license-files"] == ["LICENSE"]
    for minor in (11, 12, 13):
        assert f"Programming Language :: Python :: 3.{minor}" in project["classifiers"]


def test_installed_distribution_metadata():
    try:
        dist = importlib.metadata.distribution("tarnik")
    except importlib.metadata.PackageNotFoundError:
        pytest.skip("tarnik is imported from a build tree, without distribution metadata")
    installed = pathlib.Path(dist.locate_file("tarnik/_version.py")).resolve()
    if installed != pathlib.Path(tarnik._version.__file__).resolve():
        pytest.skip("the installed distribution is not the tarnik imported here")
    metadata = dist.metadata
    assert metadata["Version"] == tarnik.__version__
    assert metadata["License-Expression"] == "BSD-3-Clause"
    assert metadata.get_all("License-File") == ["LICENSE"]
    assert metadata["Summary"] == PYPROJECT["project"]["description"]
    assert set(metadata.get_all("Classifier")) == set(PYPROJECT["project"]["classifiers"])
    assert "the tarnik developers" in dist.read_text("licenses/LICENSE")


# ---- the discovery folders --------------------------------------------------------------


def test_include_folder_holds_every_public_header():
    headers = pathlib.Path(tarnik.get_include()) / "tarnik"
    assert sorted(p.name for p in headers.glob("*.h")) == sorted(p.name for p in (ROOT / "include" / "tarnik").glob("*.h"))


def test_cmake_and_pkgconfig_folders():
    assert {p.name for p in pathlib.Path(tarnik.cmake_dir()).iterdir()} == {
        "tarnikConfig.cmake", "tarnikConfigVersion.cmake"}
    assert [p.name for p in pathlib.Path(tarnik.pkgconfig_dir()).iterdir()] == ["tarnik.pc"]


# ---- python -m tarnik ----------------------------------------------------------------------


def cli(*arguments):
    return run([sys.executable, "-m", "tarnik", *arguments], env=environment())


def include_flags():
    return " ".join(["-I" + tarnik.get_include()] + python_include_flags())


def compile_flags():
    # The interpreter's and NumPy's headers as system headers, so that their
    # macros do not trip the warnings a module enables for its own code.
    # A debug build's with -I: its headers may be links that gcc resolves
    # to the release build's folder when they come as system headers.
    python = [flag[2:] for flag in python_include_flags()]
    plain, system = (python, [np.get_include()]) if sysconfig.get_config_var("Py_DEBUG") else \
        ([], python + [np.get_include()])
    return " ".join(["-I" + tarnik.get_include()] + ["-I" + folder for folder in plain]
                    + ["-isystem" + folder for folder in system])


def link_flags():
    if sys.platform == "darwin":
        return "-bundle -undefined dynamic_lookup"
    return "-shared"


@pytest.mark.parametrize("arguments, expected", [
    (["--version"], lambda: [tarnik.__version__]),
    (["--includes"], lambda: [include_flags()]),
    (["--cflags"], lambda: [compile_flags()]),
    (["--ldflags"], lambda: [link_flags()]),
    (["--extension-suffix"], lambda: [sysconfig.get_config_var("EXT_SUFFIX")]),
    (["--cmakedir"], lambda: [tarnik.cmake_dir()]),
    (["--pkgconfigdir"], lambda: [tarnik.pkgconfig_dir()]),
    # several options print in the order of --help, whatever order they come in
    (["--pkgconfigdir", "--cmakedir", "--extension-suffix", "--version"],
     lambda: [tarnik.__version__, tarnik.extension_suffix(), tarnik.cmake_dir(), tarnik.pkgconfig_dir()]),
])
def test_cli_prints_one_line_per_option(arguments, expected):
    result = cli(*arguments)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == expected()


def test_cli_cflags_without_numpy():
    # Nothing of NumPy's to mark when it cannot be imported; the rest stays.
    code = "import sys; sys.modules['numpy'] = None; from tarnik.__main__ import main; main(['--cflags'])"
    result = run([sys.executable, "-c", code], env=environment())
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == compile_flags().split()[:-1]


@pytest.mark.parametrize("arguments", [["--help"], []])
def test_cli_help_names_every_option(arguments):
    result = cli(*arguments)
    assert result.returncode == 0 and result.stdout.startswith("usage: python -m tarnik")
    for option in ("--version", "--includes", "--cflags", "--ldflags", "--extension-suffix",
                   "--cmakedir", "--pkgconfigdir", "--help"):
        assert option in result.stdout


def test_cli_refuses_an_unknown_option():
    result = cli("--libs")
    assert result.returncode == 2 and "unrecognized arguments: --libs" in result.stderr


# ---- consumer modules built through each route ------------------------------------------------

PROBE_CHECK = """
    import tarnik_probe
    from tarnik.vorl import CyDoubleScalarVorl
    cube = tarnik_probe.make_cube()
    assert type(cube) is CyDoubleScalarVorl, type(cube)
    assert cube(2.0) == 8.0 and cube.eval(3) == 27.0 and cube.n_f_calls == 2
    print("probe ok")
"""


def check_probe(folder):
    """Import the built consumer in a fresh interpreter and evaluate its wrapper."""
    env = environment()
    env["PYTHONPATH"] = os.pathsep.join([str(folder), env["PYTHONPATH"]])
    result = run([sys.executable, "-c", textwrap.dedent(PROBE_CHECK)], env=env)
    assert result.returncode == 0 and result.stdout == "probe ok\n", result.stdout + result.stderr


def compile_probe(tmp_path, flags):
    output = tmp_path / ("tarnik_probe" + sysconfig.get_config_var("EXT_SUFFIX"))
    platform_flags = ["-undefined", "dynamic_lookup"] if sys.platform == "darwin" else []
    result = run([*c_compiler(), "-shared", "-fPIC", "-Wall", "-Wextra", *flags,
                  str(PROBE_SOURCE / "probe.c"), "-o", str(output), *platform_flags])
    assert result.returncode == 0, result.stderr
    assert "warning" not in result.stderr, result.stderr
    return tmp_path


def cmake_command(tmp_path, source, *definitions):
    command = [tool("cmake"), "-S", str(source), "-B", str(tmp_path / "build"),
               f"-DPython_EXECUTABLE={sys.executable}", *definitions]
    if shutil.which("ninja") or shutil.which("ninja", path=sysconfig.get_path("scripts")):
        command += ["-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={tool('ninja')}"]
    return command


def test_consumer_built_with_the_cmake_package(tmp_path):
    configure = run(cmake_command(tmp_path, PROBE_SOURCE, f"-Dtarnik_DIR={tarnik.cmake_dir()}",
                                  f"-DPROBE_TARNIK_VERSION={tarnik.__version__}",
                                  f"-DPROBE_SUFFIX={sysconfig.get_config_var('EXT_SUFFIX')}",
                                  "-DCMAKE_BUILD_TYPE=Release"))
    assert configure.returncode == 0, configure.stdout + configure.stderr
    build = run([tool("cmake"), "--build", str(tmp_path / "build")])
    assert build.returncode == 0, build.stdout + build.stderr
    check_probe(tmp_path / "build")


def test_consumer_built_with_pkg_config(tmp_path):
    pkg_config = tool("pkg-config")
    env = dict(os.environ, PKG_CONFIG_PATH=tarnik.pkgconfig_dir())
    cflags = run([pkg_config, "--cflags", "tarnik"], env=env)
    assert cflags.returncode == 0, cflags.stderr
    # tarnik.pc names tarnik's headers only; the interpreter's come from elsewhere.
    check_probe(compile_probe(tmp_path, shlex.split(cflags.stdout) + python_include_flags()))


def test_consumer_built_with_the_cli_cflags(tmp_path):
    cflags = cli("--cflags")
    assert cflags.returncode == 0, cflags.stderr
    check_probe(compile_probe(tmp_path, shlex.split(cflags.stdout)))


SHELL_BLOCK = re.compile(r"^```sh\n(.*?)^```$", re.S | re.M)


@pytest.mark.parametrize("document", ["README.md", "docs/python-api.md", "docs/native-api.md"])
def test_documented_build_lines_run_verbatim_in_a_virtual_environment(tmp_path, document):
    # A virtual environment has `python` but no python3-config; the lines
    # must name this interpreter's suffix and flags all the same.
    (block,) = [block for block in SHELL_BLOCK.findall((ROOT / document).read_text()) if "my_module.c" in block]
    if "pkg-config" in block:
        tool("pkg-config")
    tool("cc")
    venv = tmp_path / "venv"
    created = run([sys.executable, "-m", "venv", "--without-pip", str(venv)])
    assert created.returncode == 0, created.stderr
    # The new environment sees this one's packages as site folders, so their
    # .pth files (an editable install's finder among them) work there too;
    # this interpreter's tools come before others on PATH.
    purelib = run([str(venv / "bin" / "python"), "-c", "import sysconfig; print(sysconfig.get_path('purelib'))"])
    (pathlib.Path(purelib.stdout.strip()) / "outer.pth").write_text(
        "".join(f"import site; site.addsitedir({folder!r})\n" for folder in site.getsitepackages()))
    work = tmp_path / "work"
    work.mkdir()
    source = (PROBE_SOURCE / "probe.c").read_text().replace("tarnik_probe", "my_module")
    (work / "my_module.c").write_text(source)
    env = dict(os.environ, PATH=os.pathsep.join([str(venv / "bin"), sysconfig.get_path("scripts"), os.environ["PATH"]]))
    # The lines run in another folder: a relative PYTHONPATH (a developer
    # build's) must still find this tarnik there.
    env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(folder) for folder in
                                        os.environ.get("PYTHONPATH", "").split(os.pathsep) if folder)
    built = run(["bash", "-euo", "pipefail", "-c", block], cwd=work, env=env)
    assert built.returncode == 0 and "warning" not in built.stderr, built.stdout + built.stderr
    assert (work / ("my_module" + tarnik.extension_suffix())).is_file()
    imported = run([str(venv / "bin" / "python"), "-c",
                    "import my_module; cube = my_module.make_cube(); print(cube(2.0), cube.n_f_calls)"],
                   cwd=work, env=env)
    assert imported.stdout == "8.0 1\n", imported.stdout + imported.stderr


def test_pkg_config_reports_version_and_folders():
    pkg_config = tool("pkg-config")
    env = dict(os.environ, PKG_CONFIG_PATH=tarnik.pkgconfig_dir())

    def query(*arguments):
        result = run([pkg_config, *arguments, "tarnik"], env=env)
        assert result.returncode == 0, result.stderr
        return result.stdout.strip()

    assert query("--modversion") == tarnik.__version__
    assert os.path.samefile(query("--variable=includedir"), tarnik.get_include())
    assert os.path.samefile(query("--variable=cmakedir"), tarnik.cmake_dir())
    assert query("--variable=python_version") == "%d.%d" % sys.version_info[:2]


# Configure-only projects (no compiler) for what the CMake package decides.
CMAKE_CHECKS = {
    "prefix path": ("""
        find_package(tarnik CONFIG REQUIRED)
        get_target_property(includes tarnik::headers INTERFACE_INCLUDE_DIRECTORIES)
        get_target_property(links tarnik::headers INTERFACE_LINK_LIBRARIES)
        message(STATUS "tarnik ${tarnik_VERSION} for Python ${tarnik_PYTHON_VERSION}: ${includes} ${links}")
    """, 0, lambda: "-- tarnik %s for Python %d.%d: %s Python::Module" % (
        tarnik.__version__, *sys.version_info[:2], tarnik.get_include())),
    "version too new": ("find_package(tarnik 99 CONFIG REQUIRED)", 1,
                        lambda: "The following configuration files were considered but not accepted"),
    "another python": ("""
        add_library(Python::Module INTERFACE IMPORTED)
        set(Python_VERSION_MAJOR 3)
        set(Python_VERSION_MINOR 99)
        find_package(tarnik CONFIG REQUIRED)
    """, 1, lambda: "but this project uses Python 3.99"),
    "no python headers": ("""
        set(Python_EXECUTABLE /nonexistent/python3 CACHE FILEPATH "" FORCE)
        find_package(tarnik CONFIG REQUIRED)
    """, 1, lambda: "tarnik needs the development headers of Python %d.%d, which were not found" % (
        sys.version_info[:2])),
}


@pytest.mark.parametrize("case", CMAKE_CHECKS)
def test_cmake_package_checks(tmp_path, case):
    body, status, expected = CMAKE_CHECKS[case]
    source = tmp_path / "source"
    source.mkdir()
    (source / "CMakeLists.txt").write_text(
        "cmake_minimum_required(VERSION 3.19)\nproject(check NONE)\n" + textwrap.dedent(body))
    # Found through the prefix path: CMake looks in <prefix>/tarnik/cmake.
    prefix = os.path.dirname(os.path.dirname(tarnik.cmake_dir()))
    result = run(cmake_command(tmp_path, source, f"-DCMAKE_PREFIX_PATH={prefix}"))
    output = result.stdout + result.stderr
    assert result.returncode == status, output
    assert expected() in " ".join(output.split()), output
