"""Build with `pip install --no-build-isolation .` next to an installed tarnik."""
from setuptools import Extension, setup

import tarnik

setup(
    name="norms-c",
    version="1.0",
    ext_modules=[Extension("norms_c", ["norms.c"], include_dirs=[tarnik.get_include()])],
)
