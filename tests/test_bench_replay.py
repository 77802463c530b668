"""The benchmark's replays of recorded outside calls: all three make the same calls, in the
order and the way (looked up on the object, or called directly) that the record says."""
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "bench"))
harness = pytest.importorskip("harness")
pytest.importorskip("sops._coretest", reason="test build without the core probes")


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
    ("path",),
    ("children",),
    ("child", 0),
    ("free", 8, 0, (), None),
    ("child", 1),
]


@pytest.mark.parametrize("make, lookups", [
    (harness.replayer, []),
    (harness.c_replayer, ["parm", "path", "children"]),
    (lambda log: harness.straight_replayer(log, lookups=True), ["parm", "path", "children"]),
], ids=["loop", "from C", "straight"])
def test_replays_make_the_recorded_calls(make, lookups):
    replay = make(record())
    for _ in range(2):
        Host.calls = []
        replay()
        assert [c for c in Host.calls if c[0] != "lookup"] == EXPECTED_CALLS
        assert [c[1] for c in Host.calls if c[0] == "lookup"] == lookups


def test_c_replay_passes_an_outside_error_on():
    def fails():
        raise LookupError("gone")

    replay = harness.c_replayer([[fails, (), {}, 0, None]])
    with pytest.raises(LookupError, match="gone"):
        replay()
