"""Kernels and the GIL: a kernel that needs neither to raise nor to allocate
never waits for the GIL, so a native caller that holds it while its worker
threads run kernels can join them; and kernels on many native threads scale."""

import textwrap

import numpy as np
import pytest

import tarnik.ops.moxen as moxen
from support import consumer, last_line_within

# Kernels that allocate a result take the GIL to do so.
ALLOCATING = {"sign", "csign", "fabs", "cabs", "sqrt", "csqrt", "argsort", "permute"}
COMPLEX = {"cequal", "callclose", "canyclose", "csign", "cabs", "cwidth", "csqrt", "cnorm", "cprod",
           "sum_6", "prod_6"}
NON_ALLOCATING = [name for name in moxen.__native_api__ if name not in ALLOCATING]


def test_kernels_never_wait_for_a_gil_their_caller_holds():
    # Each kernel runs on 4 native threads that the caller joins while it
    # holds the GIL; one that waited for the GIL would hang the child.
    code = textwrap.dedent(f"""
        import numpy as np
        import tarnik_consumer as c
        real, complex_ = np.linspace(-1.0, 1.0, 1001), np.linspace(-1.0, 1.0, 1001) * (1 + 1j)
        for name in {NON_ALLOCATING!r}:
            print(name, flush=True)
            c.threads_run(name, complex_ if name in {sorted(COMPLEX)!r} else real, 4, 20, hold_gil=True)
        print("joined", flush=True)
    """)
    last, err = last_line_within(code)
    assert last == "joined", f"{last} waited for the GIL\n{err}"


@pytest.mark.parametrize("name", sorted(ALLOCATING))
def test_allocating_kernels_run_on_threads_without_the_gil(name):
    x = np.linspace(-1.0, 1.0, 257) * ((1 + 1j) if name in COMPLEX else 1)
    assert consumer.threads_run(name, x, 4, 50) >= 0.0


@pytest.mark.parametrize("name, x, expected", [
    ("fabs", np.array([-1.5, 2.0, -0.0]), [1.5, 2.0, 0.0]),
    ("sqrt", np.array([4.0, 9.0]), [2.0, 3.0]),
    ("csqrt", np.array([-4 + 0j]), [2j]),
    ("sign", np.array([-3.0, 0.0, 5.0]), [-1, 0, 1]),
])
def test_small_calls(name, x, expected):
    result = consumer.small_call(name, x)
    assert list(result) == expected and type(result.base).__name__ == "ResultArray"
