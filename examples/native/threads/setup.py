"""Build with `pip install --no-build-isolation .` next to an installed tarnik."""
from setuptools import Extension, setup

import tarnik

setup(
    name="quadrature-c",
    version="1.0",
    ext_modules=[Extension("quadrature_c", ["quadrature.c"], include_dirs=[tarnik.get_include()],
                           libraries=["m"], extra_link_args=["-pthread"])],
)
