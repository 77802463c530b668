"""The ROP node wrapper and the ROP job."""
import os
import subprocess
import sys
import textwrap

import pytest

import hou
import houscene
import constants
import WarningTypes
import rops.ROPJob
from rops.ROPJob import ROPJob
from rops.ROPNode import ROPNode
from sops.SOPJob import SOPJob
from sops.SOPNode import SOPNode
from utility.job import Versions, job
from utility.node import ov_node

JOB_NS = vars(rops.ROPJob)


@pytest.fixture
def scene(tmp_path):
    return houscene.new_scene(hip=str(tmp_path / "scene.hip"))


def public_members(cls):
    return [n for n in vars(cls) if not n.startswith("__") or n == "__init__"]


def counter(values):
    """A parm value callable that gives ``values`` one after the other (one per evaluation)."""
    it = iter(values)
    return lambda parm: next(it)


# ---- loading --------------------------------------------------------------------------------------

LOAD_SCRIPT = textwrap.dedent("""
    import importlib, sys
    breakage = sys.argv[2]
    for module in sys.argv[3:]:
        importlib.import_module(module)
    if breakage.startswith("module:"):
        sys.modules[breakage[7:]] = None          # the import system refuses it
    elif breakage.startswith("name:"):
        owner, _, name = breakage[5:].rpartition(".")
        delattr(importlib.import_module(owner), name)
    try:
        importlib.import_module(sys.argv[1])
    except Exception as e:
        print(type(e).__name__, str(e))
    else:
        print("loaded")
    print(sorted(m for m in ("rops.ROPNode", "rops.ROPJob", "sops.SOPNode", "sops.SOPJob") if sys.modules.get(m) is not None))
""")


def load_in_fresh_interpreter(module, breakage, first):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    out = subprocess.run([sys.executable, "-c", LOAD_SCRIPT, module, breakage] + list(first), env=env,
                         capture_output=True, text=True, check=True).stdout.splitlines()
    return out[0], out[1]


@pytest.mark.parametrize("module, first, breakage, outcome, loaded", [
    ("rops.ROPNode", (), "none", "loaded", "['rops.ROPNode']"),
    ("rops.ROPJob", (), "none", "loaded", "['rops.ROPJob', 'rops.ROPNode', 'sops.SOPJob', 'sops.SOPNode']"),
    # Imported but never used: their absence still fails the load.
    ("rops.ROPNode", (), "module:pathlib", "ModuleNotFoundError import of pathlib halted; None in sys.modules", "[]"),
    ("rops.ROPNode", (), "name:utility.errors.ERRORS", "ImportError cannot import name 'ERRORS'", "[]"),
    ("rops.ROPNode", (), "name:utility.objects.WatchFile", "ImportError cannot import name 'WatchFile'", "[]"),
    ("rops.ROPNode", (), "name:WarningTypes.ROPNodeWarningTypes",
     "ImportError cannot import name 'ROPNodeWarningTypes'", "[]"),
    ("rops.ROPJob", (), "name:utility.func_library.buildWatchFile", "ImportError cannot import name 'buildWatchFile'",
     "[]"),
    # feedback is imported before the wrapper module, which is then never loaded.
    ("rops.ROPJob", (), "name:utility.feedback.feedback", "ImportError cannot import name 'feedback'", "[]"),
    ("rops.ROPJob", ("rops.ROPNode",), "name:rops.ROPNode.ROPNode", "ImportError cannot import name 'ROPNode'",
     "['rops.ROPNode']"),
    # The SOP modules come after the ROP wrapper, SOPNode before SOPJob.
    ("rops.ROPJob", (), "module:sops.SOPJob", "ModuleNotFoundError import of sops.SOPJob halted; None in sys.modules",
     "['rops.ROPNode', 'sops.SOPNode']"),
    # The constructor's annotations are read when the class is made (the SOP job reads hou.Node too, so it
    # is loaded before the name goes).
    ("rops.ROPJob", ("sops.SOPJob",), "name:hou.Node", "AttributeError module 'hou' has no attribute 'Node'",
     "['rops.ROPNode', 'sops.SOPJob', 'sops.SOPNode']"),
])
def test_loading(module, first, breakage, outcome, loaded):
    result, modules = load_in_fresh_interpreter(module, breakage, first)
    assert result.startswith(outcome)
    assert modules == loaded


# ---- the ROP node wrapper: constructor ---------------------------------------------------------

def test_wrapper_constructor_sets_the_attributes_in_order(scene):
    rop = scene.add("/out/geometry1", "geometry", parms={"sopoutput": "$HIP/geo/$OS.$F4.bgeo.sc"})
    w = ROPNode(rop)
    assert list(vars(w)) == ["node", "node_type", "file_tree", "ov_node_type", "output_parm"]
    assert w.node is rop and w.node_type is rop.type()
    assert w.file_tree == {} and w.file_tree is not ROPNode(rop).file_tree
    assert w.ov_node_type == "geometry"
    assert w.output_parm is rop.parm("sopoutput")
    assert ROPNode.__mro__[1] is ov_node
    assert public_members(ROPNode) == ["__init__", "frames", "warnings_iter", "warnings", "operation", "valid",
                                       "_parseFileTree"]
    with pytest.raises(AttributeError):
        w.frames = [1, 2, 1]


def test_wrapper_of_no_node_fails_in_the_base():
    with pytest.raises(TypeError, match="not None"):
        ROPNode(None)


# ---- frames --------------------------------------------------------------------------------------

@pytest.mark.parametrize("trange, f, frame, expected", [
    (1, (1, 100, 2), 1, [1, 100, 2]),
    (2, (1, 100, 2), 1, [1, 100, 2]),
    (1, (1.0, 12.7, -3.7), 1, [1, 12, -3]),            # int() truncates toward zero
    (1, ("1001", "1100", "5"), 1, [1001, 1100, 5]),  # texts of integers convert
    (houscene.menu(("off", "normal", "on"), value=2), (5, 6, 1), 1, [5, 6, 1]),
    (0, (1, 100, 2), 12.5, [13, 13, 1]),             # hou.intFrame, not the frame parameters
    (0, (1, 100, 2), -3.5, [-3, -3, 1]),
    (3, (1, 100, 2), 1, None),
    (-1, (1, 100, 2), 1, None),
    (houscene.menu(("off", "normal", "on"), value=0), (1, 100, 2), 7, [7, 7, 1]),
    # "trange" is evaluated again for the second test.
    (houscene.expr("trange", value=counter([5, 0]), type=int), (1, 100, 2), 4, [4, 4, 1]),
    (houscene.expr("trange", value=counter([0, 5]), type=int), (1, 100, 2), 4, None),
])
def test_frames(scene, trange, f, frame, expected):
    scene.set_frame(frame)
    w = ROPNode(scene.add("/out/mantra1", "ifd", parms={"trange": trange, "f": f}))
    assert w.frames == expected


def test_frames_of_the_current_frame_reads_it_twice(scene, monkeypatch):
    w = ROPNode(scene.add("/out/mantra1", "ifd", parms={"trange": 0}))
    monkeypatch.setattr(hou, "intFrame", iter([10, 11]).__next__)
    assert w.frames == [10, 11, 1]


def test_frames_follow_the_order_the_node_gives(scene):
    rop = scene.add("/out/mantra1", "ifd", parms=[("trange", 1), ("f3", 2), ("f1", 10), ("f2", 20)])
    assert ROPNode(rop).frames == [2, 10, 20]
    assert ROPNode(scene.add("/out/mantra2", "ifd", parms={"trange": 1})).frames == []


@pytest.mark.parametrize("parms, error, text", [
    ({}, AttributeError, "'NoneType' object has no attribute 'eval'"),
    ({"trange": 1, "f": ("1", "ten", "1")}, ValueError, "invalid literal for int() with base 10: 'ten'"),
    ({"trange": 1, "f": ("1", "2.5", "1")}, ValueError, "invalid literal for int() with base 10: '2.5'"),
])
def test_frames_failures(scene, parms, error, text):
    w = ROPNode(scene.add("/out/mantra1", "ifd", parms=parms))
    with pytest.raises(error) as info:
        w.frames
    assert str(info.value) == text


# ---- operation, valid ---------------------------------------------------------------------------

@pytest.mark.parametrize("type_name, expected", [
    ("geometry", "batch"), ("alembic", "batch"), ("usd", "batch"), ("ifd", "render"), ("karma", "render"),
    ("null", "render"),
])
def test_operation(scene, type_name, expected):
    assert ROPNode(scene.add("/out/rop1", type_name)).operation == expected


@pytest.mark.parametrize("path, type_name, expected", [
    ("/out/mantra1", "ifd", True),
    ("/obj/geo1/rop_geometry1", "rop_geometry", True),
    ("/tasks/topnet1/ropgeometry1", "ropgeometry", True),  # listed only in geometry_rop_top
    ("/tasks/topnet1/ropmantra1", "ropmantra", False),     # mantra_top holds no "_rop"
    ("/out/orvanta1", "orvanta::submit_rop", False),
    ("/out/null1", "null", False),
])
def test_valid_with_the_real_node_types(scene, path, type_name, expected):
    assert ROPNode(scene.add(path, type_name)).valid is expected


class _Inherited:
    inherited_rop = [hou.nodeType(hou.ropNodeTypeCategory(), "ifd")]


IFD = hou.nodeType(hou.ropNodeTypeCategory(), "ifd")
OTHER = hou.nodeType(hou.ropNodeTypeCategory(), "null")


@pytest.mark.parametrize("nodetypes, expected", [
    (type("N", (), {}), False),                                   # no "_rop" attribute: nothing is valid
    (type("N", (), {"rop_list": [IFD], "ropper": [IFD]}), False),  # "_rop" must be in the name
    (type("N", (_Inherited,), {}), True),                          # inherited attributes count
    (type("N", (), {"a_rop": [OTHER], "b_ropes": (IFD,)}), True),  # "_rop" anywhere, any iterable
    (type("N", (), {"x_rop": {OTHER: 1}, "y_rop": iter([OTHER, IFD])}), True),
    (type("N", (), {"a_rop": [OTHER], "z_rop": []}), False),
])
def test_valid_takes_every_rop_attribute(scene, monkeypatch, nodetypes, expected):
    w = ROPNode(scene.add("/out/mantra1", "ifd"))
    monkeypatch.setattr(constants, "NODETYPES", nodetypes)
    assert w.valid is expected


def test_valid_reads_the_node_type_anew_and_fails_on_a_non_iterable(scene, monkeypatch):
    w = ROPNode(scene.add("/out/mantra1", "ifd"))
    monkeypatch.setattr(constants, "NODETYPES", type("N", (), {"a_rop": [OTHER]}))
    assert w.valid is False
    w.node_type = OTHER  # the stored type is not what is tested
    assert w.valid is False
    monkeypatch.setattr(constants, "NODETYPES", type("N", (), {"a_rop": [IFD], "b_rop": 3}))
    with pytest.raises(TypeError, match="'int' object is not iterable"):
        w.valid


def test_valid_with_many_listed_types(scene, monkeypatch):
    types = [hou.nodeType(hou.ropNodeTypeCategory(), "many%d" % i) for i in range(3000)]
    attrs = {"t%04d_rop" % i: [t] for i, t in enumerate(types)}
    last, other = ROPNode(scene.add("/out/last", "many2999")), ROPNode(scene.add("/out/other", "ifd"))
    monkeypatch.setattr(constants, "NODETYPES", type("N", (), attrs))
    assert last.valid is True and other.valid is False


# ---- warnings, file tree -------------------------------------------------------------------------

def test_warnings_come_from_the_base_for_the_rop_kinds(scene, monkeypatch):
    w = ROPNode(scene.add("/out/mantra1", "ifd"))
    seen = []
    monkeypatch.setattr(ov_node, "_nodesToCheckForWarnings_iter", lambda self, kinds: seen.append(kinds) or ["n"])
    monkeypatch.setattr(ov_node, "_discoverWarnings",
                        lambda self, nodes, kinds: (seen.append((nodes, kinds)) or iter(["w1", "w2"])))
    assert not isinstance(w.warnings_iter, list)
    assert w.warnings == ["w1", "w2"]
    kinds = WarningTypes.ROPNodeWarningTypes
    assert seen == [kinds, (["n"], kinds)] * 2


def test_warnings_of_a_bypassed_rop(scene):
    w = ROPNode(scene.add("/out/mantra1", "ifd", flags={"bypass": True}))
    warnings = w.warnings
    assert isinstance(warnings, list) and warnings == list(ov_node._discoverWarnings(
        w, ov_node._nodesToCheckForWarnings_iter(w, WarningTypes.ROPNodeWarningTypes),
        WarningTypes.ROPNodeWarningTypes))
    assert warnings


def test_parse_file_tree_is_the_bases(scene, monkeypatch):
    w = ROPNode(scene.add("/out/mantra1", "ifd"))
    assert w._parseFileTree() == ov_node._parseFileTree(w)
    result = ({"/a"}, {"a": 1})
    monkeypatch.setattr(ov_node, "_parseFileTree", lambda self: result)
    assert w._parseFileTree() is result


# ---- the ROP job: constructor and pass-through hooks ---------------------------------------------

def make_submitter(scene, **parms):
    return scene.add("/out/orvanta1", "orvanta::submit_rop", parms=parms)


@pytest.fixture
def mantra(scene):
    return ROPNode(scene.add("/out/mantra1", "ifd"))


def test_job_construction(scene, mantra, monkeypatch):
    submitter = make_submitter(scene)
    seen = []
    real_init = job.__init__
    monkeypatch.setattr(job, "__init__", lambda self, *a: (seen.append(a), real_init(self, *a))[1])
    j = ROPJob(mantra, submitter)
    ROPJob(mantra, submitter, "shot")
    ROPJob(source_node=mantra, submitterNode=submitter, jobName="kw")
    assert seen == [(mantra, submitter, None), (mantra, submitter, "shot"), (mantra, submitter, "kw")]
    assert j.source_node is mantra and j.submitter_node is submitter
    assert ROPJob.__mro__[1] is job
    assert public_members(ROPJob) == ["__init__", "plugins_list", "_upload_files", "_jobDefinition", "_serialize",
                                      "_setWatchFiles"]


def test_job_base_failure_builds_no_job(scene, mantra, monkeypatch):
    def broken(self, *args):
        raise RuntimeError("no scene")

    monkeypatch.setattr(job, "__init__", broken)
    with pytest.raises(RuntimeError, match="no scene"):
        ROPJob(mantra, make_submitter(scene))


def test_hooks_give_what_the_base_gives(scene, mantra, monkeypatch):
    j = ROPJob(mantra, make_submitter(scene))
    assert j._upload_files == job._upload_files.fget(j)
    assert j._serialize() == job._serialize(j)
    assert j._setWatchFiles() == job._setWatchFiles(j)

    uploads, serialized, calls = {"/a.hip"}, {"k": 1}, []
    monkeypatch.setattr(job, "_upload_files", property(lambda self: uploads))
    monkeypatch.setattr(job, "_serialize", lambda self: serialized)
    monkeypatch.setattr(job, "_setWatchFiles", lambda self, project=None: calls.append(project) or calls)
    project = type("Project", (), {"name": "p"})()
    assert j._upload_files is uploads and j._serialize() is serialized
    assert j._setWatchFiles() is calls and j._setWatchFiles(project) is calls
    assert j._setWatchFiles(project=None) is calls
    assert calls == [None, project, None]
    with pytest.raises(AttributeError):
        j._upload_files = set()


# ---- _jobDefinition: frame range -----------------------------------------------------------------

@pytest.mark.parametrize("source, trange, f, frame, expected", [
    (1, 0, (1, 240, 1), 12.5, "12 12 1"),   # truncation toward zero
    (1, 0, (1, 240, 1), -3.5, "-3 -3 1"),
    (1, 0, (1, 240, 1), 12.9999, "12 12 1"),
    (1, 0, (1, 240, 1), 1001, "1001 1001 1"),
    (1, 1, (1, 240, 1), 5, "1 240 1"),
    (1, 2, (1.5, 10.0, 0.5), 5, "1.5 10 0.5"),   # the parameters' texts
    (1, 1, ("$F", "a", "b"), 5, "5 a b"),
    (houscene.menu(("node", "submitter", "other"), value=1), 1, (3, 4, 1), 5, "3 4 1"),
    (0, 0, (1, 240, 1), 5, None),
    (2, 0, (1, 240, 1), 5, None),
    # Each parameter is evaluated when it is tested.
    (1, houscene.expr("trange", value=counter([0]), type=int), (1, 240, 1), 8, "8 8 1"),
])
def test_frame_range_text(scene, mantra, source, trange, f, frame, expected):
    scene.set_frame(frame)
    j = ROPJob(mantra, make_submitter(scene, frame_range_source=source, trange=trange, f=f, take=1))
    j.frames = "as before"
    assert j._jobDefinition() is None
    assert j.frames == (expected or "as before")
    assert j.take == "Main"  # the take is worked out whatever the frame range did


def test_frame_range_text_reads_the_frame_twice(scene, mantra, monkeypatch):
    j = ROPJob(mantra, make_submitter(scene, frame_range_source=1, trange=0, take=-1))
    monkeypatch.setattr(hou, "frame", iter([3.7, -4.2]).__next__)
    j._jobDefinition()
    assert j.frames == "3 -4 1"


def test_frame_range_text_follows_the_submitters_parameter_order(scene, mantra):
    submitter = make_submitter(scene, frame_range_source=1, trange=1, take=-1)
    scene.add_parms(submitter, [("f3", 2), ("f1", 10), ("f2", 20)])
    j = ROPJob(mantra, submitter)
    j._jobDefinition()
    assert j.frames == "2 10 20"


# ---- _jobDefinition: take --------------------------------------------------------------------------

TAKE_MENU = ("rop", "current", "Main", "shot1", "shot2")
TAKE_LABELS = ("ROP take", "Current take", "Main", "Shot 1", "Shot 2")


def take_menu(value):
    return houscene.menu(TAKE_MENU, labels=TAKE_LABELS, value=value)


@pytest.mark.parametrize("take, rop_take, expected", [
    (take_menu(0), houscene.menu(("_current_", "shot1", "shot2"), string_menu=True, value="_current_"), "shot1"),
    (take_menu(0), houscene.menu(("_current_", "shot1", "shot2"), string_menu=True, value="shot2"), "shot2"),
    (take_menu(0), "Main", "Main"),
    (take_menu(0), None, "unset"),          # a ROP without "take"
    (take_menu(1), "shot2", "shot1"),       # the current take, whatever the ROP says
    (take_menu(1), None, "shot1"),
    (take_menu(3), "shot2", "Shot 1"),      # the fourth label of the menu
    (take_menu(4), None, "Shot 2"),
    (take_menu(2), None, "Main"),
    (-1, "shot2", "unset"),
    (-7, None, "unset"),
    # "take" is evaluated anew for each test: 5 fails the first test, 1 then holds.
    (houscene.expr("take", value=counter([5, 1]), type=int), "shot2", "shot1"),
    (houscene.expr("take", value=counter([5, 7, 0]), type=int), "shot2", "unset"),
])
def test_take(scene, take, rop_take, expected):
    scene.add_take("shot1", current=True)
    scene.add_take("shot2")
    parms = {} if rop_take is None else {"take": rop_take}
    rop = ROPNode(scene.add("/out/mantra1", "ifd", parms=parms))
    j = ROPJob(rop, make_submitter(scene, frame_range_source=0, take=take))
    j.take = "unset"
    j._jobDefinition()
    assert j.take == expected


@pytest.mark.parametrize("parms, error, text, frames", [
    ({}, AttributeError, "'NoneType' object has no attribute 'eval'", None),
    ({"frame_range_source": 1}, AttributeError, "'NoneType' object has no attribute 'eval'", None),
    ({"frame_range_source": 2}, AttributeError, "'NoneType' object has no attribute 'eval'", None),
    ({"frame_range_source": 1, "trange": 0}, AttributeError, "'NoneType' object has no attribute 'eval'", "5 5 1"),
    ({"frame_range_source": 1, "trange": 1, "f": (1, 2, 1), "take": 3}, IndexError, "tuple index out of range",
     "1 2 1"),  # a "take" without a menu has no labels
    ({"frame_range_source": 1, "trange": 0, "take": houscene.menu(TAKE_MENU, value=7)}, IndexError,
     "tuple index out of range", "5 5 1"),
])
def test_job_definition_failures_keep_what_was_set(scene, mantra, parms, error, text, frames):
    scene.set_frame(5)
    j = ROPJob(mantra, make_submitter(scene, **parms))
    with pytest.raises(error) as info:
        j._jobDefinition()
    assert str(info.value) == text
    assert getattr(j, "frames", None) == frames
    assert not hasattr(j, "take")


# ---- plugins_list ------------------------------------------------------------------------------

@pytest.fixture
def geometry_rop(scene):
    scene.add("/obj/geo1/OUT", "null")
    return ROPNode(scene.add("/out/geometry1", "geometry", parms={"soppath": houscene.nodepath("/obj/geo1/OUT")}))


class Built:
    """Records the SOP wrappers and SOP jobs that the ROP job builds through its module's names."""

    def __init__(self, monkeypatch):
        self.wrappers, self.jobs = [], []

        def wrapper(*args, **kwargs):
            self.wrappers.append((args, kwargs))
            return SOPNode(*args, **kwargs)

        def sop_job(*args, **kwargs):
            self.jobs.append((args, kwargs))
            return SOPJob(*args, **kwargs)

        monkeypatch.setitem(JOB_NS, "SOPNode", wrapper)
        monkeypatch.setitem(JOB_NS, "SOPJob", sop_job)


def fake_plugins(monkeypatch, rop_pair, sop_pair):
    """The base's plugins_list: ``sop_pair`` for a SOP job, ``rop_pair`` for any other job."""
    monkeypatch.setattr(job, "plugins_list", property(lambda self: sop_pair if isinstance(self, SOPJob) else rop_pair))


def test_plugins_of_a_rop_that_writes_no_geometry(scene, mantra, monkeypatch):
    built = Built(monkeypatch)
    j = ROPJob(mantra, make_submitter(scene))
    assert j.plugins_list == job.plugins_list.fget(j)
    billing, versions = ("z", "a", "z"), Versions(houdini="20.5")
    fake_plugins(monkeypatch, [billing, versions], (["never"], {}))
    pair = j.plugins_list
    assert type(pair) is tuple and pair[0] is billing and pair[1] is versions
    assert versions == {"houdini": "20.5"}
    assert built.wrappers == built.jobs == []


def test_plugins_of_a_geometry_rop_with_the_real_bases(scene, geometry_rop, monkeypatch):
    built = Built(monkeypatch)
    submitter = make_submitter(scene)
    j = ROPJob(geometry_rop, submitter, "shot")
    billing, versions = j.plugins_list
    assert billing == ["houdini"] and versions == {"houdini": hou.applicationVersionString()}
    assert built.wrappers == [((hou.node("/obj/geo1/OUT"),), {})]
    assert built.jobs == [((built.jobs[0][0][0], submitter), {})]  # no job name
    assert isinstance(built.jobs[0][0][0], SOPNode) and built.jobs[0][0][0].node is hou.node("/obj/geo1/OUT")
    j.plugins_list
    assert len(built.wrappers) == len(built.jobs) == 2  # built anew on every read


@pytest.mark.parametrize("rop_billing, sop_billing, expected", [
    (["a", "b"], ["b", "c"], ["a", "b", "c"]),
    (("a", "a"), iter(["a"]), ["a"]),
    ([], [], []),
    ({"x"}, ("y", "x"), ["x", "y"]),
])
def test_billing_entries_are_made_distinct(scene, geometry_rop, monkeypatch, rop_billing, sop_billing, expected):
    fake_plugins(monkeypatch, (rop_billing, Versions()), (sop_billing, Versions()))
    billing, _ = ROPJob(geometry_rop, make_submitter(scene)).plugins_list
    assert type(billing) is list and sorted(billing) == expected


@pytest.mark.parametrize("rop_versions, sop_versions, expected, in_place", [
    (Versions(houdini="20.5"), Versions(sop="1.0"), {"houdini": "20.5", "sop": "1.0"}, True),
    (Versions(houdini="20.5", sop="0.9"), {"sop": "1.0"}, {"houdini": "20.5", "sop": "1.0"}, True),
    ({"houdini"}, {"sop"}, {"houdini", "sop"}, True),
    (frozenset({"houdini"}), {"sop"}, {"houdini", "sop"}, False),   # immutable: a new object
    (3, 4, 7, False),
])
def test_versions_are_merged_in_place(scene, geometry_rop, monkeypatch, rop_versions, sop_versions, expected,
                                      in_place):
    fake_plugins(monkeypatch, (["a"], rop_versions), (["b"], sop_versions))
    _, versions = ROPJob(geometry_rop, make_submitter(scene)).plugins_list
    assert versions == expected
    assert (versions is rop_versions) is in_place
    if in_place:
        assert rop_versions == expected


@pytest.mark.parametrize("rop_pair, sop_pair, text", [
    ((["a"], {}, "extra"), (["b"], {}), "too many values to unpack (expected 2)"),
    ((["a"],), (["b"], {}), "not enough values to unpack (expected 2, got 1)"),
    ((["a"], {}), ([], {}, 3), "too many values to unpack (expected 2)"),
    ((["a"], {}), iter([]), "not enough values to unpack (expected 2, got 0)"),
])
def test_plugins_that_are_no_pair(scene, geometry_rop, monkeypatch, rop_pair, sop_pair, text):
    fake_plugins(monkeypatch, rop_pair, sop_pair)
    with pytest.raises(ValueError) as info:
        ROPJob(geometry_rop, make_submitter(scene)).plugins_list
    assert str(info.value) == text


def test_plugins_of_a_broken_geometry_rop(scene, monkeypatch):
    built = Built(monkeypatch)
    submitter = make_submitter(scene)
    no_soppath = ROPJob(ROPNode(scene.add("/out/geometry1", "geometry")), submitter)
    with pytest.raises(AttributeError, match="'NoneType' object has no attribute 'evalAsNode'"):
        no_soppath.plugins_list
    assert built.wrappers == []
    nowhere = ROPNode(scene.add("/out/geometry2", "geometry", parms={"soppath": houscene.nodepath("/obj/none")}))
    with pytest.raises(TypeError, match="not None"):  # the node base refuses None
        ROPJob(nowhere, submitter).plugins_list
    assert built.wrappers == [((None,), {})] and built.jobs == []


def test_plugins_follow_the_type_the_node_has_now(scene, geometry_rop, monkeypatch):
    built = Built(monkeypatch)
    j = ROPJob(geometry_rop, make_submitter(scene))
    geometry_rop.node_type = hou.nodeType(hou.ropNodeTypeCategory(), "ifd")  # not what is tested
    j.plugins_list
    monkeypatch.setattr(constants.NODETYPES, "geometry_rop", [])
    j.plugins_list
    assert len(built.jobs) == 1
