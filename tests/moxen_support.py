"""Shared helpers of the tarnik.ops.moxen tests: calling entries through the
consumer, laying values out with any stride, capturing unraisable reports,
running calls on several threads at once, running code at a vector level."""

import contextlib
import ctypes
import os
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

from support import consumer, traceback_names, whitebox  # noqa: F401  (the moxen tests take them from here)

call = consumer.moxen_call

# Element strides (in elements) the kernels are run with: dense, gapped,
# reversed, reversed and gapped.
STEPS = [1, 2, -1, -3]


def laid_out(values, step=1, dtype=None, fill=None):
    """Return (view, base): a view holding `values` `step` elements apart in
    the fresh array `base`, whose other elements hold `fill` (NaN, or the
    largest integer, by default), so a kernel reading between elements shows it."""
    values = np.asarray(values, dtype=dtype)
    n = len(values)
    if fill is None:
        fill = np.iinfo(values.dtype).max if values.dtype.kind in "iu" else np.nan
    base = np.full(max(1, n * abs(step)), fill, dtype=values.dtype)
    view = base[::step][:n]
    view[...] = values
    return view, base


def as_array(data, dtype):
    return np.frombuffer(data, dtype=dtype)


def bits(values):
    """Exact bit patterns of float64 or complex128 values, for comparisons
    that must see NaN payloads and signs of zero."""
    values = np.ascontiguousarray(values)
    return values.view(np.uint64 if values.dtype.itemsize % 8 == 0 else np.uint32).tolist()


def exact(values):
    """Like bits, but every NaN alike (hardware NaNs carry the sign bit)."""
    values = np.ascontiguousarray(values)
    flat = values.view(np.float64 if values.dtype.kind == "c" else values.dtype)
    return ["nan" if v != v else b for v, b in zip(flat.tolist(), bits(flat))]


@contextlib.contextmanager
def unraisable_reports():
    """Collect (exception, context object) of every sys.unraisablehook call."""
    reports = []
    previous = sys.unraisablehook
    sys.unraisablehook = lambda report: reports.append((report.exc_value, report.object))
    try:
        yield reports
    finally:
        sys.unraisablehook = previous



def on_threads(function, count=8):
    """Run function(k) for k in range(count) on `count` threads released
    together; return the results in order, re-raising the first failure."""
    barrier = threading.Barrier(count)
    results = [None] * count
    errors = []

    def body(k):
        barrier.wait()
        try:
            results[k] = function(k)
        except BaseException as error:  # noqa: BLE001 - handed to the main thread
            errors.append(error)

    threads = [threading.Thread(target=body, args=(k,)) for k in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if errors:
        raise errors[0]
    return results


_capsule_pointer = ctypes.pythonapi.PyCapsule_GetPointer
_capsule_pointer.restype = ctypes.c_void_p
_capsule_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
_capsule_name = ctypes.pythonapi.PyCapsule_GetName
_capsule_name.restype = ctypes.c_char_p
_capsule_name.argtypes = [ctypes.py_object]


def capsule_name(capsule):
    return _capsule_name(capsule).decode()


def capsule_address(capsule):
    return _capsule_pointer(capsule, _capsule_name(capsule))


# ---- Vector levels --------------------------------------------------------------------
#
# moxen chooses its level once, at import, from the CPU capped by TARNIK_SIMD,
# so every test of a level runs its checks in a child interpreter started by
# start_at_level.

LEVELS = ["portable", "avx2", "avx512"]

# The variables moxen reads at import; a child sees only those it is given.
MOXEN_VARIABLES = ("TARNIK_SIMD", "TARNIK_SORT_DEPTH", "TARNIK_EXACT_FAULT", "TARNIK_EXACT_REPORT")


def level_available(level):
    """Whether this CPU supports `level` (moxen's own check)."""
    return LEVELS.index(level) <= LEVELS.index(whitebox.simd_supported())


def start_at_level(level, code, **variables):
    """Start `code` in a fresh interpreter that sees the same tarnik, with
    TARNIK_SIMD=level (None: uncapped) and the given variables; the Popen."""
    env = {k: v for k, v in os.environ.items() if k not in MOXEN_VARIABLES}
    if level is not None:
        env["TARNIK_SIMD"] = level
    env.update(variables)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(code)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, env=env)


def finish(child):
    """Wait for a child of start_at_level: a CompletedProcess."""
    out, err = child.communicate(timeout=300)
    return subprocess.CompletedProcess(child.args, child.returncode, out, err)


def run_at_level(level, code, **variables):
    return finish(start_at_level(level, code, **variables))
