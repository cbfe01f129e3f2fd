"""Native vector kernels over one-dimensional strided views.

The module has no Python-callable functions.  Native modules of the package
call its kernels through ``__native_api__``, a dictionary from entry name to
a capsule whose name is the entry's C signature text, for example
``"double (SliceView)"`` for ``mean``; ``import_moxen()`` of
``tarnik/moxen.h`` binds all of them, each checked against its text.

The 45 entries, in publication order:

- equality and closeness: ``cequal``, ``allclose``, ``callclose``,
  ``anyclose``, ``canyclose``, and ``equal_0`` to ``equal_5``;
- element-wise (new result arrays): ``sign``, ``csign``, ``fabs``, ``cabs``,
  ``sqrt``, ``csqrt``;
- reductions and norms: ``width``, ``cwidth``, ``norm``, ``cnorm``,
  ``cprod``, ``mean``, ``sum_0`` to ``sum_6``, ``prod_0`` to ``prod_6``;
- order statistics, sorting and gathering: ``min``, ``max``, ``argmin``,
  ``argmax``, ``argminmax``, ``sort`` (in place), ``argsort``, ``permute``.

A ``c`` prefix marks the complex variant; the suffix of the template entries
is the element type: 0 int, 1 unsigned int, 2 long, 3 unsigned long (all 32
bits), 4 float, 5 double, 6 double complex.  Kernels may run without the GIL.
"""

from typing import Any

from typing_extensions import CapsuleType

__native_api__: dict[str, CapsuleType]
"""Entry name -> capsule named with the entry's signature text (45 entries, in publication order)."""
__test__: dict[str, Any]
