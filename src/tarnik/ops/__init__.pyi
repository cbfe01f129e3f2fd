"""Native vector kernels of tarnik, for native code (from Python: tarnik.kernels).

``tarnik.ops.moxen`` holds the kernels, ``tarnik.ops.quillet`` the closeness
predicates they call, ``tarnik.ops.into`` the kernels that write into views
their callers supply.
"""
