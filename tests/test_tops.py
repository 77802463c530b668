"""The TOP node wrapper and the TOP job."""
import sys
import types

import pytest

if sys.version_info < (3, 10):
    pytest.skip("the TOP wrapper and job need Python 3.10 or later", allow_module_level=True)

import hou
import houscene
import WarningTypes
import tops.TOPJob
import tops.TOPNode
from tops.TOPJob import TOPJob
from tops.TOPNode import TOPNode, var
from utility.job import job


@pytest.fixture
def scene(tmp_path):
    return houscene.new_scene(hip=str(tmp_path / "scene.hip"))


@pytest.fixture
def rop_category(monkeypatch):
    """Keeps var.rop_category from leaking between tests; starts it at a marker value."""
    monkeypatch.setattr(var, "rop_category", "untouched", raising=False)


def fetch(scene, path, target, **parms):
    """A ROP Fetch task node whose "roppath" names ``target`` (a path, or "" for none)."""
    defaults = {"roppath": houscene.nodepath(target), "outputsfrom": 0,
                "customoutput": houscene.disabled("")}
    defaults.update(parms)
    return scene.add(path, "ropfetch", parms=defaults)


def work_items(frames, outputs=None):
    return [dict(frame=f, attribs={"frame": f}, outputs=(outputs(f) if outputs else [])) for f in frames]


def calls(scene, name):
    return [c for c in scene.calls if c.name == name]


class StubModule(types.ModuleType):
    """A module whose wrapper class records what it was built on and which names were imported."""

    def __init__(self, name, class_name, operation):
        super().__init__(name)
        self.built = []
        self.looked_up = []
        stub = self

        class Wrapper(object):
            def __init__(self, node):
                stub.built.append(node)

        Wrapper.operation = operation
        self._wrapper = Wrapper
        self._class_name = class_name

    def __getattr__(self, name):
        if name == self._class_name:
            self.looked_up.append(name)
            return self._wrapper
        raise AttributeError(name)


# ---- TOPNode: construction and the base hooks ----------------------------------------------------

def test_constructor_records_type_empty_tree_and_pdg_node(scene):
    node = scene.add("/tasks/topnet1/ropgeometry1", "ropgeometry")
    wrapper = TOPNode(node)
    assert wrapper.node is node
    assert wrapper.node_type is node.type()
    assert wrapper.file_tree == {}
    assert wrapper.pdgNode is node.getPDGNode() and wrapper.pdgNode is not None


@pytest.mark.parametrize("make", [
    lambda s: s.add("/tasks/topnet1/ropgeometry1", "ropgeometry", pdg=False),
    lambda s: s.add("/obj/geo1", "geo"),  # a node class without getPDGNode
])
def test_constructor_without_pdg_node(scene, make):
    assert TOPNode(make(scene)).pdgNode is None


def test_warnings_and_file_tree_come_from_the_base(scene, monkeypatch):
    node = scene.add("/tasks/topnet1/ropgeometry1", "ropgeometry")
    wrapper = TOPNode(node)
    seen = []
    marker = iter(["warning"])

    def nodes_iter(self, kinds):
        seen.append(("nodes", kinds))
        return ["n"]

    def discover(self, nodes, kinds):
        seen.append(("discover", nodes, kinds))
        return marker

    monkeypatch.setattr(type(wrapper).__mro__[1], "_nodesToCheckForWarnings_iter", nodes_iter)
    monkeypatch.setattr(type(wrapper).__mro__[1], "_discoverWarnings", discover)
    monkeypatch.setattr(type(wrapper).__mro__[1], "_parseFileTree", lambda self: ("set", "tree"))
    assert wrapper.warnings is marker  # not turned into a list
    kinds = WarningTypes.TOPNodeWarningTypes
    assert seen == [("nodes", kinds), ("discover", ["n"], kinds)]
    assert wrapper._parseFileTree() == ("set", "tree")


# ---- output driver type, output parameter, operation ---------------------------------------------

@pytest.mark.parametrize("type_name, driver, parm_name", [
    ("ropgeometry", "geometry", "sopoutput"),
    ("ropkarma", "render", "picture"),
    ("ropopengl", "render", "picture"),
    ("ropmantra", "render", "vm_picture"),
    ("ropcomposite", "render", "copoutput"),
])
def test_output_drivers(scene, type_name, driver, parm_name):
    node = scene.add("/tasks/topnet1/task1", type_name,
                     parms={"sopoutput": "", "picture": "", "vm_picture": "", "copoutput": ""})
    wrapper = TOPNode(node)
    assert wrapper._output_driver_type == driver
    assert wrapper.output_parm is node.parm(parm_name)
    assert wrapper.operation == "render"


def test_unknown_node_type(scene):
    scene.set_frame(12)
    node = scene.add("/tasks/topnet1/generic1", "genericgenerator", parms={"framegeneration": 0})
    wrapper = TOPNode(node)
    assert wrapper._output_driver_type is None
    with pytest.raises(Exception) as info:
        wrapper.output_parm
    assert type(info.value) is Exception and str(info.value) == "This should never happen."
    with pytest.raises(hou.NodeError, match="genericgenerator nodes are not supported by Orvanta."):
        wrapper.operation
    assert wrapper.frames == (12, 12, 1)  # frames depend only on "framegeneration"


@pytest.mark.parametrize("target, parms, expected", [
    ("", {}, None),
    ("/out/mantra1", {}, "vm_picture"),  # the fetched node's own output parameter
    ("/out/null1", {}, None),  # a fetched node without one
    ("/out/mantra1", {"customoutput": "picture"}, "picture"),
    ("/out/mantra1", {"customoutput": "nosuchparm"}, None),
])
def test_rop_fetch_output_parm(scene, target, parms, expected):
    mantra = scene.add("/out/mantra1", "ifd", parms={"vm_picture": "/r/a.$F4.exr", "picture": "/r/b.exr"})
    scene.add("/out/null1", "null")
    wrapper = TOPNode(fetch(scene, "/tasks/topnet1/ropfetch1", target, **parms))
    assert wrapper._output_driver_type == "rop_fetch"
    result = wrapper.output_parm
    assert result is (None if expected is None else mantra.parm(expected))


def test_rop_fetch_custom_path_list_is_refused_by_output_parm_only(scene, rop_category):
    scene.add("/out/mantra1", "ifd", parms={"vm_picture": "/r/a.exr"})
    wrapper = TOPNode(fetch(scene, "/tasks/topnet1/ropfetch1", "/out/mantra1", outputsfrom=1))
    with pytest.raises(hou.NodeError, match="Custom Path List not supported by Orvanta."):
        wrapper.output_parm
    assert wrapper.operation == "render"


def test_rop_fetch_naming_no_node(scene, rop_category):
    wrapper = TOPNode(fetch(scene, "/tasks/topnet1/ropfetch1", ""))
    assert wrapper.operation is None
    assert var.rop_category == "untouched"


@pytest.mark.parametrize("target_path, type_name, expected", [
    ("/out/mantra1", "ifd", "render"),
    ("/tasks/topnet2/ropkarma1", "ropkarma", "render"),
    ("/obj/geo1/OUT", "null", "batch"),  # the SOP wrapper's operation
])
def test_rop_fetch_operation(scene, rop_category, target_path, type_name, expected):
    fetched = scene.add(target_path, type_name)
    wrapper = TOPNode(fetch(scene, "/tasks/topnet1/ropfetch1", target_path))
    assert wrapper.operation == expected
    assert var.rop_category == fetched.type().category().name()


@pytest.mark.parametrize("singletask, expected_built", [(None, True), (0, True), (1, False)])
def test_rop_fetch_of_a_sop_node_imports_the_sop_wrapper_when_read(scene, rop_category, monkeypatch,
                                                                    singletask, expected_built):
    stub = StubModule("sops.SOPNode", "SOPNode", "from-sop-wrapper")
    monkeypatch.setitem(sys.modules, "sops.SOPNode", stub)
    sop = scene.add("/obj/geo1/OUT", "null")
    extra = {} if singletask is None else {"singletask": bool(singletask)}
    wrapper = TOPNode(fetch(scene, "/tasks/topnet1/ropfetch1", "/obj/geo1/OUT", **extra))
    assert stub.looked_up == []
    result = wrapper.operation
    if expected_built:
        assert result == "from-sop-wrapper" and stub.built == [sop]
    else:
        assert result == "render" and stub.built == [] and stub.looked_up == []
    assert var.rop_category == "Sop"


@pytest.fixture
def lop_stub(monkeypatch):
    stub = StubModule("lops.LOPNode", "LOPNode", "render")
    monkeypatch.setitem(sys.modules, "lops.LOPNode", stub)
    return stub


def test_rop_fetch_of_lop_nodes(scene, rop_category, lop_stub):
    lop = scene.add("/stage/karma1", "karma")
    rop = scene.add("/stage/usdrender_rop1", "usdrender_rop", cls=hou.RopNode, inputs=["karma1"])
    assert TOPNode(fetch(scene, "/tasks/topnet1/ropfetch1", "/stage/usdrender_rop1")).operation == "render"
    assert TOPNode(fetch(scene, "/tasks/topnet1/ropfetch2", "/stage/karma1")).operation == "render"
    assert lop_stub.built == [lop, lop]  # the ROP's first input, then the LOP node itself
    assert rop not in lop_stub.built
    assert var.rop_category == "Lop"


def test_rop_fetch_of_a_lop_category_node_of_another_class(scene, rop_category, lop_stub):
    scene.add("/stage/thing1", "thing", cls=hou.OpNode)
    wrapper = TOPNode(fetch(scene, "/tasks/topnet1/ropfetch1", "/stage/thing1"))
    with pytest.raises(hou.InvalidNodeType, match="/stage/thing1"):
        wrapper.operation
    assert lop_stub.looked_up == ["LOPNode"]  # imported before the class tests
    assert lop_stub.built == []


def test_rop_fetch_of_an_unsupported_category(scene, rop_category):
    scene.add("/obj/geo1", "geo")
    wrapper = TOPNode(fetch(scene, "/tasks/topnet1/ropfetch1", "/obj/geo1"))
    with pytest.raises(hou.InvalidNodeType) as info:
        wrapper.operation
    assert ("Orvanta does not support Object nodes in ropfetch nodes.  "
            "Please target a TOP, SOP, ROP, or LOP node.") in str(info.value)
    assert var.rop_category == "Object"


def test_rop_fetch_chains_are_followed(scene, rop_category):
    scene.add("/obj/geo1/OUT", "null")
    fetch(scene, "/tasks/topnet1/ropfetch3", "/obj/geo1/OUT")
    fetch(scene, "/tasks/topnet1/ropfetch2", "/tasks/topnet1/ropfetch3")
    first = fetch(scene, "/tasks/topnet1/ropfetch1", "/tasks/topnet1/ropfetch2")
    assert TOPNode(first).operation == "batch"
    assert var.rop_category == "Sop"  # the last one written


def test_rop_fetch_chain_errors_name_the_fetched_task_type(scene, rop_category):
    scene.add("/tasks/topnet1/generic1", "genericgenerator")
    wrapper = TOPNode(fetch(scene, "/tasks/topnet1/ropfetch1", "/tasks/topnet1/generic1"))
    with pytest.raises(hou.NodeError, match="genericgenerator nodes are not supported"):
        wrapper.operation


@pytest.mark.parametrize("chain", [
    ["ropfetch1"],  # fetches itself
    ["ropfetch1", "ropfetch2", "ropfetch3"],
])
def test_rop_fetch_loops_end_with_an_error(scene, rop_category, chain):
    paths = ["/tasks/topnet1/" + n for n in chain]
    for path, target in zip(paths, paths[1:] + paths[:1]):
        fetch(scene, path, target)
    with pytest.raises(hou.NodeError) as info:
        TOPNode(hou.node(paths[0])).operation
    text = str(info.value)
    assert "leads back" in text
    assert all(p in text for p in paths)


# ---- frames --------------------------------------------------------------------------------------

@pytest.mark.parametrize("items, expected", [(work_items([4, 5, 6]), (1, 3, 1)), (None, (1, 0, 1))])
def test_single_task_counts_work_items_without_generating(scene, items, expected):
    node = scene.add("/tasks/topnet1/ropgeometry1", "ropgeometry",
                     parms={"framegeneration": 0, "singletask": True},
                     generator=lambda n: work_items([1]), work_items=items)
    assert TOPNode(node).frames == expected
    assert calls(scene, "cookWorkItems") == [] and calls(scene, "generateStaticWorkItems") == []


@pytest.mark.parametrize("parms", [{}, {"singletask": False}])
def test_mode_0_gives_the_current_frame(scene, parms):
    scene.set_frame(12)
    node = scene.add("/tasks/topnet1/ropgeometry1", "ropgeometry", parms=dict(framegeneration=0, **parms))
    assert TOPNode(node).frames == (12, 12, 1)


@pytest.mark.parametrize("parms, expected", [
    ({"f": (1.0, 240.0, 1.0)}, (1, 240, 1)),
    ({"f": (-2.7, 10.9, 2.0)}, (-2, 10, 2)),
    ({"range": (5.0, 9.0, 1.0), "f": (1.0, 2.0, 1.0)}, (5, 9, 1)),
])
def test_mode_1_truncates_the_frame_range_parms(scene, parms, expected):
    node = scene.add("/tasks/topnet1/ropgeometry1", "ropgeometry", parms=dict(framegeneration=1, **parms))
    result = TOPNode(node).frames
    assert result == expected and all(type(v) is int for v in result)


def test_mode_1_without_frame_range_parm(scene):
    node = scene.add("/tasks/topnet1/ropgeometry1", "ropgeometry", parms={"framegeneration": 1})
    with pytest.raises(ValueError) as info:
        TOPNode(node).frames
    assert str(info.value) == "ropgeometry1 at /tasks/topnet1/ropgeometry1 does not have a valid frame range parm."


def test_mode_2_reads_the_work_item_frames(scene):
    node = scene.add("/tasks/topnet1/ropgeometry1", "ropgeometry", parms={"framegeneration": 2},
                     work_items=work_items([1001, 1005, 1003, 1005]))
    assert TOPNode(node).frames == (1001, 1005, 1)
    assert calls(scene, "cookWorkItems") == []


def test_mode_2_generates_missing_work_items_first(scene):
    node = scene.add("/tasks/topnet1/ropgeometry1", "ropgeometry", parms={"framegeneration": 2},
                     generator=lambda n: work_items([7, 3, 9]))
    wrapper = TOPNode(node)
    assert wrapper.frames == (3, 9, 1)
    (call,) = calls(scene, "cookWorkItems")
    assert call.target == node.path()
    assert call.kwargs["block"] is True and call.kwargs["generate_only"] is True
    assert wrapper.frames == (3, 9, 1)
    assert len(calls(scene, "cookWorkItems")) == 1  # generated once


def test_mode_2_without_any_work_item(scene):
    node = scene.add("/tasks/topnet1/ropgeometry1", "ropgeometry", parms={"framegeneration": 2})
    with pytest.raises(ValueError):
        TOPNode(node).frames


@pytest.mark.parametrize("parms", [{"framegeneration": 2}, {"framegeneration": 0, "singletask": True}])
def test_frames_that_need_a_missing_pdg_node(scene, parms):
    node = scene.add("/tasks/topnet1/ropgeometry1", "ropgeometry", parms=parms, pdg=False)
    with pytest.raises(hou.NodeError, match="/tasks/topnet1/ropgeometry1 has no PDG node"):
        TOPNode(node).frames


@pytest.mark.parametrize("mode", [3, 7])
def test_other_modes_give_none(scene, mode):
    node = scene.add("/tasks/topnet1/ropgeometry1", "ropgeometry", parms={"framegeneration": mode})
    assert TOPNode(node).frames is None


# ---- TOPJob --------------------------------------------------------------------------------------

def submitter(scene, type_name="orvanta::submit_top", switch=None, switch_items=None, cook_target=True,
              switch_generator=None):
    """The TOP submitter: optionally a partition switch upstream of the cook target."""
    sub = scene.add("/tasks/topnet1/submit", type_name)
    if switch:
        scene.add("/tasks/topnet1/submit/" + switch, "partitionbyframe", work_items=switch_items,
                  generator=switch_generator)
    if cook_target:
        scene.add("/tasks/topnet1/submit/cook_target", "null", inputs=[switch] if switch else [])
    return sub


@pytest.fixture
def wrapped(scene):
    node = scene.add("/tasks/topnet1/ropgeometry1", "ropgeometry", parms={"sopoutput": "$HIP/geo/a.$F4.bgeo.sc",
                                                                             "framegeneration": 3})
    return TOPNode(node)


@pytest.mark.parametrize("job_name, expected", [(None, "[ropgeometry1][PDG]"), ("", "[ropgeometry1][PDG]"),
                                                ("shot 10", "shot 10")])
def test_job_name(scene, wrapped, job_name, expected):
    assert TOPJob(wrapped, submitter(scene), job_name).name == expected


@pytest.mark.parametrize("farm, expected", [("", 0), ("1", 7)])
def test_partition_number(scene, wrapped, monkeypatch, farm, expected):
    monkeypatch.setenv("ORVANTA_FARM", farm)
    scene.set_frame(7)
    assert TOPJob(wrapped, submitter(scene)).partitionNumber == expected


def test_cook_target_and_its_pdg_node(scene, wrapped):
    sub = submitter(scene)
    j = TOPJob(wrapped, sub)
    target = hou.node("/tasks/topnet1/submit/cook_target")
    assert j.cook_target is target and j.pdgNode is target.getPDGNode()
    assert j._context_job_removals == ["cook_target", "pdgNode"]
    assert "cook_target" not in j.definition() and "pdgNode" not in j.definition()


def test_submitter_without_cook_target(scene, wrapped):
    j = TOPJob(wrapped, submitter(scene, cook_target=False))
    assert j.cook_target is None and j.pdgNode is None
    with pytest.raises(hou.NodeError, match="/tasks/topnet1/submit has no cook target"):
        j._jobDefinition()
    assert not hasattr(j, "rop_nodetype") and not hasattr(j, "pdg_arguments")


@pytest.mark.parametrize("type_name, switch", [
    ("orvanta::submit_top", None),
    ("subnet", "partition_switch"),  # not an Orvanta submitter
])
def test_job_definition_without_partitions(scene, wrapped, type_name, switch):
    j = TOPJob(wrapped, submitter(scene, type_name, switch=switch, switch_items=work_items([1, 2])))
    assert j._jobDefinition() is None
    assert not hasattr(j, "frames")
    assert j.rop_nodetype == "pdg"
    assert list(j.pdg_arguments.items()) == [
        ("--hip", scene.hip), ("--toppath", "/tasks/topnet1/submit/cook_target"), ("--workitems", True)]
    assert calls(scene, "cookWorkItems") == []


def test_partitioned_submitter_counts_the_switch_work_items(scene, wrapped):
    j = TOPJob(wrapped, submitter(scene, switch="Partition_Switch", switch_items=work_items([1, 2, 3, 4])))
    j._jobDefinition()
    assert j.frames == "1 4 1"
    assert calls(scene, "cookWorkItems") == []


def test_partition_switch_without_work_items_generates_the_cook_target(scene, wrapped):
    j = TOPJob(wrapped, submitter(scene, switch="partition_switch", switch_generator=lambda n: work_items([1, 2])))
    j._jobDefinition()
    (call,) = calls(scene, "cookWorkItems")
    assert call.target == "/tasks/topnet1/submit/cook_target"
    assert call.kwargs["block"] is True and call.kwargs["generate_only"] is True
    assert j.frames == "1 2 1"


def test_partition_switch_name_that_the_pattern_misses(scene, wrapped):
    j = TOPJob(wrapped, submitter(scene, switch="PARTITION_SWITCH", switch_items=work_items([1])))
    with pytest.raises(StopIteration):
        j._jobDefinition()
    assert not hasattr(j, "frames") and not hasattr(j, "rop_nodetype")


def test_partition_switch_without_pdg_node(scene, wrapped):
    sub = submitter(scene)
    scene.add("/tasks/topnet1/submit/partition_switch", "partitionbyframe", pdg=False)
    with pytest.raises(hou.NodeError, match="partition_switch has no PDG node"):
        TOPJob(wrapped, sub)._jobDefinition()


def test_upload_files_serialize_and_base_watch_files(scene, wrapped):
    j = TOPJob(wrapped, submitter(scene))
    first = j._upload_files
    assert first == set() and j._upload_files is not first
    assert j._serialize() == {} and j._serialize() is not j._serialize()
    assert j._setWatchFiles() == job._setWatchFiles(j)


# ---- watch files ---------------------------------------------------------------------------------

def test_watch_files_from_expected_outputs(scene):
    node = scene.add("/tasks/topnet1/ropgeometry1", "ropgeometry", parms={"sopoutput": "/r/geo.$F4.bgeo.sc"},
                     generator=lambda n: work_items([3, 4], lambda f: ["/r/geo.%04d.bgeo.sc" % f]))
    wrapper = TOPNode(node)
    j = TOPJob(wrapper, submitter(scene))
    scene.set_frame(1)
    assert j.setWatchFiles() is None
    (gen,) = calls(scene, "generateStaticWorkItems")
    assert gen.target == node.path() and gen.kwargs == {"block": True, "nodes": [node.path()]}
    assert [c.kwargs["idx"] for c in calls(scene, "setSelectedWorkItem")] == [0, 1]
    # The frame of the selected work item is collapsed back into the frame variable.
    records = [(w.output_pattern, w.directory, w.parm) for w in j.watch_files]
    assert records == [("/r/geo.(-?[0-9]+).bgeo.sc", "/r", node.parm("sopoutput"))] * 2
    assert node.getSelectedWorkItem() == 1  # the last one stays selected

    j.setWatchFiles()  # a second call starts again
    assert [(w.output_pattern, w.directory, w.parm) for w in j.watch_files] == records
    assert len(calls(scene, "generateStaticWorkItems")) == 1


def test_every_directory_pairs_with_every_pattern(scene, monkeypatch):
    node = scene.add("/tasks/topnet1/ropgeometry1", "ropgeometry", parms={"sopoutput": "/r/a/x.$F.exr"},
                     work_items=[dict(frame=5, outputs=["/r/a/x.5.exr", "/r/b/x.5.exr"])])
    j = TOPJob(TOPNode(node), submitter(scene))
    seen = []

    def expand(text, pattern, replacement=None, force_pattern=False):
        seen.append((text, pattern, replacement, force_pattern))
        return ["p1", "p2"]

    monkeypatch.setattr(tops.TOPJob, "expandHoudiniVariables", expand)
    j.setWatchFiles()
    import constants
    assert seen == [("x.$F.exr", constants.RE.perFrameSpec, "(-?[0-9]+)", True)]
    records = sorted((w.output_pattern, w.directory) for w in j.watch_files)
    assert records == [("/r/a/p1", "/r/a"), ("/r/a/p2", "/r/a"), ("/r/b/p1", "/r/b"), ("/r/b/p2", "/r/b")]
    # directory by directory
    assert [w.directory for w in j.watch_files][0] == [w.directory for w in j.watch_files][1]
    assert all(w.parm is node.parm("sopoutput") for w in j.watch_files)


def test_work_item_without_outputs_stops_with_earlier_records_kept(scene):
    node = scene.add("/tasks/topnet1/ropgeometry1", "ropgeometry", parms={"sopoutput": "/r/a.$F.exr"},
                     work_items=[dict(frame=1, outputs=["/r/a.1.exr"]), dict(frame=2, outputs=[])])
    j = TOPJob(TOPNode(node), submitter(scene))
    with pytest.raises(StopIteration):
        j.setWatchFiles()
    assert [w.output_pattern for w in j.watch_files] == ["/r/a.(-?[0-9]+).exr"]


def test_watch_files_of_a_node_without_pdg_node(scene):
    node = scene.add("/tasks/topnet1/ropgeometry1", "ropgeometry", parms={"sopoutput": "/r/a.exr"}, pdg=False)
    j = TOPJob(TOPNode(node), submitter(scene))
    with pytest.raises(hou.NodeError, match="has no PDG node"):
        j.setWatchFiles()


def test_a_replaced_helper_that_gives_no_iterator_fails_cleanly(scene, monkeypatch):
    node = scene.add("/tasks/topnet1/ropgeometry1", "ropgeometry", parms={"sopoutput": "/r/a.$F.exr"},
                     work_items=[dict(frame=1, outputs=["/r/a.1.exr"])])
    j = TOPJob(TOPNode(node), submitter(scene))
    monkeypatch.setitem(vars(tops.TOPJob), "notLikeTheOthers", lambda names, outputs: list(names))
    with pytest.raises(TypeError, match="'list' object is not an iterator"):
        j.setWatchFiles()
