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


# A fuzzing run with a fresh seed (TARNIK_HARNESS_SEED at the ci and long
# scales) names it in the header and under every failing fuzz test, so a
# failure can be re-run from it.
def _fuzz_rerun_line():
    if os.environ.get("TARNIK_HARNESS", "quick") == "quick" or not os.environ.get("TARNIK_HARNESS_SEED"):
        return None
    import harness

    return harness.fuzz_rerun_line()


def pytest_report_header(config):
    line = _fuzz_rerun_line()
    return [line] if line else []


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.failed and item.path.name == "test_harness_fuzz.py":
        line = _fuzz_rerun_line()
        if line:
            report.sections.append(("fuzzing seed", line))
