"""Helpers every topic of the tests uses."""

import textwrap
import traceback

INTERPRETER_CHANGE = ("<class 'ImportError'>: Interpreter change detected - this module can only be "
                      "loaded into one interpreter per process.")


def traceback_names(error):
    """The names of the traceback entries of `error`, outermost first."""
    return [frame.name for frame in traceback.extract_tb(error.__traceback__)]


def import_in_a_second_interpreter(run_python, module_name):
    """Import `module_name` in a fresh process, then in a second interpreter
    of it; return what the second import raised, as the interpreter reports it."""
    done = run_python(textwrap.dedent(f"""
        import _xxsubinterpreters as interpreters
        import {module_name}
        interpreter = interpreters.create()
        try:
            interpreters.run_string(interpreter, "import {module_name}")
        except interpreters.RunFailedError as error:
            print(error)
        finally:
            interpreters.destroy(interpreter)
        """))
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()
