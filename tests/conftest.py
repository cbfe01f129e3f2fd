import os
import subprocess
import sys
import textwrap

import pytest

# The slow integration files: the reliability harness, consumer builds through
# every discovery route, the headers under every compiler and mode, the
# interpreter versions.  They carry the marker `integration`, so that
# `-m "not integration"` runs the rest as the quick edit-test loop (README.md).
INTEGRATION = {"test_harness_fuzz.py", "test_harness_leaks.py", "test_harness_nomemory.py",
               "test_harness_threads.py", "test_packaging.py", "test_public_headers.py", "test_interpreters.py"}


def pytest_configure(config):
    config.addinivalue_line("markers", "integration: a test of the slow integration files (conftest.INTEGRATION)")


def pytest_collection_modifyitems(items):
    for item in items:
        if item.path.name in INTEGRATION:
            item.add_marker(pytest.mark.integration)


def run_python(code: str) -> subprocess.CompletedProcess:
    """Run `code` in a fresh interpreter that sees the same tarnik."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, env=env, timeout=120)


@pytest.fixture
def python_run():
    """Fixture form of run_python, for tests that need a fresh interpreter."""
    return run_python
