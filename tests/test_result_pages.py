"""Large result arrays are advised into transparent huge pages, as NumPy
advises its arrays of 4 MiB and more.  (Smaller ones are not advised, but
memory freed by an advised array keeps its advice when it is reused, so
that is not tested.)"""

import sys

import numpy as np
import pytest

from support import consumer

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="madvise and smaps are Linux's")


def advice_at(address):
    """The VmFlags of the mapping that holds `address` in this process."""
    with open("/proc/self/smaps") as smaps:
        inside = False
        for line in smaps:
            head = line.split()[0]
            if "-" in head and not head.endswith(":"):
                low, high = (int(part, 16) for part in head.split("-"))
                inside = low <= address < high
            elif inside and head == "VmFlags:":
                return line.split()[1:]
    raise LookupError(hex(address))


@pytest.mark.parametrize("n", [1 << 19, 3 << 19])
def test_results_of_4_mib_and_more_are_advised_into_huge_pages(n):
    x = np.linspace(-1.0, 1.0, n)
    result = consumer.moxen_call("fabs", x, result="object")
    data = np.asarray(result)
    address = data.ctypes.data
    assert np.array_equal(data, np.abs(x))
    # Starting on a 2 MiB boundary, every page of the data can be huge.
    assert address % (1 << 21) == 0
    assert "hg" in advice_at(address) and "hg" in advice_at(address + data.nbytes - 1)
