"""Call overhead of tarnik.vorl wrappers, side by side with the plain calls.

    python bench/bench_vorl.py

Prints nanoseconds per call and the ratio for:
  - a Cy wrapper called from Python against math.sqrt(x),
  - a bare native callable object doing the same work (the interpreter's
    generic call of an object, which a wrapper cannot avoid) against
    math.sqrt(x), whose call site the interpreter specializes,
  - a Py wrapper around a Python function against calling that function,
  - slot 0 of a Cy wrapper from native code against the function pointer.
Each figure is the best of several repeats, all in one process.
"""

import math
import timeit

import tarnik._consumer as consumer
from tarnik.vorl import PyDoubleScalarVorl

REPEATS = 7
NUMBER = 1_000_000


def best_ns(statement, namespace):
    timer = timeit.Timer(statement, globals=namespace)
    return min(timer.repeat(REPEATS, NUMBER)) / NUMBER * 1e9


def python_rows():
    def square(x):
        return x * x

    cy = consumer.family_cy("DoubleScalar", "normal")
    py = PyDoubleScalarVorl(square)
    namespace = {"cy": cy, "py": py, "square": square, "sqrt": math.sqrt, "x": 1.5}
    namespace["floor"] = consumer.CallFloor()
    sqrt_ns = best_ns("sqrt(x)", namespace)
    yield "Cy wrapper from Python vs math.sqrt(x)", best_ns("cy(x)", namespace), sqrt_ns
    yield "bare native callable vs math.sqrt(x)", best_ns("floor(x)", namespace), sqrt_ns
    yield "Py wrapper vs the Python function", best_ns("py(x)", namespace), best_ns("square(x)", namespace)


def native_row():
    cy = consumer.family_cy("DoubleScalar", "normal")
    calls = 20_000_000
    wrapped = min(consumer.time_double_scalar_slot0(cy, calls)[0] for _ in range(REPEATS)) * 1e9
    direct = min(consumer.time_direct_square(calls)[0] for _ in range(REPEATS)) * 1e9
    yield "Cy slot 0 from native code vs the pointer", wrapped, direct


def main():
    print(f"{'case':44} {'tarnik ns':>10} {'plain ns':>10} {'ratio':>7} {'extra ns':>9}")
    for name, ours, plain in (*python_rows(), *native_row()):
        print(f"{name:44} {ours:10.2f} {plain:10.2f} {ours / plain:7.2f} {ours - plain:9.2f}")


if __name__ == "__main__":
    main()
