"""tarnik.vorl as a module: attributes, class registration, native tables,
the create and exec slots, and binding to types."""

import builtins
import ctypes
import types
import warnings

import numpy
import pytest

import tarnik.vorl as vorl
from vorl_support import FAMILIES as FAMILY_ROWS, consumer

FAMILIES = [family.name for family in FAMILY_ROWS]  # in registration order
CLASSES = [name for family in FAMILIES for name in (f"{family}Vorl", f"Cy{family}Vorl", f"Py{family}Vorl")]

capsule_name = ctypes.pythonapi.PyCapsule_GetName
capsule_name.restype = ctypes.c_char_p
capsule_name.argtypes = [ctypes.py_object]


def test_module_attributes():
    assert len(CLASSES) == 21 and vorl.__all__ == CLASSES
    assert isinstance(vorl.TrackedVorl, type) and "TrackedVorl" not in vorl.__all__
    assert vorl.np is numpy
    assert vorl.__test__ == {}
    assert vorl.__builtins__ is builtins
    assert vorl.__doc__ is None
    assert vorl.__spec__.origin == vorl.__file__


@pytest.mark.parametrize("name", CLASSES)
def test_classes_publish_a_nameless_table(name):
    cls = getattr(vorl, name)
    assert cls.__module__ == "tarnik.vorl" and cls.__qualname__ == name
    capsule = cls.__dict__["__native_ops__"]
    assert type(capsule).__name__ == "PyCapsule"
    assert capsule_name(capsule) is None
    assert "__native_ops__" not in vorl.TrackedVorl.__dict__


@pytest.mark.parametrize("family", FAMILIES)
def test_class_hierarchy_and_flags(family):
    base, cy, py = (getattr(vorl, f"{prefix}{family}Vorl") for prefix in ("", "Cy", "Py"))
    assert (cy.__base__, py.__base__, base.__base__) == (base, base, vorl.TrackedVorl)
    assert vorl.TrackedVorl.__base__ is object
    assert vorl.TrackedVorl.__doc__ == "abstract class"
    assert base.__doc__ is None and cy.__doc__ is None
    gc_flag = 1 << 14
    assert [bool(cls.__flags__ & gc_flag) for cls in (vorl.TrackedVorl, base, cy, py)] == [
        False, False, False, True]
    for cls in (vorl.TrackedVorl, base, cy, py):
        type(f"Sub{cls.__name__}", (cls,), {})  # every class may be subclassed


def test_public_layout_sizes_match_the_classes():
    sizes = consumer.family_sizes()
    assert sorted(sizes) == sorted(["TrackedVorl"] + CLASSES)
    for name, size in sizes.items():
        assert getattr(vorl, name).__basicsize__ == size


def test_create_returns_the_existing_module_and_exec_does_nothing_twice():
    assert consumer.create_again(vorl) is vorl
    consumer.exec_again(vorl, vorl)  # same module: nothing is initialised again
    with pytest.raises(RuntimeError, match=r"^Module 'vorl' has already been imported\. "
                                           r"Re-initialisation is not supported\.$"):
        consumer.exec_again(vorl, types.ModuleType("other"))


def test_reimport_after_removal_gives_the_same_module(python_run):
    result = python_run("""
        import sys, tarnik.vorl as first
        wrapper = first.PyDoubleScalarVorl(abs)
        del sys.modules["tarnik.vorl"]
        import tarnik.vorl as second
        assert second is first and wrapper(-2.0) == 2.0
        assert type(wrapper) is second.PyDoubleScalarVorl
    """)
    assert result.returncode == 0, result.stderr


def test_missing_numpy_fails_the_import_and_a_later_import_starts_afresh(python_run):
    result = python_run("""
        import sys
        sys.modules["numpy"] = None
        try:
            import tarnik.vorl
        except ImportError as error:
            print(type(error).__name__, error)
            print([frame.name for frame in __import__("traceback").extract_tb(error.__traceback__)][-1])
        del sys.modules["numpy"]
        import tarnik.vorl
        print(tarnik.vorl.PyDoubleScalarVorl(abs)(-3.0))
    """)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0].startswith("ModuleNotFoundError") and "numpy" in lines[0]
    assert lines[1] == "init tarnik.vorl"
    assert lines[2] == "3.0"


class TestBindType:
    """The instance-size check other modules run when they bind to a type."""

    def test_equal_or_larger_size_binds(self):
        assert consumer.bind_type(vorl, "tarnik.vorl", "CyDoubleScalarVorl",
                                  vorl.CyDoubleScalarVorl.__basicsize__, False) is vorl.CyDoubleScalarVorl

    def test_smaller_type_than_expected_is_an_error(self):
        size = vorl.TrackedVorl.__basicsize__
        with pytest.raises(ValueError) as error:
            consumer.bind_type(vorl, "tarnik.vorl", "TrackedVorl", size + 8, False)
        assert str(error.value) == (
            f"tarnik.vorl.TrackedVorl size changed, may indicate binary incompatibility. "
            f"Expected {size + 8} from C header, got {size} from PyObject")

    def test_larger_type_warns_or_is_ignored(self):
        size = vorl.TrackedVorl.__basicsize__
        with pytest.warns(RuntimeWarning, match=rf"^tarnik.vorl.TrackedVorl size changed, may indicate "
                                                rf"binary incompatibility. Expected 8 from C header, "
                                                rf"got {size} from PyObject$"):
            consumer.bind_type(vorl, "tarnik.vorl", "TrackedVorl", 8, False)
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            assert consumer.bind_type(vorl, "tarnik.vorl", "TrackedVorl", 8, True) is vorl.TrackedVorl
            with pytest.raises(RuntimeWarning):
                consumer.bind_type(vorl, "tarnik.vorl", "TrackedVorl", 8, False)

    def test_item_size_counts_towards_the_size(self):
        # tuple has items: basic size + one (aligned) item is enough.
        expected = tuple.__basicsize__ + 8
        assert consumer.bind_type(builtins, "builtins", "tuple", expected, True) is tuple

    def test_not_a_type_and_missing_attribute(self):
        with pytest.raises(TypeError, match=r"^tarnik.vorl.np is not a type object$"):
            consumer.bind_type(vorl, "tarnik.vorl", "np", 16, True)
        with pytest.raises(AttributeError):
            consumer.bind_type(vorl, "tarnik.vorl", "Nothing", 16, True)

