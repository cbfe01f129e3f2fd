"""Build with `pip install --no-build-isolation .` next to an installed tarnik
(and Cython)."""
import os

from Cython.Build import cythonize
from setuptools import Extension, setup

import tarnik

setup(
    name="norms-cython",
    version="1.0",
    ext_modules=cythonize(
        [Extension("norms_cython", ["norms_cython.pyx", "helper.c"], include_dirs=[tarnik.get_include()],
                   # one binding for both files: the .pyx binds, helper.c calls
                   define_macros=[("TARNIK_SHARED_BINDINGS", None)])],
        # the .pxd declarations live in the tarnik package
        include_path=[os.path.dirname(os.path.dirname(tarnik.__file__))],
    ),
)
