"""The benchmark's replays of recorded outside calls: all three make the same calls, in the
order and the way (looked up on the object, or called directly) that the record says."""
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "bench"))
harness = pytest.importorskip("harness")


def c_replayer(log):
    pytest.importorskip("sops._coretest", reason="test build without the core probes")
    return harness.c_replayer(log)


class Host:
    """An outside object whose every way in is logged."""

    calls = []

    def __getattribute__(self, name):
        if not name.startswith("__"):
            Host.calls.append(("lookup", name))
        return object.__getattribute__(self, name)

    def parm(self, name, default=None):
        Host.calls.append(("parm", name, default))
        return name

    @property
    def path(self):
        Host.calls.append(("path",))
        return "/obj/geo1"

    def children(self):
        Host.calls.append(("children",))
        for i in range(3):
            Host.calls.append(("child", i))
            yield i


def free(a, b=0, *rest, key=None):
    Host.calls.append(("free", a, b, rest, key))


def record():
    host = Host()
    children = [Host.children, (host,), {}, 2, ("method", "children")]
    return [
        [free, (1,), {}, 0, None],
        [free, (1, 2, 3, 4, 5, 6), {}, 0, None],
        [free, (7,), {"key": "k"}, 0, None],
        [Host.parm, (host, "tx"), {}, 0, ("method", "parm")],
        [Host.parm, (host, "ty", 5), {}, 0, None],  # the type's function, called with the object
        [Host.parm, (host, "tz"), {"default": 9}, 0, ("method", "parm")],
        [Host.path.fget, (host,), {}, 0, ("property", "path")],
        children,
        [harness.NEXT, children, None, 0, None],
        [free, (8,), {}, 0, None],
        [harness.NEXT, children, None, 0, None],
    ]


EXPECTED_CALLS = [
    ("free", 1, 0, (), None),
    ("free", 1, 2, (3, 4, 5, 6), None),
    ("free", 7, 0, (), "k"),
    ("parm", "tx", None),
    ("parm", "ty", 5),
    ("parm", "tz", 9),
    ("path",),
    ("children",),
    ("child", 0),
    ("free", 8, 0, (), None),
    ("child", 1),
]


@pytest.mark.parametrize("make, lookups", [
    (harness.replayer, []),
    (c_replayer, ["parm", "parm", "path", "children"]),
    (lambda log: harness.straight_replayer(log, lookups=True), ["parm", "parm", "path", "children"]),
], ids=["loop", "from C", "straight"])
def test_replays_make_the_recorded_calls(make, lookups):
    replay = make(record())
    for _ in range(2):
        Host.calls = []
        replay()
        assert [c for c in Host.calls if c[0] != "lookup"] == EXPECTED_CALLS
        assert [c[1] for c in Host.calls if c[0] == "lookup"] == lookups


def test_c_replay_errors():
    def fails():
        raise LookupError("gone")

    with pytest.raises(LookupError, match="gone"):
        c_replayer([[fails, (), {}, 0, None]])()
    # the record asks for more items than the iterator has
    short = [iter, ([],), {}, 1, None]
    with pytest.raises(RuntimeError, match="ended before the record"):
        c_replayer([short, [harness.NEXT, short, None, 0, None]])()
    from sops._coretest import core
    for bad in [(3, None, None, (), None, 0),  # next() of a slot nothing filled
                (1, None, "parm", (), None, -1),  # a lookup without its object
                [0, len, None, ((),), None, -1],
                (7, len, None, ((),), None, -1)]:
        with pytest.raises(ValueError):
            core.replay_plan((bad,))


def test_recorder_notes_how_each_call_was_reached():
    class Thing:
        def m(self, x):
            return x

        @property
        def p(self):
            return 1

        def __len__(self):
            return 2

    thing = Thing()
    rec = harness._Recorder()
    rec._patch_class(Thing)
    rec._patch_class(Thing)  # a class named twice is patched once
    try:
        thing.m(1)
        Thing.m(thing, 2)
        thing.p
        len(thing)
    finally:
        rec.__exit__()
    assert [(e[1][1:], e[4]) for e in rec.log] == [
        ((1,), ("method", "m")), ((2,), None), ((), ("property", "p")), ((), None)]
    assert vars(Thing)["m"].__name__ == "m"  # undone
