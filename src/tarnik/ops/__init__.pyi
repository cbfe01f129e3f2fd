"""Native vector kernels of tarnik (reached from native code only).

``tarnik.ops.moxen`` holds the kernels, ``tarnik.ops.quillet`` the closeness
predicates they call, ``tarnik.ops.into`` the kernels that write into views
their callers supply.
"""
