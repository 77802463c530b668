"""The SOP node wrapper and the SOP job."""
import sys

import pytest

import hou
import houscene
import constants
import WarningTypes
import sops.SOPJob
import sops.SOPNode
from sops.SOPJob import SOPJob
from sops.SOPNode import SOPNode
from utility.job import job

NS = vars(sops.SOPNode)


@pytest.fixture
def scene(tmp_path):
    return houscene.new_scene(hip=str(tmp_path / "scene.hip"))


class Recorder:
    """Records the calls made to names that the module looks up when it uses them."""

    def __init__(self, monkeypatch, *names):
        self.calls = []
        for name in names:
            real = NS[name]
            monkeypatch.setitem(NS, name, self._wrap(name, real))

    def _wrap(self, name, real):
        def wrapper(*args, **kwargs):
            self.calls.append((name, args, kwargs))
            return real(*args, **kwargs)

        return wrapper

    def named(self, name):
        return [c for c in self.calls if c[0] == name]


def add_filecache(scene, path, label="fluid", explicit=None, type_name="filecache::2.0", sopoutput=True, omit=()):
    parms = {
        "filemethod": houscene.menu(("constructed", "explicit"), value="explicit" if explicit else "constructed"),
        "file": explicit or "$HIP/cache/unused.$F4.bgeo.sc",
        "cachedir": "$HIP/cache/",
        "descriptivelabel": label,
    }
    if sopoutput:
        parms["sopoutput"] = "$HIP/cache/%s.$F4.bgeo.sc" % label
    return scene.add(path, type_name, parms={k: v for k, v in parms.items() if k not in omit})


def add_merge(scene, path, entries, inputs=()):
    instances = [{"enable#": int(enabled), "objpath#": houscene.nodepath(target), "xform#": 0}
                 for target, enabled in entries]
    return scene.add(path, "object_merge", inputs=inputs, parms={"numobj": houscene.multiparm(instances)})


def write_frames(directory, name, frames):
    directory.mkdir(parents=True, exist_ok=True)
    for f in frames:
        (directory / ("%s.%04d.bgeo.sc" % (name, f))).write_text("")
    return sorted(str(directory / ("%s.%04d.bgeo.sc" % (name, f))) for f in frames)


# ---- constructor, frames, operation, warnings ---------------------------------------------------

def test_constructor_sets_the_attributes_in_order(scene):
    fc = add_filecache(scene, "/obj/geo1/filecache1")
    w = SOPNode(fc)
    assert list(vars(w)) == ["node", "node_type", "file_tree", "ov_node_type", "output_parm"]
    assert w.node is fc and w.node_type is fc.type()
    assert w.file_tree == {}
    assert w.ov_node_type == constants.NODETYPES.general_type(fc) == "filecache"
    assert w.output_parm == constants.NODETYPES.output_parm(fc)
    assert SOPNode.__mro__[1].__name__ == "ov_node"
    assert [n for n in vars(SOPNode) if not n.startswith("__") or n == "__init__"] == [
        "__init__", "parse", "_parseObjectMerge", "_parseFileCache", "_filecacheParmValues", "_parseFileTree",
        "frames", "operation", "warnings_iter", "warnings"]


def test_frames_are_two_expanded_texts_and_the_step(scene):
    scene.set_playback_range(1001, 1100)
    w = SOPNode(scene.add("/obj/geo1/null1", "null"))
    assert w.frames == (hou.text.expandString("$RFSTART"), hou.text.expandString("$RFEND"), 1)
    assert all(isinstance(v, str) for v in w.frames[:2]) and w.frames[2] == 1


@pytest.mark.parametrize("parms, expected", [({}, "batch"), ({"cachesim": True}, "batch"),
                                             ({"cachesim": False}, "render")])
def test_operation(scene, parms, expected):
    assert SOPNode(scene.add("/obj/geo1/sim1", "null", parms=parms)).operation == expected


def test_warnings_come_from_the_base_for_the_sop_kinds(scene, monkeypatch):
    w = SOPNode(scene.add("/obj/geo1/null1", "null"))
    seen = []
    monkeypatch.setattr(type(w).__mro__[1], "_discoverWarnings",
                        lambda self, nodes, kinds: (seen.append(kinds) or iter(["w1", "w2"])))
    assert not isinstance(w.warnings_iter, list)
    assert w.warnings == ["w1", "w2"]
    assert seen == [WarningTypes.SOPNodeWarningTypes] * 2


# ---- file caches ----------------------------------------------------------------------------------

@pytest.mark.parametrize(
    "type_name, method, expected",
    [
        ("filecache::2.0", "explicit", "$HIP/geo/$OS.$F4.bgeo.sc"),  # raw text, variables kept
        ("filecache", "constructed", "$HIP/geo/$OS.$F4.bgeo.sc"),  # no version: the raw "file" too
        ("filecache::2.0", "constructed", "{hip}/cache/fluid"),  # directory joined with the label
    ],
)
def test_filecache_pattern(scene, tmp_path, type_name, method, expected):
    fc = scene.add("/obj/geo1/fc", type_name, parms={
        "filemethod": houscene.menu(("constructed", "explicit"), value=method),
        "file": "$HIP/geo/$OS.$F4.bgeo.sc", "cachedir": "$HIP//cache/./", "descriptivelabel": "fluid"})
    assert SOPNode(fc)._filecacheParmValues(fc) == expected.format(hip=tmp_path.as_posix())


def test_filecache_files_set_and_tree(scene, tmp_path, monkeypatch):
    files = write_frames(tmp_path / "cache", "fluid", [1, 2, 3])
    fc = add_filecache(scene, "/obj/geo1/filecache1", explicit="$HIP/cache/fluid.$F4.bgeo.sc")
    out = scene.add("/obj/geo1/OUT", "null", inputs=["filecache1"])
    rec = Recorder(monkeypatch, "expandHoudiniVariables", "leafFromParm", "dictByPath")

    file_set, tree = SOPNode(out).parse()
    tree_calls = len(rec.named("dictByPath"))

    assert file_set == set(files)
    assert tree_calls == 2 + len(files)
    (name, args, kwargs), = rec.named("expandHoudiniVariables")
    assert args == ("$HIP/cache/fluid.$F4.bgeo.sc", constants.RE.perFrameSpec)
    assert kwargs == {"replacement": "(-?[0-9]+)"}
    sopoutput = fc.parm("sopoutput")
    assert [c[1] for c in rec.named("leafFromParm")] == [(sopoutput, "pattern"), (sopoutput, "xload"), (sopoutput,)]
    pattern_leaf = NS["leafFromParm"](sopoutput, "pattern")
    xload_leaf = NS["leafFromParm"](sopoutput, "xload")
    leaf = NS["leafFromParm"](sopoutput)
    expected = {}
    for keypath, value in [(pattern_leaf, "$HIP/cache/fluid.$F4.bgeo.sc"), (xload_leaf, 2)] + [(leaf, f) for f in files]:
        expected = NS["updateTree"](expected, NS["dictByPath"](keypath, value))
    assert tree == expected


def test_filecache_found_twice_is_expanded_once_and_missing_sopoutput_is_passed_on(scene, monkeypatch):
    fc = add_filecache(scene, "/obj/geo1/sub/filecache1", sopoutput=False)
    sub = hou.node("/obj/geo1/sub")
    scene.connect(sub, fc)  # fc is both an input ancestor and a child of sub
    rec = Recorder(monkeypatch, "expandHoudiniVariables", "leafFromParm")
    SOPNode(sub).parse()
    assert len(rec.named("expandHoudiniVariables")) == 1
    assert [c[1][0] for c in rec.named("leafFromParm")] == [None, None, None]


@pytest.mark.parametrize("missing", ["filemethod", "cachedir", "descriptivelabel"])
def test_filecache_missing_parameter(scene, missing):
    fc = add_filecache(scene, "/obj/geo1/filecache1", omit=(missing,))
    with pytest.raises(AttributeError):
        SOPNode(fc)._filecacheParmValues(fc)


# ---- object merges --------------------------------------------------------------------------------

def build_source(scene, geo, label):
    add_filecache(scene, "/obj/%s/filecache1" % geo, label=label, explicit="$HIP/%s.bgeo.sc" % label)
    return scene.add("/obj/%s/OUT" % geo, "null", inputs=["filecache1"])


def test_nothing_to_parse_calls_no_support_function(scene, monkeypatch):
    rec = Recorder(monkeypatch, "iterSlice", "updateTree", "expandHoudiniVariables")
    w = SOPNode(scene.add("/obj/geo1/null1", "null"))
    assert w._parseObjectMerge() == (set(), {})
    assert rec.calls == []
    assert w.parse() == (set(), {})
    assert [c[1] for c in rec.named("updateTree")] == [({}, {}), ({}, {})]
    assert w._parseFileTree() == (set(), {})
    assert w.file_tree == {}


def test_merges_are_followed_from_ancestors_and_children(scene, tmp_path):
    build_source(scene, "geoA", "a")
    build_source(scene, "geoB", "b")
    add_merge(scene, "/obj/geo1/merge_in", [("/obj/geoA/OUT", True)])
    out = scene.add("/obj/geo1/sub", "subnet", inputs=["merge_in"])
    add_merge(scene, "/obj/geo1/sub/merge_child", [("/obj/geoB/OUT", True), ("/obj/geoA/OUT", False)])
    file_set, tree = SOPNode(out).parse()
    hip = tmp_path.as_posix()
    assert file_set == {hip + "/a.bgeo.sc", hip + "/b.bgeo.sc"}
    assert SOPNode(out).file_tree == {}


def test_disabled_entries_build_no_wrapper(scene, monkeypatch):
    build_source(scene, "geoA", "a")
    add_merge(scene, "/obj/geo1/merge1", [("/obj/geoA/OUT", False), ("/obj/geoA/OUT", 0)])
    out = scene.add("/obj/geo1/OUT", "null", inputs=["merge1"])
    built = []
    real = NS["SOPNode"]
    monkeypatch.setitem(NS, "SOPNode", lambda node: built.append(node) or real(node))
    assert SOPNode(out).parse() == (set(), {})
    assert built == []


def test_merges_of_merges_and_a_node_merged_on_two_branches(scene, tmp_path, monkeypatch):
    build_source(scene, "geoA", "a")
    add_merge(scene, "/obj/geoB/merge1", [("/obj/geoA/OUT", True)])
    scene.add("/obj/geoB/OUT", "null", inputs=["merge1"])
    add_merge(scene, "/obj/geoC/merge1", [("/obj/geoA/OUT", True)])
    scene.add("/obj/geoC/OUT", "null", inputs=["merge1"])
    add_merge(scene, "/obj/geo1/merge1", [("/obj/geoB/OUT", True), ("/obj/geoC/OUT", True)])
    out = scene.add("/obj/geo1/OUT", "null", inputs=["merge1"])
    rec = Recorder(monkeypatch, "expandHoudiniVariables")
    file_set, tree = SOPNode(out).parse()
    assert file_set == {tmp_path.as_posix() + "/a.bgeo.sc"}
    # geoA is no loop: it is parsed on each branch.
    assert len(rec.named("expandHoudiniVariables")) == 2


def test_merge_loop_ends(scene, tmp_path):
    build_source(scene, "geoA", "a")
    add_merge(scene, "/obj/geoA/back", [("/obj/geo1/OUT", True)])
    scene.connect(hou.node("/obj/geoA/OUT"), hou.node("/obj/geoA/back"))
    add_merge(scene, "/obj/geo1/merge1", [("/obj/geoA/OUT", True)])
    out = scene.add("/obj/geo1/OUT", "null", inputs=["merge1"])
    file_set, _ = SOPNode(out).parse()
    assert file_set == {tmp_path.as_posix() + "/a.bgeo.sc"}
    # The same walk from a node merged into itself.
    add_merge(scene, "/obj/self/merge1", [("/obj/self/OUT", True)])
    assert SOPNode(scene.add("/obj/self/OUT", "null", inputs=["merge1"])).parse() == (set(), {})


def _chain(scene, n, loop):
    """geo0 merges geo1 ... merges geo(n-1), whose file cache is the one input; optionally geo(n-1) merges geo0."""
    for i in range(n):
        parms_target = "/obj/geo%d/OUT" % (i + 1)
        if i < n - 1:
            add_merge(scene, "/obj/geo%d/merge1" % i, [(parms_target, True)])
            scene.add("/obj/geo%d/OUT" % i, "null", inputs=["merge1"])
        else:
            add_filecache(scene, "/obj/geo%d/filecache1" % i, explicit="$HIP/deep.bgeo.sc")
            inputs = ["filecache1"]
            if loop:
                add_merge(scene, "/obj/geo%d/merge1" % i, [("/obj/geo0/OUT", True)])
                inputs.append("merge1")
            scene.add("/obj/geo%d/OUT" % i, "null", inputs=inputs)
    return hou.node("/obj/geo0/OUT")


@pytest.mark.parametrize("n, loop", [(5000, False), (1000, True)])
def test_deep_chains_and_long_cycles(scene, tmp_path, n, loop):
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(200)  # the walk itself must not recurse
    try:
        file_set, tree = SOPNode(_chain(scene, n, loop)).parse()
    finally:
        sys.setrecursionlimit(limit)
    assert file_set == {tmp_path.as_posix() + "/deep.bgeo.sc"}
    assert tree


# ---- failures ---------------------------------------------------------------------------------------

def test_merge_failures_reach_the_caller(scene):
    scene.add("/obj/geo1/merge_broken", "object_merge")  # no "numobj"
    out = scene.add("/obj/geo1/OUT", "null", inputs=["merge_broken"])
    with pytest.raises(AttributeError):
        SOPNode(out).parse()

    scene.add("/obj/geo2/m", "object_merge", parms={"numobj": houscene.multiparm([{"objpath#": "/obj/geo1/OUT"}])})
    with pytest.raises(StopIteration):
        SOPNode(scene.add("/obj/geo2/OUT", "null", inputs=["m"])).parse()

    scene.add("/obj/geo3/m", "object_merge", parms={"numobj": houscene.multiparm([{"enable#": 1, "xform#": 0}])})
    with pytest.raises(StopIteration):
        SOPNode(scene.add("/obj/geo3/OUT", "null", inputs=["m"]))._parseObjectMerge()

    add_merge(scene, "/obj/geo4/m", [("/obj/nowhere", True)])
    with pytest.raises(TypeError, match="not None"):  # the node base refuses None
        SOPNode(scene.add("/obj/geo4/OUT", "null", inputs=["m"])).parse()


def test_outside_failure_keeps_its_type_and_text(scene, monkeypatch):
    add_filecache(scene, "/obj/geo1/filecache1", explicit="$HIP/x.bgeo.sc")
    out = scene.add("/obj/geo1/OUT", "null", inputs=["filecache1"])

    def broken(*args, **kwargs):
        raise hou.OperationFailed("disk gone")

    monkeypatch.setitem(NS, "expandHoudiniVariables", broken)
    with pytest.raises(hou.OperationFailed) as info:
        SOPNode(out).parse()
    assert str(info.value) == "The attempted operation failed.\ndisk gone"


# ---- the SOP job --------------------------------------------------------------------------------------

@pytest.fixture
def submitter(scene):
    return scene.add("/out/orvanta1", "orvanta::submit_rop")


def test_job_construction_and_hooks(scene, submitter, monkeypatch):
    w = SOPNode(add_filecache(scene, "/obj/geo1/filecache1"))
    seen = []
    real_init = job.__init__
    monkeypatch.setattr(job, "__init__", lambda self, *a: (seen.append(a), real_init(self, *a))[1])
    j = SOPJob(w, submitter)
    assert seen == [(w, submitter, None)]
    assert j.simulation is True and j.source_node is w and j.submitter_node is submitter
    SOPJob(w, submitter, jobName="shot")
    assert seen[-1] == (w, submitter, "shot")

    before = dict(vars(j))
    assert j._jobDefinition() is None
    assert vars(j) == before
    a, b = j._serialize(), j._serialize()
    assert a == b == {} and a is not b

    calls = []
    monkeypatch.setattr(job, "_setWatchFiles", lambda self, project=None: calls.append(project) or "base")
    project = type("Project", (), {"name": "p"})()
    assert j._setWatchFiles() == "base" and j._setWatchFiles(project) == "base"
    assert calls == [None, project]

    assert j._upload_files == job._upload_files.fget(j)
    with pytest.raises(AttributeError):
        j._upload_files = set()
    assert j.plugins_list == job.plugins_list.fget(j)


def test_job_base_failure_builds_no_job(scene, submitter, monkeypatch):
    def broken(self, *args):
        raise RuntimeError("no scene")

    monkeypatch.setattr(job, "__init__", broken)
    with pytest.raises(RuntimeError, match="no scene"):
        SOPJob(SOPNode(scene.add("/obj/geo1/null1", "null")), submitter)
