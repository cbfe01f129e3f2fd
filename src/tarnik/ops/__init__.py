"""Native vector kernels of tarnik, for native code (from Python: tarnik.kernels)."""
