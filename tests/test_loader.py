"""Loading the packages: lazy submodules, their imports, failures and version gates."""
import functools
import importlib
import importlib.util
import os
import pathlib
import subprocess
import sys
import types

import pytest

import sops

ROOT = pathlib.Path(__file__).resolve().parents[1]

SUBMODULES = {
    "sops": ["SOPNode", "SOPJob"],
    "rops": ["ROPNode", "ROPJob"],
    "lops": ["LOPUtility", "LOPNode", "USDNode", "LOPJob"],
    "tops": ["TOPNode", "TOPJob"],
}


PACKAGES = ("sops", "rops", "lops", "tops")


def _forget():
    gone = {}
    for name in list(sys.modules):
        if name.split(".")[0] in PACKAGES and "." in name:
            gone[name] = sys.modules.pop(name)
            package, _, child = name.partition(".")
            if package in sys.modules:
                sys.modules[package].__dict__.pop(child, None)
    return gone


@pytest.fixture
def fresh():
    """The test loads the submodules anew; those loaded before are put back afterwards."""
    before = _forget()
    yield
    _forget()
    for name, module in before.items():
        sys.modules[name] = module
        package, _, child = name.partition(".")
        setattr(sys.modules[package], child, module)


def isolated(test):
    """Runs the test in a new interpreter: a C++ submodule's names live in the module object that
    executed last, so fresh imports here would leave the other tests' classes looking names up in
    the test's modules."""

    @functools.wraps(test)
    def wrapper(*args, **kwargs):
        if os.environ.get("OV_ISOLATED_TEST"):
            return test(*args, **kwargs)
        nodeid = os.environ["PYTEST_CURRENT_TEST"].rsplit(" ", 1)[0]
        env = dict(os.environ, OV_ISOLATED_TEST="1")
        run = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", nodeid],
                             cwd=str(ROOT), env=env, capture_output=True, text=True)
        assert run.returncode == 0, run.stdout[-4000:] + run.stderr[-2000:]

    return wrapper


def test_importing_a_package_imports_nothing_outside():
    code = (
        "import sys\n"
        "before = set(sys.modules)\n"
        "import sops, rops, lops, tops\n"
        "new = set(sys.modules) - before - {'sops', 'rops', 'lops', 'tops'}\n"
        "outside = sorted(m for m in new if m.split('.')[0] in "
        "('hou', 'pdg', 'husd', 'pxr', 'utility', 'constants', 'WarningTypes', 'dataclasses'))\n"
        "print(outside)\n"
        "print(sorted(n for n in sys.modules if n.startswith(('sops.', 'rops.', 'lops.', 'tops.'))))\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.split("\n")[:2] == ["[]", "[]"]


@pytest.mark.parametrize("package", sorted(SUBMODULES))
def test_package_lists_and_finds_its_submodules(package):
    pkg = importlib.import_module(package)
    assert pkg.__path__ == []
    listed = [n for n in pkg._submodules if not n.startswith("_")]
    assert listed == SUBMODULES[package]
    for name in listed:
        spec = importlib.util.find_spec(package + "." + name)
        assert spec is not None and spec.origin == pkg.__file__ and spec.has_location
    assert importlib.util.find_spec(package + ".NoSuchModule") is None
    with pytest.raises(ModuleNotFoundError):
        importlib.import_module(package + ".NoSuchModule")


@isolated
def test_submodule_import_forms(fresh):
    import sops.SOPNode

    module = sys.modules["sops.SOPNode"]
    assert module.__file__ == sops.__file__
    from sops import SOPJob
    from sops.SOPNode import SOPNode

    assert SOPJob is sys.modules["sops.SOPJob"]
    assert SOPNode is module.SOPNode
    assert importlib.reload(module) is module
    assert module.SOPNode is not SOPNode  # the class is made again


# The names each module binds, in the order its imports bind them.
BINDINGS = {
    "sops.SOPNode": ["hou", "pathlib", "itertools", "ov_node", "constants", "iterSlice", "updateTree",
                     "expandHoudiniVariables", "leafFromParm", "dictByPath", "SOPNodeWarningTypes",
                     "dataclass", "fields"],
    "sops.SOPJob": ["hou", "pathlib", "SOPNode", "constants", "expandHoudiniVariables", "job", "WatchFile"],
}


@pytest.mark.parametrize("module_name", sorted(BINDINGS))
@isolated
def test_imports_bind_the_names_in_order(fresh, module_name):
    module = importlib.import_module(module_name)
    bound = [n for n in vars(module) if not n.startswith("__") and n in BINDINGS[module_name]]
    assert bound == BINDINGS[module_name]
    func_library = importlib.import_module("utility.func_library")
    if module_name == "sops.SOPNode":
        assert module.iterSlice is func_library.slice_iterator
        assert module.updateTree is func_library.update
        assert module.pathlib is importlib.import_module("pathlib")


@isolated
def test_missing_outside_module_fails_only_that_submodule(fresh, monkeypatch):
    monkeypatch.setitem(sys.modules, "utility.job", None)
    with pytest.raises(ModuleNotFoundError):
        importlib.import_module("sops.SOPJob")
    assert "sops.SOPJob" not in sys.modules
    importlib.import_module("sops.SOPNode")  # the other submodule still loads
    monkeypatch.delitem(sys.modules, "utility.job")
    importlib.import_module("sops.SOPJob")  # and the failed one loads once the module is back


@pytest.mark.parametrize(
    "module_name, outside, name",
    [
        ("sops.SOPNode", "WarningTypes", "SOPNodeWarningTypes"),
        ("sops.SOPNode", "dataclasses", "fields"),  # imported and never used: still required
        ("sops.SOPNode", "utility.func_library", "slice_iterator"),
        ("sops.SOPJob", "utility.objects", "WatchFile"),
    ],
)
@isolated
def test_missing_outside_name_fails_with_the_interpreters_text(fresh, monkeypatch, module_name, outside, name):
    real = importlib.import_module(outside)
    stripped = types.ModuleType(real.__name__)
    stripped.__dict__.update({k: v for k, v in vars(real).items() if k != name})
    monkeypatch.setitem(sys.modules, outside, stripped)
    if "." in outside:
        parent, _, child = outside.rpartition(".")
        monkeypatch.setattr(sys.modules[parent], child, stripped)
    try:
        exec("from {} import {}".format(outside, name), {})
    except ImportError as e:
        expected = e
    with pytest.raises(ImportError) as info:
        importlib.import_module(module_name)
    assert type(info.value) is ImportError
    assert str(info.value) == str(expected)
    assert module_name not in sys.modules


@pytest.mark.parametrize("module_name", ["tops.TOPNode", "tops.TOPJob"])
@pytest.mark.parametrize("version", [(3, 8, 18), (3, 9, 18)])
@isolated
def test_top_modules_need_310(fresh, monkeypatch, module_name, version):
    monkeypatch.setattr(sys, "version_info", version)
    with pytest.raises(SyntaxError) as info:
        importlib.import_module(module_name)
    text = str(info.value)
    assert text.startswith("invalid syntax")
    assert "3.10" in text
    assert module_name not in sys.modules
    importlib.import_module("sops.SOPNode")  # other modules are unaffected


@pytest.fixture
def lop_utility_stub(monkeypatch):
    """Stands in for lops.LOPUtility so that the LOP modules' own loading is what is tried."""
    stub = types.ModuleType("lops.LOPUtility")
    stub.husk = type("husk", (), {})
    stub.relevant_parms = type("relevant_parms", (), {})
    monkeypatch.setitem(sys.modules, "lops.LOPUtility", stub)
    return stub


@pytest.mark.parametrize("module_name", ["lops.LOPNode", "lops.USDNode", "lops.LOPJob"])
@isolated
def test_lop_modules_need_39(fresh, monkeypatch, lop_utility_stub, module_name):
    import hou
    from utility.errors import ERRORS

    monkeypatch.setattr(ERRORS, "correctType", None, raising=False)
    monkeypatch.setattr(sys, "version_info", (3, 8, 18))
    with pytest.raises(TypeError) as info:
        importlib.import_module(module_name)
    assert "3.9" in str(info.value)
    assert module_name not in sys.modules and "lops.LOPNode" not in sys.modules
    # The LOP module tells the error texts its category before it fails.
    assert ERRORS.correctType == hou.lopNodeTypeCategory()


@pytest.mark.skipif(sys.version_info >= (3, 10), reason="the real gates need CPython 3.8 or 3.9")
@isolated
def test_real_version_gates(fresh, lop_utility_stub):
    with pytest.raises(SyntaxError, match="^invalid syntax"):
        importlib.import_module("tops.TOPJob")
    if sys.version_info < (3, 9):
        with pytest.raises(TypeError):
            importlib.import_module("lops.LOPNode")
    importlib.import_module("sops.SOPJob")


@isolated
def test_a_failed_fresh_import_leaves_the_loaded_module_working(fresh, monkeypatch, tmp_path):
    import houscene

    first = importlib.import_module("sops.SOPNode")
    node = houscene.new_scene(hip=str(tmp_path / "a.hip")).add("/obj/geo1/null1", "null")
    _forget()
    monkeypatch.setitem(sys.modules, "WarningTypes", None)  # the new import fails half way
    with pytest.raises(ImportError):
        importlib.import_module("sops.SOPNode")
    # The first module's class still finds the names of its own namespace.
    assert first.SOPNode(node).warnings == []
