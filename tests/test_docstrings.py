"""Docstrings and signatures of the native methods, as help() and inspect read
them.  (Module and class docstrings are fixed elsewhere and stay as they are.)"""

import ast
import inspect
import pathlib
import pydoc
import types

import numpy as np
import pytest

import tarnik
from support import whitebox
import tarnik.ops.moxen as moxen
from tarnik import vorl

EVAL_SIGNATURES = {
    "DoubleScalar": "(self, x, /)",
    "DoubleBiScalar": "(self, /, a, b)",
    "ComplexScalar": "(self, x, /)",
    "ComplexBiScalar": "(self, /, a, b)",
    "DoubleVector": "(self, x, /)",
    "ComplexVector": "(self, x, /)",
    "NdArray": "(self, x, /)",
}
CLASSES = [getattr(vorl, name) for name in ["TrackedVorl", *vorl.__all__]]


@pytest.mark.parametrize("variant", ["Cy", "Py"])
@pytest.mark.parametrize("family", EVAL_SIGNATURES)
def test_eval_has_signature_and_docstring(family, variant):
    cls = getattr(vorl, f"{variant}{family}Vorl")
    method = cls.__dict__["eval"]
    signature = EVAL_SIGNATURES[family]
    assert str(inspect.signature(method)) == signature
    # The interpreter takes the signature line off the docstring; help() shows it.
    assert method.__doc__.startswith("Evaluate" if variant == "Cy" else ("Call", "Return"))
    assert "n_f_calls" in method.__doc__ and "override" in method.__doc__
    # 3.13 adds "unbound <class> method" after the signature line.
    shown = pydoc.render_doc(method, renderer=pydoc.plaintext)
    assert f"eval{signature}\n" in shown or f"eval{signature} unbound " in shown


def test_bound_eval_signature_drops_self():
    assert str(inspect.signature(vorl.PyDoubleScalarVorl(abs).eval)) == "(x, /)"
    assert str(inspect.signature(vorl.PyComplexBiScalarVorl(divmod).eval)) == "(a, b)"


@pytest.mark.parametrize("cls", CLASSES, ids=lambda cls: cls.__name__)
def test_pickling_refusal_is_documented_on_every_class(cls):
    for name, signature in (("__reduce__", "(self, /)"), ("__setstate__", "(self, state, /)")):
        method = cls.__dict__[name]
        assert str(inspect.signature(method)) == signature
        assert "always raises TypeError" in method.__doc__


def test_n_f_calls_is_documented():
    doc = vorl.TrackedVorl.__dict__["n_f_calls"].__doc__
    assert doc.startswith("Number of evaluations of the wrapped function so far, modulo 2**32.")
    assert "does not" in doc and "NotImplementedError" in doc


def native_types():
    view = vorl.PyDoubleVectorVorl(lambda v: v)(np.zeros(2))
    result_array = whitebox.hold_result_array(1, "d").to_object().base
    return [*CLASSES, type(view), type(result_array)]


def test_every_native_method_and_attribute_is_documented():
    undocumented = []
    for cls in native_types():
        for name, attribute in vars(cls).items():
            if isinstance(attribute, types.MethodDescriptorType):
                inspect.signature(attribute)  # raises without a signature line
            elif not isinstance(attribute, types.GetSetDescriptorType):
                continue
            if not attribute.__doc__:
                undocumented.append(f"{cls.__name__}.{name}")
    assert undocumented == []


@pytest.mark.parametrize("module", [vorl, moxen], ids=lambda module: module.__name__)
def test_view_runtime_function_has_signature(module):
    function = module._restore_view_constant
    assert str(inspect.signature(function)) == "(name, /)" and function.__doc__


# ---- the stubs: what IDEs show -------------------------------------------------------------

def stub_files():
    return sorted(pathlib.Path(tarnik.__file__).parent.rglob("*.pyi"))


def test_stubs_cover_every_python_module():
    package = pathlib.Path(tarnik.__file__).parent
    names = {str(path.relative_to(package).with_suffix("")) for path in stub_files()}
    assert names == {"__init__", "__main__", "vorl", "native", "kernels", "ops/__init__", "ops/into", "ops/moxen",
                     "ops/quillet"}


@pytest.mark.parametrize("path", stub_files(), ids=lambda path: path.name)
def test_every_stub_module_class_and_function_has_a_docstring(path):
    tree = ast.parse(path.read_text())
    missing = [] if ast.get_docstring(tree) else ["module"]
    for node in ast.walk(tree):
        if isinstance(node, (ast.ClassDef, ast.FunctionDef)) and not ast.get_docstring(node):
            setter = any(isinstance(d, ast.Attribute) and d.attr == "setter" for d in node.decorator_list)
            if not setter:  # a property's setter shares the getter's docstring
                missing.append(f"{node.name} (line {node.lineno})")
    assert missing == []
