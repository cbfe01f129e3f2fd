"""Native vector kernels of tarnik (reached from native code only)."""
