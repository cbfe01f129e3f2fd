"""Allocation-failure sweep over the import of one tarnik module.

Run as a script in a fresh interpreter (the harness tests and tools/stress do):

    python harness_import_sweep.py MODULE SELECTION [WINDOW]

MODULE     tarnik.ops.quillet, tarnik.ops.moxen, tarnik.ops.into, tarnik.vorl, tarnik.native, or the tests' module
           tarnik_consumer (which binds the other modules through the public headers)
SELECTION  "all"; "sample:COUNT:SEED" (COUNT points drawn with the seed, the
           first and last points always among them); or "head:HEAD:COUNT:SEED"
           (the first HEAD points, and COUNT drawn from the rest)
WINDOW     how many consecutive points past the end must import for the
           count of allocations to end there (32; 4 for a quick estimate)

The interpreter imports what MODULE needs but does not own (tarnik.ops.quillet
for moxen, numpy for vorl), finds where MODULE lives and counts the allocations of
loading it.  Then, for each chosen point k, it forks: the child makes
allocation k (counted from 0 once the hooks are set) fail while it loads
MODULE as the import system would, and again for a second load after that
one, and reports what they raised; whatever they raised, the child then
imports MODULE with memory back and checks that the module is complete and
works.  A child that dies or hangs is reported with
its signal.  The last line of output is a JSON summary:

    {"module", "points", "swept", "outcomes": {outcome: count}, "faults": [[k, description], ...]}

An outcome is "imported", "MemoryError", or anything else; a fault is every
other outcome, every incomplete or unusable module, every death.
"""

import gc
import importlib
import importlib.util
import json
import os
import random
import signal
import sys

import _testcapi
import ctypes


class SliceView(ctypes.Structure):
    _fields_ = [("owner", ctypes.py_object), ("data", ctypes.c_void_p), ("shape", ctypes.c_int64 * 8),
                ("strides", ctypes.c_int64 * 8), ("suboffsets", ctypes.c_int64 * 8)]


capsule_pointer = ctypes.pythonapi.PyCapsule_GetPointer
capsule_pointer.restype = ctypes.c_void_p
capsule_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
capsule_name = ctypes.pythonapi.PyCapsule_GetName
capsule_name.restype = ctypes.c_char_p
capsule_name.argtypes = [ctypes.py_object]

_INTO_MAP = b"int (SliceView, SliceView, TarnikElementType)"
INTO_ENTRIES = [(name, _INTO_MAP) for name in ("sign", "csign", "fabs", "cabs", "sqrt", "csqrt")] + [
    ("argsort", b"int (SliceView, SliceView, TarnikElementType, struct ArgsortOptions *optional_args)"),
    ("permute", b"int (SliceView, SliceView, SliceView, TarnikElementType)")]


def call_sum_5(capsule, values):
    """sum_5 through its capsule, with a lent view of a ctypes array."""
    items = (ctypes.c_double * len(values))(*values)
    view = SliceView(ctypes.py_object(items), ctypes.addressof(items))
    view.shape[0], view.strides[0], view.suboffsets[0] = len(values), 8, -1
    kernel = ctypes.CFUNCTYPE(ctypes.c_double, SliceView)(capsule_pointer(capsule, b"double (SliceView)"))
    return kernel(view)

PREREQUISITES = {
    "tarnik.ops.quillet": ["tarnik.ops"],
    "tarnik.ops.moxen": ["tarnik.ops.quillet"],
    "tarnik.ops.into": ["tarnik.ops.moxen"],
    "tarnik.vorl": ["tarnik", "numpy"],
    "tarnik.native": ["tarnik"],
    "tarnik_consumer": ["tarnik.vorl", "tarnik.ops.moxen", "tarnik.ops.into", "tarnik.native"],
    "tarnik.kernels": ["tarnik.ops.moxen", "tarnik.ops.into", "tarnik.native", "numpy"],
}

VORL_CLASSES = [
    f"{prefix}{family}Vorl"
    for family in ["DoubleScalar", "DoubleBiScalar", "ComplexScalar", "ComplexBiScalar", "DoubleVector",
                   "ComplexVector", "NdArray"]
    for prefix in ["", "Cy", "Py"]
]


def load(spec):
    """What the import system does to load an extension module once it has
    found it (importlib's _load_unlocked), without its module locks: under
    memory failure those locks fail in ways of their own (and may stay held),
    which would hide what the module does."""
    module = importlib.util.module_from_spec(spec)  # the create slot
    sys.modules[spec.name] = module
    try:
        spec.loader.exec_module(module)  # the exec slot
    except BaseException:
        sys.modules.pop(spec.name, None)
        raise


def attempt(spec, start):
    """Load the module with allocation `start` failing; return the exception
    raised, or None."""
    gc.collect()
    gc.disable()  # no collection in the middle: every run counts the same allocations
    _testcapi.set_nomemory(start, start + 1)
    try:
        load(spec)
        error = None
    except BaseException as caught:  # noqa: BLE001 - classified below
        error = caught
    _testcapi.remove_mem_hooks()
    gc.enable()
    return error


def count_allocations(spec, window):
    """Allocations of a clean import, found in forked children: the first k
    from which making any one allocation fail no longer keeps a complete
    module from being imported, for `window` consecutive points (a failure
    may be absorbed harmlessly).  A window of 4 is a quick estimate; 32 sees
    past every stretch of absorbed failures the modules have."""
    def imports_despite(k):
        return run_forked(lambda: 0 if attempt(spec, k) is None and completeness(spec.name) is None else 1) == 0

    def past_the_end(k):
        return all(imports_despite(k + i) for i in range(window))

    high = 64
    while not past_the_end(high):
        high *= 2
        if high > 1 << 20:
            raise SystemExit(f"{spec.name}: no complete import even with allocation {high} failing")
    low = high // 2
    while low < high:
        middle = (low + high) // 2
        if past_the_end(middle):
            high = middle
        else:
            low = middle + 1
    return low


def run_forked(body):
    """Run body() in a forked child; its exit status (or -signal).  A child
    that hangs is stopped by an alarm after a minute."""
    pid = os.fork()
    if pid == 0:
        code = 3
        try:
            signal.alarm(60)
            code = body()
        finally:
            os._exit(code)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status)


def shape_of(module):
    """What a module shows: its names, and the keys of its entry table."""
    api = vars(module).get("__native_api__")
    return {"names": sorted(vars(module)), "api": list(api) if isinstance(api, dict) else None}


REFERENCE = {}  # shape_of the module after a clean import (in a child), set by main


def completeness(name):
    """What is wrong with the imported module and its use, or None."""
    module = sys.modules.get(name)
    if module is None:
        return "not in sys.modules after a clean import"
    shape = shape_of(module)
    if shape != REFERENCE:
        return f"{name} shows {shape}, a clean import {REFERENCE}"
    if name == "tarnik.ops.moxen":
        if len(module.__native_api__) != 45 or module.__test__ != {}:
            return f"moxen has {len(module.__native_api__)} entries, __test__ {module.__test__!r}"
        if call_sum_5(module.__native_api__["sum_5"], [0.5, 1.5, 2.0]) != 4.0:
            return "moxen sum_5 gives a wrong result"
    elif name == "tarnik.ops.into":
        if [(entry, capsule_name(capsule)) for entry, capsule in module.__native_api__.items()] != INTO_ENTRIES:
            return f"into publishes {list(module.__native_api__)}"
    elif name == "tarnik.kernels":
        import numpy
        if module.sum(numpy.arange(4.0)) != 6.0 or module.fabs([-1.5]).tolist() != [1.5]:
            return "kernels give wrong results"
    elif name == "tarnik.native":
        if not callable(module.from_function):
            return "native has no from_function"
    elif name == "tarnik_consumer":
        if [row[0] for row in module.moxen_entries()] != list(sys.modules["tarnik.ops.moxen"].__native_api__):
            return "the consumer bound other moxen entries"
        import numpy
        if bytes(module.moxen_call("fabs", numpy.arange(-2.0, 1.0), runtime_views=True, result="object")) != \
                numpy.array([2.0, 1.0, 0.0]).tobytes():
            return "the consumer's views read wrong elements"
    elif name == "tarnik.vorl":
        missing = [c for c in ["TrackedVorl", *VORL_CLASSES] if not isinstance(getattr(module, c, None), type)]
        if missing or module.__all__ != VORL_CLASSES or module.__test__ != {} or module.np.__name__ != "numpy":
            return f"vorl lacks {missing} or has a wrong __all__, __test__ or np"
        for cls in VORL_CLASSES:
            if "__native_ops__" not in vars(getattr(module, cls)):
                return f"vorl.{cls} has no __native_ops__"
        import numpy
        square = module.PyDoubleScalarVorl(lambda x: x * x)
        identity = module.PyDoubleVectorVorl(lambda x: x)
        if square(3.0) != 9.0 or list(identity(numpy.arange(3.0))) != [0.0, 1.0, 2.0] or square.n_f_calls != 1:
            return "vorl wrappers give wrong results"
    return None


def reference_shape(name):
    """shape_of the module after a clean import, made in a forked child."""
    read, write = os.pipe()

    def body():
        os.write(write, json.dumps(shape_of(importlib.import_module(name))).encode())
        return 0

    if run_forked(body) != 0:
        raise SystemExit(f"a clean import of {name} fails")
    os.close(write)
    data = b""
    while chunk := os.read(read, 65536):
        data += chunk
    os.close(read)
    return json.loads(data)


def describe(error):
    return "imported" if error is None else "MemoryError" if type(error) is MemoryError else \
        f"{type(error).__name__}: {error}"


def sweep_point(spec, k, report):
    name = spec.name

    def body():
        # The same point twice: the first load, then a load after the failed
        # one (types already readied, constants already made).
        first, second = describe(attempt(spec, k)), describe(attempt(spec, k))
        outcome = first if second in ("imported", "MemoryError") else f"{first}, then {second}"
        try:
            importlib.import_module(name)
            problem = completeness(name)
        except BaseException as error:  # noqa: BLE001
            problem = f"clean import after the failure raised {type(error).__name__}: {error}"
        os.write(report, (json.dumps([outcome, problem]) + "\n").encode())
        return 0

    return run_forked(body)


def main():
    name, selection = sys.argv[1:3]
    window = int(sys.argv[3]) if len(sys.argv) > 3 else 32
    for prerequisite in PREREQUISITES[name]:
        importlib.import_module(prerequisite)
    spec = importlib.util.find_spec(name)
    REFERENCE.update(reference_shape(name))
    points = count_allocations(spec, window)
    candidates = list(range(points + 8))  # a few past the end: the import's last steps
    if selection.startswith("sample:"):
        _, count, seed = selection.split(":")
        chosen = set(random.Random(int(seed)).sample(candidates, min(int(count), len(candidates))))
        candidates = sorted(chosen | {0, points - 1})
    elif selection.startswith("head:"):
        _, head, count, seed = selection.split(":")
        rest = candidates[int(head):]
        chosen = set(random.Random(int(seed)).sample(rest, min(int(count), len(rest))))
        candidates = sorted(set(candidates[:int(head)]) | chosen | {points - 1})
    outcomes, faults = {}, []
    read, write = os.pipe()
    for k in candidates:
        status = sweep_point(spec, k, write)
        if status != 0:
            outcome, problem = f"died with status {status}", None
        else:
            line = b""
            while not line.endswith(b"\n"):
                line += os.read(read, 65536)
            outcome, problem = json.loads(line)
        outcomes[outcome] = outcomes.get(outcome, 0) + 1
        if outcome not in ("imported", "MemoryError") or problem is not None:
            faults.append([k, f"{outcome}; {problem}" if problem else outcome])
    print(json.dumps({"module": name, "points": points, "swept": len(candidates),
                      "outcomes": outcomes, "faults": faults}))


if __name__ == "__main__":
    main()
