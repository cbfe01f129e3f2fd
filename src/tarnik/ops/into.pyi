"""Native kernels that write into views the caller supplies (reached from native code only).

The module has no Python-callable functions.  Its ``__native_api__`` maps
each of 8 entry names to a capsule whose name is the entry's C signature
text; ``import_into()`` of ``tarnik/into.h`` binds them, each checked against
its text:

- ``sign``, ``csign``, ``fabs``, ``cabs``, ``sqrt``, ``csqrt``:
  ``"int (SliceView, SliceView, TarnikElementType)"``;
- ``argsort``: ``"int (SliceView, SliceView, TarnikElementType, struct
  ArgsortOptions *optional_args)"``;
- ``permute``: ``"int (SliceView, SliceView, SliceView, TarnikElementType)"``.

Each computes what the kernel of the same name in ``tarnik.ops.moxen``
returns, bit for bit, into the caller's view, never takes the GIL, makes no
Python object and reports a failure as a status code.
"""

from typing_extensions import CapsuleType

__native_api__: dict[str, CapsuleType]
"""Entry name -> capsule named with the entry's signature text (8 entries, in publication order)."""
