"""The C++ core layer seen from Python: errors, the class builder, imports, leaks.

These go through ovcoretest.probes, the submodule of the core self-test extension that
`make test` builds (tests/coretest) and that no package carries.
"""
import gc
import importlib
import inspect
import sys
import tracemalloc
import types

import pytest

try:
    from ovcoretest.probes import core
except ImportError as error:
    core, missing = None, error


@pytest.fixture(autouse=True)
def _self_test_extension_built():
    # Not a skip: without the extension the core goes untested, and the run must say so.
    if core is None:
        pytest.fail("the core self-test extension ovcoretest is not built (%s): run `make test`, which builds "
                    "it into build/coretest, or point OV_CORETEST_DIR at its folder" % missing, pytrace=False)


class HostError(Exception):
    """An outside exception with its own text form, like hou's."""

    def __str__(self):
        return "The attempted operation failed.\n" + self.args[0]


def _raiser(exc):
    def f(*args):
        raise exc

    return f


@pytest.mark.parametrize(
    "exc",
    [KeyError("missing"), HostError("boom"), StopIteration(), AttributeError("'NoneType' object has no attribute 'eval'")],
    ids=["KeyError", "host error", "StopIteration", "AttributeError"],
)
def test_outside_error_reaches_caller_unchanged(exc):
    with pytest.raises(type(exc)) as info:
        core.call((_raiser(exc), 1, 2))
    assert info.value is exc
    assert str(info.value) == str(exc)


def test_outside_error_during_iteration_is_kept():
    def gen():
        yield 1
        raise HostError("half way")

    with pytest.raises(HostError, match="half way"):
        core.iterate_sum(gen())
    assert core.iterate_sum(iter([1, 2, 3])) == 6


class Reversed(tuple):
    """A pair that unpacks the other way round (unpacking a tuple subclass goes through iter)."""

    def __iter__(self):
        return iter(tuple(reversed(self)))


class ItemsOf(object):
    """A mapping whose items() yields the given items."""

    def __init__(self, *items):
        self._items = items

    def items(self):
        return iter(self._items)


def _python_pairs(mapping):
    return [(k, v) for k, v in mapping.items()]


@pytest.mark.parametrize("make", [
    lambda: {"a": 1, "b": (2, 3), 4: None},
    lambda: ItemsOf(["a", 1], iter("bc")),
    lambda: ItemsOf(Reversed((1, "one")), (2, "two")),
    lambda: ItemsOf(("a", 1), ("too", "many", "values")),
    lambda: ItemsOf(("a", 1), ("few",)),
    lambda: ItemsOf(("a", 1), 7),
    lambda: ItemsOf(("a", 1), iter([1, 2, 3])),
], ids=["dict", "lists and iterators", "tuple subclass", "three items", "one item", "no iterable",
        "long iterator"])
def test_items_walk_unpacks_as_python_does(make):
    try:
        expected = _python_pairs(make())
    except Exception as error:
        with pytest.raises(type(error)) as info:
            core.items_pairs(make())
        assert str(info.value) == str(error)
    else:
        mapping = make()
        got = core.items_pairs(mapping)
        assert got == expected
        if isinstance(mapping, dict):  # the same objects, not copies
            assert all(g[0] is k and g[1] is v for g, (k, v) in zip(got, mapping.items()))


@pytest.mark.parametrize(
    "kind, exc_type, text",
    [
        ("bad_alloc", MemoryError, ""),
        ("runtime", RuntimeError, "internal error: boom"),
        ("python", ValueError, "raised from C++"),
        ("other", SystemError, "internal error: unknown C++ exception"),
    ],
)
def test_cpp_exceptions_become_python_errors(kind, exc_type, text):
    for _ in range(3):  # the interpreter goes on after each
        with pytest.raises(exc_type) as info:
            core.cpp_throw(kind)
        assert str(info.value) == text


class Base:
    def __init__(self, value):
        self.value = value

    def describe(self):
        return "base"


@pytest.fixture
def Probe():
    return core.make_class(Base)


def test_class_is_made_like_a_class_statement(Probe):
    assert Probe.__module__ == "ovcoretest.probes"
    assert Probe.__qualname__ == "Probe"
    assert Probe.__mro__ == (Probe, Base, object)
    members = [n for n in vars(Probe) if not n.startswith("__") or n == "__init__"]
    assert members == ["__init__", "describe", "doubled", "_Probe__hidden", "kw"]
    assert Probe.describe.__qualname__ == "Probe.describe"
    assert str(inspect.signature(Probe.kw)) == "(self, /, a, b=None)"
    p = Probe(21)
    assert (p.value, p.extra, p.doubled) == (21, 1, 42)
    assert vars(p) == {"value": 21, "extra": 1}  # a normal instance dictionary
    assert Probe._Probe__hidden("x") == "x"


def test_properties_are_read_only(Probe):
    p = Probe(1)
    with pytest.raises(AttributeError):
        p.doubled = 3
    with pytest.raises(AttributeError):
        del p.doubled


def test_super_follows_the_defining_class(Probe):
    class Child(Probe):
        def describe(self):
            return "child:" + super().describe()

    class GrandChild(Child):
        pass

    # super() must start from the class that defines the method, never type(self).
    assert GrandChild(1).describe() == "child:base+probe"


def test_reloaded_class_keeps_old_instances_working(Probe):
    old = Probe(1)
    core.make_class(Base)  # the submodule defines its class again
    assert old.describe() == "base+probe"


@pytest.mark.parametrize(
    "args, kwargs, text",
    [
        ((), {}, "Probe.kw() missing 1 required positional argument: 'a'"),
        ((1, 2, 3), {}, "Probe.kw() takes from 2 to 3 positional arguments but 4 were given"),
        ((1,), {"c": 2}, "Probe.kw() got an unexpected keyword argument 'c'"),
        ((1,), {"a": 2}, "Probe.kw() got multiple values for argument 'a'"),
    ],
)
def test_argument_binding_errors(Probe, args, kwargs, text):
    with pytest.raises(TypeError) as info:
        Probe(1).kw(*args, **kwargs)
    assert str(info.value) == text


def _python_import_error(module_name, name):
    try:
        exec("from {} import {}".format(module_name, name), {})
    except ImportError as e:
        return e
    raise AssertionError("import did not fail")


@pytest.fixture
def fake_modules(monkeypatch, tmp_path):
    located = types.ModuleType("ovfake_located")
    located.__file__ = str(tmp_path / "ovfake_located.py")
    unlocated = types.ModuleType("ovfake_unlocated")
    half = types.ModuleType("ovfake_half")
    half.__file__ = str(tmp_path / "ovfake_half.py")
    half.__spec__ = importlib.machinery.ModuleSpec("ovfake_half", None)
    half.__spec__._initializing = True
    for m in (located, unlocated, half):
        monkeypatch.setitem(sys.modules, m.__name__, m)
    return [m.__name__ for m in (located, unlocated, half)]


def test_import_errors_read_like_the_interpreter(fake_modules):
    for module_name in fake_modules + ["os"]:
        expected = _python_import_error(module_name, "nothere")
        with pytest.raises(ImportError) as info:
            core.import_from((module_name, "nothere"))
        got = info.value
        assert type(got) is type(expected)
        assert str(got) == str(expected)
        assert (got.name, got.path) == (expected.name, expected.path)
        assert getattr(got, "name_from", None) == getattr(expected, "name_from", None)


def test_missing_module_is_the_import_systems_error():
    with pytest.raises(ModuleNotFoundError) as info:
        core.import_from(("ovfake_no_such_module", "x"))
    assert str(info.value) == "No module named 'ovfake_no_such_module'"


def test_from_import_falls_back_to_a_loaded_submodule(monkeypatch):
    pkg = types.ModuleType("ovfake_pkg")
    sub = types.ModuleType("ovfake_pkg.sub")
    monkeypatch.setitem(sys.modules, "ovfake_pkg", pkg)
    monkeypatch.setitem(sys.modules, "ovfake_pkg.sub", sub)
    assert core.import_from(("ovfake_pkg", "sub")) is sub


def test_version_gate_reads_version_info_when_called(monkeypatch):
    core.require((3, 8))
    monkeypatch.setattr(sys, "version_info", (3, 7, 9))
    with pytest.raises(TypeError) as info:
        core.require((3, 8))
    assert str(info.value) == "probe: ovcoretest.probes needs Python 3.8 or later (this interpreter is 3.7)"


def _memory_growth(operation, rounds=20000):
    for _ in range(200):
        operation()
    gc.collect()
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        for _ in range(rounds):
            operation()
        gc.collect()
        return tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()


def _failing_import():
    try:
        core.import_from(("os", "nothere"))
    except ImportError:
        pass


def _cpp_failure():
    try:
        core.cpp_throw("runtime")
    except RuntimeError:
        pass


@pytest.mark.parametrize(
    "make_operation",
    [
        lambda P: (lambda: core.call((len, "abc"))),
        lambda P: (lambda: P(3).describe()),
        lambda P: (lambda: P(3).kw(1, b=2)),
        lambda P: (lambda: P(3).doubled),
        lambda P: (lambda: core.iterate_sum([1, 2, 3])),
        lambda P: _failing_import,
        lambda P: _cpp_failure,
    ],
    ids=["call", "super method", "keywords", "property", "iterate", "failed import", "C++ exception"],
)
def test_no_reference_leak_over_many_calls(Probe, make_operation):
    operation = make_operation(Probe)
    payload = object()
    refs = sys.getrefcount(payload)
    for _ in range(1000):
        core.call((id, payload))
    assert sys.getrefcount(payload) == refs
    if hasattr(sys, "gettotalrefcount"):
        operation()
        total = sys.gettotalrefcount()
        for _ in range(1000):
            operation()
        assert sys.gettotalrefcount() - total < 100
    # One leaked object per call would be well over 20000 * 16 bytes.
    assert _memory_growth(operation) < 64 * 1024
