"""scipy.integrate.quad over one numba function, handed over four ways.

    python bench/bench_interop.py

Prints, per evaluation quad makes (its time over its evaluation count), the
cost of:
  - SciPy's own LowLevelCallable of the numba cfunc (the baseline),
  - tarnik's low-level callable of a Cy wrapper around that cfunc (counted,
    through the wrapper's table),
  - the Cy wrapper's function read back with function_capsule (uncounted),
  - the Cy wrapper passed as a Python callable, and the numba function's
    Python original,
each with its ratio to the baseline and the extra nanoseconds per
evaluation, and checks that the counted wrapper's n_f_calls equals quad's
evaluation count.  The integrand oscillates so that quad subdivides and
makes a few thousand evaluations per call.  Each figure is the best of
several rounds that alternate the ways, all in one process.
"""

import math
import os
import timeit

import numba
import scipy
import scipy.integrate

import tarnik.native
import tarnik.vorl

ROUNDS = 9
LIMIT = 400
A, B = 0.0, 20.0


def wave(x):
    return math.sin(40.0 * x) * math.exp(-0.1 * x)


native_wave = numba.cfunc("float64(float64)")(wave)


def quad(function):
    value, _, info = scipy.integrate.quad(function, A, B, limit=LIMIT, full_output=1)
    return value, info["neval"]


def main():
    counted = tarnik.native.from_function(tarnik.vorl.CyDoubleScalarVorl, native_wave)
    ways = {
        "scipy LowLevelCallable(cfunc.ctypes)": scipy.LowLevelCallable(native_wave.ctypes),
        "tarnik low_level_callable(Cy wrapper)": scipy.LowLevelCallable(tarnik.native.low_level_callable(counted)),
        "tarnik function_capsule(Cy wrapper)": scipy.LowLevelCallable(tarnik.native.function_capsule(counted)),
        "Cy wrapper as a Python callable": counted,
        "the Python function": wave,
    }
    baseline_value, evaluations = quad(next(iter(ways.values())))
    counted.n_f_calls = 0
    value, neval = quad(ways["tarnik low_level_callable(Cy wrapper)"])
    assert value == baseline_value and counted.n_f_calls == neval == evaluations, (counted.n_f_calls, neval)
    print(f"quad over a counted wrapper: n_f_calls {counted.n_f_calls} == quad's neval {neval}")

    timers = {name: timeit.Timer(lambda f=function: quad(f)) for name, function in ways.items()}
    number = {name: 200 if "Python" not in name else 10 for name in ways}
    best = dict.fromkeys(ways, float("inf"))
    for _ in range(ROUNDS):
        for name, timer in timers.items():
            best[name] = min(best[name], timer.timeit(number[name]) / number[name] / evaluations * 1e9)

    load = os.getloadavg()[0]
    print(f"{evaluations} evaluations per quad; load average {load:.1f} on {os.cpu_count()} cores")
    base = best["scipy LowLevelCallable(cfunc.ctypes)"]
    print(f"{'way':42s} {'ns/eval':>9s} {'ratio':>7s} {'extra ns':>9s}")
    for name, ns in best.items():
        print(f"{name:42s} {ns:9.1f} {ns / base:7.2f} {ns - base:9.1f}")


if __name__ == "__main__":
    main()
