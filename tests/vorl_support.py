"""The table of the seven wrapper families, in registration order, that the
tarnik.vorl tests share, and the comparison of their results.

A row says what a family's wrappers give for one valid call: from a Python
callable, from the test consumer's C functions (tarnik_consumer, which
calls the native tables as a third-party module would), after failures and
from overrides."""

from dataclasses import dataclass
from typing import Any, Callable

import numpy as np

from support import consumer  # noqa: F401  (the tests take it from here)
from support import traceback_names  # noqa: F401
from tarnik import vorl


@dataclass(frozen=True)
class Elements:
    """The result of a vector family: a view object holding these elements."""
    values: tuple


@dataclass(frozen=True)
class Family:
    name: str
    args: tuple              # a valid call
    f: Callable              # a Python callable of the family
    result: Any              # what a Py wrapper around f gives for args
    native: Any              # what the consumer's "normal" C function gives for args
    native_failure: Any      # what its "fail" function returns along with its error (None: no value)
    zero: Any                # what a native caller sees with a Python-side failure
    bad_result: Any          # a result of f that does not convert ...
    bad_result_error: type   # ... and the error it gives
    bad_override: Any        # a result of an override that does not convert (TypeError)
    bad_arg: Any             # an argument that does not convert (TypeError)
    override: Any            # what a subclass's eval returns ...
    override_result: Any     # ... and what the caller then gets
    received: str            # how a callable or override receives an argument

    @property
    def classes(self):
        return tuple(getattr(vorl, f"{prefix}{self.name}Vorl") for prefix in ("", "Cy", "Py"))

    @property
    def params(self):
        return ("a", "b") if len(self.args) == 2 else ("x",)

    def __str__(self):
        return self.name


def square(x):
    return x * x


def plus_one(x):
    return np.asarray(x) + 1


VALUES = np.arange(1.0, 4.0)
COMPLEX_VALUES = VALUES + 1j * VALUES
ARRAY = np.array([1.0, 2.0])

FAMILIES = [
    Family("DoubleScalar", (3,), square, 9.0, 9.0, 5.0, 0.0, "text", TypeError, "text", "3", 7, 7.0,
           "float"),
    Family("DoubleBiScalar", (3, 1), lambda a, b: (a + b, a - b), (4.0, 2.0), (4.0, 2.0), (5.0, 6.0),
           (0.0, 0.0), [1.0, 2.0], TypeError, [1.0, 2.0], "3", (1, 2), (1.0, 2.0), "float"),
    Family("ComplexScalar", (1j,), square, -1 + 0j, -1 + 0j, 5 + 1j, 0j, "text", TypeError, "text", "3",
           2, 2 + 0j, "complex"),
    Family("ComplexBiScalar", (1j, 1j), lambda a, b: (a * b, a + b), (-1 + 0j, 2j), (-1 + 0j, 2j),
           (5 + 0j, 6 + 0j), (0j, 0j), [1, 2], TypeError, [1, 2], "3", (1, 2j), (1 + 0j, 2j), "complex"),
    Family("DoubleVector", (VALUES,), plus_one, Elements((2.0, 3.0, 4.0)), Elements((2.0, 4.0, 6.0)),
           None, None, [1.0, 2.0], TypeError, [1.0, 2.0], [1.0, 2.0], np.array([7.0, 8.0]),
           Elements((7.0, 8.0)), "view"),
    Family("ComplexVector", (COMPLEX_VALUES,), plus_one, Elements((2 + 1j, 3 + 2j, 4 + 3j)),
           Elements((1 - 1j, 2 - 2j, 3 - 3j)), None, None, [1.0, 2.0], TypeError, [1.0, 2.0], [1.0, 2.0],
           np.array([7 + 1j, 8 + 0j]), Elements((7 + 1j, 8 + 0j)), "view"),
    Family("NdArray", (ARRAY,), lambda x: x + 1, np.array([2.0, 3.0]), np.array([2.0, 4.0]), None, None,
           ["a", "b"], ValueError, [1, 2], [1.0], None, None, "array"),
]
BY_NAME = {family.name: family for family in FAMILIES}
VECTOR_FAMILIES = [BY_NAME["DoubleVector"], BY_NAME["ComplexVector"]]


def assert_same(actual, expected):
    """Equal values of the same types, element by element for tuples, arrays
    and view objects."""
    if isinstance(expected, Elements):
        assert type(actual).__name__ == "View"
        assert_same(tuple(actual), expected.values)
    elif isinstance(expected, np.ndarray):
        assert isinstance(actual, np.ndarray) and actual.dtype == np.float64
        np.testing.assert_array_equal(actual, expected)
    elif isinstance(expected, tuple):
        assert type(actual) is tuple and len(actual) == len(expected)
        for item, expected_item in zip(actual, expected):
            assert_same(item, expected_item)
    else:
        assert type(actual) is type(expected) and actual == expected


def assert_received(family, got, given):
    """What a callable or override of `family` got for the argument `given`:
    a Python float or complex, a view object over `given`, or `given` itself."""
    if family.received == "array":
        assert got is given
    elif family.received == "view":
        assert type(got).__name__ == "View" and got.base is given and list(got) == list(given)
    else:
        assert_same(got, complex(given) if family.received == "complex" else float(given))
