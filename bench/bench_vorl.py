"""Call overhead of tarnik.vorl wrappers, side by side with the plain calls.

    python bench/bench_vorl.py

Prints nanoseconds per call and the ratio for:
  - a Cy wrapper called from Python against math.sqrt(x),
  - a bare native callable object doing the same work (the interpreter's
    generic call of an object, which a wrapper cannot avoid) against
    math.sqrt(x), whose call site the interpreter specializes,
  - a Py wrapper around a Python function against calling that function,
  - slot 0 of a Cy wrapper from native code against the function pointer.
Each figure is the best of several rounds that alternate the statements, all
in one process.
"""

import math
import pathlib
import sys
import timeit

from tarnik.vorl import PyDoubleScalarVorl

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests"))
import testmodules  # the tests' native modules, built on first use

consumer = testmodules.consumer()

ROUNDS = 15
NUMBER = 200_000


def best_ns(statements, namespace):
    """Best time per call of each statement, measured in alternating rounds so
    that a change of the machine's speed touches all of them alike."""
    timers = {statement: timeit.Timer(statement, globals=namespace) for statement in statements}
    best = dict.fromkeys(statements, float("inf"))
    for _ in range(ROUNDS):
        for statement, timer in timers.items():
            best[statement] = min(best[statement], timer.timeit(NUMBER) / NUMBER * 1e9)
    return best


def python_rows():
    def square(x):
        return x * x

    cy = consumer.family_cy("DoubleScalar", "normal")
    py = PyDoubleScalarVorl(square)
    namespace = {"cy": cy, "py": py, "square": square, "sqrt": math.sqrt, "x": 1.5,
                 "floor": consumer.CallFloor()}
    ns = best_ns(["cy(x)", "floor(x)", "sqrt(x)", "py(x)", "square(x)"], namespace)
    yield "Cy wrapper from Python vs math.sqrt(x)", ns["cy(x)"], ns["sqrt(x)"]
    yield "bare native callable vs math.sqrt(x)", ns["floor(x)"], ns["sqrt(x)"]
    yield "Py wrapper vs the Python function", ns["py(x)"], ns["square(x)"]


def native_row():
    cy = consumer.family_cy("DoubleScalar", "normal")
    calls = 20_000_000
    wrapped = direct = float("inf")
    for _ in range(ROUNDS // 2):
        wrapped = min(wrapped, consumer.time_double_scalar_slot0(cy, calls)[0] * 1e9)
        direct = min(direct, consumer.time_direct_square(calls)[0] * 1e9)
    yield "Cy slot 0 from native code vs the pointer", wrapped, direct


def main():
    print(f"{'case':44} {'tarnik ns':>10} {'plain ns':>10} {'ratio':>7} {'extra ns':>9}")
    for name, ours, plain in (*python_rows(), *native_row()):
        print(f"{name:44} {ours:10.2f} {plain:10.2f} {ours / plain:7.2f} {ours - plain:9.2f}")


if __name__ == "__main__":
    main()
