"""The benchmark's floor: the replay of a record makes the calls that the system made, in order,
on objects of its own making (so a floor is neither cheaper nor dearer than the calls were)."""
import pathlib
import sys
import types

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "bench"))
import harness  # noqa: E402

HOST = '''
calls = []
serials = iter(range(10 ** 6))

class Thing:
    def __init__(self, name):
        self.name, self.serial = name, next(serials)
        calls.append(("new", name, self.serial))

    def child(self, key):
        calls.append(("child", self.name, self.serial))
        return Thing(self.name + "/" + key)

    @property
    def size(self):
        calls.append(("size", self.serial))
        return len(self.name)

def items(n):
    for i in range(n):
        calls.append(("item", i))
        yield i
    calls.append(("items done",))

def merge(tree, key):
    calls.append(("merge", dict(tree), key))
    tree[key] = 1
    return tree

def total(things):
    names = [t.name for t in things]
    calls.append(("total", names))
    return len(names)

def fails():
    calls.append(("fails",))
    raise KeyError("caught by the system")
'''


def host_module():
    module = types.ModuleType("benchhost")
    exec(compile(HOST, "benchhost", "exec"), vars(module))
    return module


def system(host):
    """The system's side: calls into the host, as the C++ makes them."""
    thing = host.Thing("a")
    thing.child("b").size
    for i in host.items(2):
        host.Thing(str(i))
    tree = host.merge({}, "x")
    host.merge(tree, "y")
    host.total(map(host.Thing, ["p", "q"]))  # an iterator of the system's that makes host calls
    try:
        host.fails()
    except KeyError:
        pass


def numbered(calls):
    """The calls with each object's serial replaced by the order in which the run made it."""
    order = {}
    return [c[:-1] + (order.setdefault(c[-1], len(order)),) if c[0] in ("new", "child", "size") else c
            for c in calls]


def test_replay_makes_the_recorded_calls_on_its_own_objects():
    host = host_module()
    with harness.Recorder(modules=[host]) as rec:
        system(host)
    made = numbered(host.calls)
    replay = harness.Replay(rec.log)
    for _ in range(2):
        del host.calls[:]
        replay.prepare()
        replay()
        # The items of the system's iterator were taken inside total(); in the replay total()
        # takes the items recorded and the calls that made them follow it.
        expected = made[:11] + [made[13]] + made[11:13] + made[14:]
        assert numbered(host.calls) == expected
    assert [c[0] for c in made] == ["new", "child", "new", "size", "item", "new", "item", "new", "items done",
                                   "merge", "merge", "new", "new", "total", "fails"]
    assert made[9:11] == [("merge", {}, "x"), ("merge", {"x": 1}, "y")]
    assert made[3] == ("size", 1)  # the child's size (the second object made), not the parent's


LISTED_HOST = '''
calls = []

class Listing(type):
    def __dir__(cls):
        calls.append(("dir", cls.__name__))
        return type.__dir__(cls)

class Types(metaclass=Listing):
    geometry_rop = ["geometry"]
    mantra_rop = ["ifd"]
    lop_nodes = ["sceneimport"]
'''


def test_a_listing_that_the_system_makes_with_dir_is_replayed():
    host = types.ModuleType("benchlisted")
    exec(compile(LISTED_HOST, "benchlisted", "exec"), vars(host))
    original = host.Types

    def valid():
        return [getattr(host.Types, name) for name in dir(host.Types) if "_rop" in name]

    expected = valid()
    with harness.Recorder(modules=[], listed=[(host, "Types")]) as rec:
        got = valid()
    assert host.Types is original
    assert got == expected == [["geometry"], ["ifd"]]
    assert [(entry.fn, entry.args) for entry in rec.log] == [(dir, (original,))]
    del host.calls[:]
    replay = harness.Replay(rec.log)
    replay.prepare()
    replay()
    assert host.calls == [("dir", "Types")]


GUARDED_HOST = '''
calls = []
serials = iter(range(10 ** 6))

class Guarded:
    """Checks every attribute read, as USD's Usd.Object does."""

    def __init__(self, name):
        self.name, self.serial = name, next(serials)

    def __getattribute__(self, key):
        calls.append(("read", object.__getattribute__(self, "serial"), key))
        return object.__getattribute__(self, key)

    def child(self, key):
        return Guarded(self.name + "/" + key)  # its own reads are part of the call

    def size(self):
        return len(self.name)

    def __hash__(self):
        return object.__getattribute__(self, "serial")

def count(things):
    return len(things)
'''


def test_a_read_of_an_attribute_that_its_class_checks_is_replayed_on_the_replay_s_own_object():
    host = types.ModuleType("benchguarded")
    exec(compile(GUARDED_HOST, "benchguarded", "exec"), vars(host))
    check = vars(host.Guarded)["__getattribute__"]

    def system():
        child = host.Guarded("a").child("b")  # the recorder's handling of a returned object reads nothing
        child.size()
        host.count({child: "b"})  # nor does its copy of a dictionary keyed by them
        return hasattr(child, "missing")

    with harness.Recorder(modules=[host]) as rec:
        assert system() is False
    assert vars(host.Guarded)["__getattribute__"] is check
    made = list(host.calls)
    # The key's hash is the system's; the recorder's copy of the dictionary hashes it again, unlogged.
    assert [getattr(entry.fn, "__name__", None) for entry in rec.log] == [
        "Guarded", "__getattribute__", "child", "__getattribute__", "size", "__hash__", "count", "__getattribute__"]
    assert [(entry.args[0].serial, entry.args[1]) for entry in rec.log if entry.fn is check] == [
        (0, "child"), (1, "size"), (1, "missing")]
    assert rec.log[-1].raised

    def ordered(calls):
        order = {}
        return [(c[0], order.setdefault(c[1], len(order)), c[2]) for c in calls]

    replay = harness.Replay(rec.log)
    for _ in range(2):
        del host.calls[:]
        replay.prepare()
        replay()
        assert ordered(host.calls) == ordered(made)
        assert host.calls[0][1] > made[-1][1]  # the replay's own objects
