"""Closeness predicates for tarnik.ops.moxen (reached from native code only).

``__native_api__`` holds two entries, ``isclose`` with the signature text
``"int (double, double, struct CloseOptions *optional_args)"`` and
``cisclose`` with ``"int (double complex, double complex, struct CloseOptions
*optional_args)"``.  ``a`` is close to the reference ``b`` when ``a == b`` or,
both being finite, ``|a - b| <= atol + rtol * |b|`` (defaults rtol 1e-05,
atol 1e-08; ``|.|`` of a complex number is its modulus).  A NaN is never
close.  ``tarnik/quillet.h`` declares them.
"""

from typing_extensions import CapsuleType

__native_api__: dict[str, CapsuleType]
"""Entry name -> capsule named with the entry's signature text."""
