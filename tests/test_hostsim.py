"""The hou / pdg / husd stand-ins and their scene builder (hostsim/)."""
import os

import pytest

import hou
import houscene


@pytest.fixture
def scene(tmp_path):
    return houscene.new_scene(hip=str(tmp_path / "shot" / "scene.hip"))


# --- patterns ----------------------------------------------------------------------------------

CHILDREN = ("geo1", "geo2", "render_main", "Render2", "partition_switch", "Partition_Switch", "a-b", "geo10")


@pytest.fixture
def net(scene):
    for name in CHILDREN:
        scene.add("/obj/" + name, "geo")
    return hou.node("/obj")


@pytest.mark.parametrize("pattern, expected", [
    ("geo1", ["geo1"]),                                   # whole-string match only
    ("geo", []),
    ("geo?", ["geo1", "geo2"]),
    ("geo*", ["geo1", "geo2", "geo10"]),
    ("*render*", ["render_main"]),                        # case-sensitive
    ("?artition_?witch", ["partition_switch", "Partition_Switch"]),
    ("geo[12]", ["geo1", "geo2"]),
    ("geo[0-2]", ["geo2"]),                               # no ranges: "-" is one more listed character
    ("[a-]-b", ["a-b"]),
    ("geo2 geo1", ["geo1", "geo2"]),                      # node order, not term order
    ("geo* ^geo1", ["geo2", "geo10"]),
    ("^geo1 geo*", ["geo1", "geo2", "geo10"]),            # a removal only acts on what came before
    ("geo1 geo1 geo?", ["geo1", "geo2"]),                 # each node once
    ("geo1,geo2", []),                                    # commas do not separate
    ("", []),
    ("   ", []),
    ("@group1", []),
])
def test_glob_patterns(net, pattern, expected):
    result = net.glob(pattern)
    assert isinstance(result, tuple)
    assert [n.name() for n in result] == expected


def test_glob_ignore_case_and_paths(net, scene):
    assert [n.name() for n in net.glob("*RENDER*", ignore_case=True)] == ["render_main", "Render2"]
    scene.add("/obj/geo1/box1", "box")
    scene.add("/obj/geo1/box2", "box")
    assert [n.path() for n in hou.node("/out").glob("/obj/geo1/box* ^/obj/geo1/box2")] == ["/obj/geo1/box1"]
    assert [n.name() for n in net.glob("geo1/*")] == ["box1", "box2"]
    assert hou.node("/obj/geo1/box1").glob("*") == ()


@pytest.fixture
def parm_node(scene):
    return scene.add("/out/rop1", "ifd", parms={
        "f": (1, 240, 1), "fx": 1, "t": (0.0, 0.0, 0.0), "take": "_current_",
        "soppath": houscene.parm("", label="SOP Path"), "savepath": "", "setpath": "", "primpath": "",
        "picture": "", "outputpath": houscene.parm("", label="Output Picture"),
    })


@pytest.mark.parametrize("pattern, kwargs, expected", [
    ("f?", {}, ["f1", "f2", "f3", "fx"]),
    ("*path ^*save* ^set* ^*prim*", {}, ["soppath", "outputpath"]),
    ("t?", {}, ["tx", "ty", "tz"]),
    ("F?", {}, []),
    ("F?", {"ignore_case": True}, ["f1", "f2", "f3", "fx"]),
    ("Output*", {"search_label": True}, ["outputpath"]),
    ("Output*", {}, []),
    ("f1 f2", {"single_pattern": True}, []),
    ("t", {}, []),                                       # parms, not tuples
    ("nothing", {}, []),
])
def test_glob_parms(parm_node, pattern, kwargs, expected):
    result = parm_node.globParms(pattern, **kwargs)
    assert isinstance(result, tuple)
    assert [p.name() for p in result] == expected


# --- node types and categories ----------------------------------------------------------------

@pytest.mark.parametrize("name, components", [
    ("filecache::2.0", ("", "", "filecache", "2.0")),
    ("filecache", ("", "", "filecache", "")),
    ("pyrosolver::2.0", ("", "", "pyrosolver", "2.0")),
    ("labs::x::1.0", ("", "labs", "x", "1.0")),
    ("kinefx::sopcharacterimport", ("", "kinefx", "sopcharacterimport", "")),
    ("sceneimport::2.0", ("", "", "sceneimport", "2.0")),
    ("Sop/subnet::studio::tool::3", ("Sop/subnet", "studio", "tool", "3")),
])
def test_name_components(name, components):
    node_type = hou.nodeType(hou.sopNodeTypeCategory(), name)
    assert node_type.nameComponents() == components
    assert node_type.name() == name


def test_node_types_are_unique_and_survive_a_new_scene(scene):
    listed = [hou.nodeType(hou.sopNodeTypeCategory(), "filecache::2.0")]
    houscene.new_scene()
    node = houscene.Scene().add("/obj/geo1/cache", "filecache::2.0")
    assert node.type() in listed
    assert node.type() is hou.nodeType("Sop", "filecache::2.0") is hou.nodeType("Sop/filecache::2.0")
    assert node.type() not in [hou.nodeType(hou.lopNodeTypeCategory(), "filecache::2.0")]
    assert len({node.type(), listed[0]}) == 1


def test_categories():
    cats = hou.nodeTypeCategories()
    assert cats["Driver"] is hou.ropNodeTypeCategory()
    for name, getter in [("Sop", hou.sopNodeTypeCategory), ("Lop", hou.lopNodeTypeCategory),
                         ("Top", hou.topNodeTypeCategory), ("Object", hou.objNodeTypeCategory)]:
        assert getter().name() == name and cats[name] is getter()
    assert {"Manager", "Director", "Dop", "Vop", "TopNet"} <= set(cats)


@pytest.mark.parametrize("path, type_name", [("/obj", "obj"), ("/out", "out"), ("/stage", "stage"),
                                             ("/tasks", "tasks")])
def test_managers_exist_in_every_scene(scene, path, type_name):
    manager = hou.node(path)
    assert manager.type().name() == type_name
    assert manager.type().category().name() == "Manager"
    assert manager.type().isManager()
    assert not scene.add(path + "/x", "null").type().isManager()


# --- builder: categories, classes, tree -------------------------------------------------------

@pytest.mark.parametrize("path, category, cls", [
    ("/obj/geo1", "Object", hou.ObjNode),
    ("/obj/geo1/box1", "Sop", hou.SopNode),
    ("/obj/subnet1/geo1", "Object", hou.ObjNode),
    ("/obj/ropnet1/mantra1", "Driver", hou.RopNode),
    ("/obj/lopnet1/karma1", "Lop", hou.LopNode),
    ("/out/mantra1", "Driver", hou.RopNode),
    ("/stage/karma1", "Lop", hou.LopNode),
    ("/tasks/topnet1", "TopNet", hou.TopNode),
    ("/tasks/topnet1/ropfetch1", "Top", hou.TopNode),
    ("/obj/geo1/subnet1/box1", "Sop", hou.SopNode),
])
def test_default_category_and_class(scene, path, category, cls):
    parent = path.rpartition("/")[0]
    if not hou.node(parent):
        scene.add(parent, parent.rpartition("/")[2].rstrip("0123456789"))
    node = scene.add(path, "thing")
    assert node.type().category().name() == category
    assert type(node) is cls
    assert isinstance(node, hou.OpNode) and isinstance(node, hou.Node)


def test_class_is_set_apart_from_category(scene):
    rop = scene.add("/obj/geo1/rop_geometry1", "rop_geometry", cls=hou.RopNode)
    assert type(rop) is hou.RopNode and rop.type().category() == hou.sopNodeTypeCategory()
    usd_rop = scene.add("/stage/usdrender1", "usdrender_rop", cls=hou.RopNode)
    assert usd_rop.type().category() == hou.lopNodeTypeCategory() and not isinstance(usd_rop, hou.LopNode)
    obj = scene.add("/obj/cam1", "cam", category="Object", cls=hou.OpNode)
    assert type(obj) is hou.OpNode
    assert not hasattr(rop, "stage") and not hasattr(rop, "getPDGNode")


def test_tree_navigation(scene):
    for name in ("b", "a", "c"):
        scene.add("/obj/geo1/" + name, "null")
    geo = hou.node("/obj/geo1")
    assert geo.type().name() == "geo"                      # made on the way
    assert [n.name() for n in geo.children()] == ["b", "a", "c"]
    assert hou.node("/obj/geo1/a").node("../c") is hou.node("/obj/geo1/c")
    assert geo.node("a").path() == "/obj/geo1/a"
    assert geo.node("missing") is None and hou.node("/nope") is None and geo.node("") is None
    assert hou.node("/obj").parent() is hou.node("/") and hou.node("/").parent() is None
    assert [n.path() for n in hou.node("/obj").allSubChildren()] == [
        "/obj/geo1", "/obj/geo1/b", "/obj/geo1/a", "/obj/geo1/c"]
    hou.node("/obj/geo1/b").setName("z")
    assert [n.name() for n in geo.children()] == ["z", "a", "c"]
    with pytest.raises(ValueError):
        scene.add("/obj/geo1/a", "null")


def test_create_destroy_and_add_parms(scene):
    geo = scene.add("/obj/geo1", "geo")
    first = geo.createNode("filecache::2.0")
    second = geo.createNode("filecache::2.0")
    assert (first.name(), second.name()) == ("filecache1", "filecache2")
    assert second.type() is hou.nodeType("Sop", "filecache::2.0")
    end = scene.add("/obj/geo1/end", "null", inputs=["filecache1", "filecache2"])
    first.destroy()
    assert geo.node("filecache1") is None and end.inputs() == (None, second)
    second.destroy()
    assert end.inputs() == ()
    scene.add_parms("/obj/geo1", {"extra": 2, "tag": houscene.menu(("a", "b"), value="b")})
    assert [p.name() for p in geo.parms()] == ["extra", "tag"] and geo.parm("tag").eval() == 1
    with pytest.raises(ValueError):
        scene.add_parms(geo, {"extra": 3})


def test_build_from_nested_dict(scene):
    made = scene.build({
        "/obj/geo1": {"type": "geo", "children": {
            "merge1": {"type": "merge", "inputs": ["file1", "file2"]},   # wired after every node exists
            "file1": {"type": "file", "parms": {"file": houscene.file("$HIP/a.bgeo")}},
            "file2": {"type": "file", "flags": {"bypass": True}},
        }},
        "/out": {"children": {"mantra1": {"type": "ifd", "parms": {"trange": 0}}}},
    })
    assert sorted(made) == ["/obj/geo1", "/obj/geo1/file1", "/obj/geo1/file2", "/obj/geo1/merge1",
                            "/out/mantra1"]
    merge = made["/obj/geo1/merge1"]
    assert merge.inputs() == (made["/obj/geo1/file1"], made["/obj/geo1/file2"])
    assert made["/obj/geo1/file2"].isGenericFlagSet(hou.nodeFlag.Bypass)
    assert made["/out/mantra1"].parm("trange").eval() == 0


# --- parameters --------------------------------------------------------------------------------

@pytest.fixture
def parms(scene):
    scene.add("/obj/geo2/OUT", "null")
    return scene.add("/obj/geo1/node1", "thing", parms={
        "count": 3, "scale": 2.5, "whole": 240.0, "name": "$HIP/geo.$F4.bgeo", "on": True, "off": False,
        "trange": houscene.menu(("off", "normal", "on"), labels=("Current", "Range", "Strict"), value="normal"),
        "take": houscene.menu(("_current_", "shot1", "shot2"), labels=("Current", "Shot 1", "Shot 2"),
                              value=2, string_menu=True),
        "execute": houscene.button(),
        "soppath": houscene.nodepath("/obj/geo2/OUT"),
        "relpath": houscene.nodepath("../../geo2/OUT"),
        "badpath": houscene.nodepath("/obj/none"),
        "res": (1920, 1080), "range": (1.0, 10.5, 1.0), "single": (7,),
    })


@pytest.mark.parametrize("name, value, as_string, raw", [
    ("count", 3, "3", "3"),
    ("scale", 2.5, "2.5", "2.5"),
    ("whole", 240.0, "240", "240"),
    ("on", 1, "1", "1"),
    ("off", 0, "0", "0"),
    ("trange", 1, "normal", "normal"),
    ("take", "shot2", "shot2", "shot2"),
    ("execute", 0, "", ""),
    ("resx", 1920, "1920", "1920"),
])
def test_eval_forms(parms, name, value, as_string, raw):
    parm = parms.parm(name)
    result = parm.eval()
    assert result == value and type(result) is type(value)
    assert parm.evalAsString() == as_string
    assert parm.rawValue() == raw


def test_string_parms_expand_and_refuse_numbers(parms, scene):
    scene.set_frame(7)
    name = parms.parm("name")
    assert name.eval() == scene.hip.rpartition("/")[0] + "/geo.0007.bgeo"
    assert name.rawValue() == name.unexpandedString() == "$HIP/geo.$F4.bgeo"
    for parm in (name, parms.parm("take")):
        with pytest.raises(TypeError):
            parm.evalAsInt()
        with pytest.raises(TypeError):
            parm.evalAsFloat()
    with pytest.raises(hou.OperationFailed):
        parms.parm("count").unexpandedString()
    assert parms.parm("trange").evalAsInt() == 1 and parms.parm("scale").evalAsInt() == 2
    assert parms.parm("count").evalAsFloat() == 3.0


def test_menus(parms):
    trange = parms.parm("trange")
    assert trange.menuItems() == ("off", "normal", "on")
    assert trange.menuLabels() == ("Current", "Range", "Strict")
    assert parms.parm("take").menuLabels()[2] == "Shot 2"
    assert parms.parm("count").menuItems() == () and parms.parm("count").menuLabels() == ()
    trange.set("on")
    assert trange.eval() == 2 and trange.rawValue() == "on"
    trange.set(0)
    assert trange.evalAsString() == "off"
    with pytest.raises(ValueError):
        trange.set("sometimes")


def test_lookups_and_node_paths(parms):
    assert parms.parm("missing") is None and parms.parmTuple("missing") is None
    out = hou.node("/obj/geo2/OUT")
    assert parms.parm("soppath").evalAsNode() is out
    assert parms.parm("relpath").evalAsNode() is out      # relative to the parm's node
    assert parms.parm("badpath").evalAsNode() is None
    assert parms.parm("name").evalAsNode() is None
    assert parms.parm("soppath").node() is parms and parms.parm("soppath").path() == "/obj/geo1/node1/soppath"


def test_eval_as_nodes(scene):
    for name in ("geo1", "geo2", "geo3", "cam1"):
        scene.add("/obj/" + name, "geo")
    node = scene.add("/obj/geo1/merge", "merge", parms={
        "objects": houscene.nodepath("/obj/geo* ../../cam1 /obj/none /obj/geo2", multiple=True)})
    assert [n.name() for n in node.parm("objects").evalAsNodes()] == ["geo1", "geo2", "geo3", "cam1"]
    assert node.references() == node.parm("objects").evalAsNodes()


def test_parm_tuples(parms):
    res = parms.parmTuple("res")
    assert [p.name() for p in res] == ["resx", "resy"] and len(res) == 2
    assert res.eval() == (1920, 1080) and res.evalAsFloats() == (1920.0, 1080.0)
    assert parms.parm("resy").tuple() is res
    rng = parms.parmTuple("range")
    assert [p.name() for p in rng] == ["range1", "range2", "range3"]
    assert rng.evalAsFloats() == (1.0, 10.5, 1.0) and rng.evalAsInts() == (1, 10, 1)
    assert parms.parm("single").eval() == 7 and [p.name() for p in parms.parmTuple("single")] == ["single"]
    assert parms.parmTuple("count")[0] is parms.parm("count")


@pytest.mark.parametrize("name, parm, tuple_name", [
    ("res", "resx", "res"),          # a tuple's name: its first parm
    ("resy", "resy", "res"),         # a parm's name: the tuple holding it
    ("range", "range1", "range"),
    ("range3", "range3", "range"),
    ("single", "single", "single"),  # a tuple of one parm shares its name
    ("count", "count", "count"),
    ("../../geo1/node1/res", "resx", None),  # parm() also takes a path
    ("missing", None, None),
    ("resz", None, None),
])
def test_parm_and_tuple_lookups(parms, name, parm, tuple_name):
    found = parms.parm(name)
    assert (found.name() if found is not None else None) == parm
    if "/" not in name:
        tup = parms.parmTuple(name)
        assert (tup.name() if tup is not None else None) == tuple_name
        if found is not None:
            assert found.tuple() is tup


def test_lookups_by_tuple_name_from_hou_and_when_setting(parms):
    assert hou.parm("/obj/geo1/node1/res") is parms.parm("resx")
    assert hou.parmTuple("/obj/geo1/node1/resy") is parms.parmTuple("res")
    assert parms.evalParm("res") == 1920 and parms.evalParmTuple("resy") == (1920, 1080)
    # setParms: a tuple's name sets the whole tuple, a parm's name that parm alone.
    parms.setParms({"res": (640, 480)})
    assert parms.parmTuple("res").eval() == (640, 480)
    parms.setParms({"resy": 360})
    assert parms.parmTuple("res").eval() == (640, 360)


def test_interface_order_and_disabled(scene):
    node = scene.add("/out/sub", "orvanta", parms=[
        ("b", 1), ("a", houscene.disabled("x")), ("t", (1, 2, 3)),
        ("p", houscene.parm((1.0, 2.0), naming="base1")), ("c", houscene.parm(0, hidden=True)),
    ])
    assert [p.name() for p in node.parms()] == ["b", "a", "tx", "ty", "tz", "p1", "p2", "c"]
    assert node.parm("a").isDisabled() and not node.parm("b").isDisabled()
    assert node.parm("c").isHidden()
    node.parm("a").disable(False)
    assert not node.parm("a").isDisabled()


@pytest.mark.parametrize("pdef, value, raw", [
    (houscene.expr('chs("base") + ".exr"', value="/r/a.exr"), "/r/a.exr", 'chs("base") + ".exr"'),
    (houscene.expr("$F * 2", type=int), 14, "$F * 2"),
    (houscene.expr("ch(\"count\") / 2"), 1.5, 'ch("count") / 2'),
    (houscene.expr('chs("base") + "_v" + padzero(3, $F)', type=str), "beauty_v007", 'chs("base") + "_v" + padzero(3, $F)'),
    (houscene.expr("hou.frame() + 0.5", language="python"), 7.5, "hou.frame() + 0.5"),
    (houscene.expr("x = pwd().parm('count').eval()\nreturn x * 10", language="python", type=int), 30,
     "x = pwd().parm('count').eval()\nreturn x * 10"),
    (houscene.expr("anything", value=lambda parm: parm.node().name(), type=str), "n", "anything"),
])
def test_expressions(scene, pdef, value, raw):
    scene.set_frame(7)
    node = scene.add("/obj/geo1/n", "null", parms={"count": 3, "base": "beauty", "x": pdef})
    assert node.parm("x").eval() == value
    assert node.parm("x").rawValue() == raw
    assert node.parm("x").expression() == raw


def test_expression_errors_and_set(scene):
    node = scene.add("/obj/geo1/n", "null", parms={"x": houscene.expr("nosuchfunction(1)"), "y": 1})
    with pytest.raises(hou.OperationFailed):
        node.parm("x").eval()
    with pytest.raises(hou.OperationFailed):
        node.parm("y").expression()
    node.parm("x").set(4.0)                                 # replaces the expression
    assert node.parm("x").eval() == 4.0 and node.parm("x").rawValue() == "4"


def test_button_callbacks_are_called_and_recorded(scene):
    seen = []
    node = scene.add("/out/sub", "orvanta", parms={
        "execute": houscene.button(callback=seen.append),
        "script": houscene.button(callback="kwargs['node'].parm('flag').set(1)"),
        "flag": 0, "plain": 1,
    })
    node.parm("execute").pressButton()
    node.parm("execute").pressButton({"extra": 5})
    assert [kw["node"] for kw in seen] == [node, node]
    assert seen[0]["parm"] is node.parm("execute") and seen[1]["extra"] == 5
    node.parm("script").pressButton()
    assert node.parm("flag").eval() == 1
    node.parm("plain").pressButton()                         # no callback: only recorded
    assert scene.count("pressButton", "/out/sub/execute") == 2
    assert scene.count("pressButton") == 4


# --- multiparms --------------------------------------------------------------------------------

@pytest.fixture
def merge(scene):
    return scene.add("/obj/geo1/object_merge1", "object_merge", parms={
        "numobj": houscene.multiparm([
            {"enable#": 1, "objpath#": houscene.nodepath("/obj/geo2/OUT"), "xform#": 0},
            {"enable#": 0, "objpath#": houscene.nodepath("../file1"), "xform#": 1},
        ]),
        "after": 1,
    })


def test_multiparm_instances(merge):
    count = merge.parm("numobj")
    assert count.eval() == 2
    assert count.multiParmInstancesPerItem() == 3
    assert [p.name() for p in count.multiParmInstances()] == [
        "enable1", "objpath1", "xform1", "enable2", "objpath2", "xform2"]
    assert [p.name() for p in merge.parms()] == [
        "numobj", "enable1", "objpath1", "xform1", "enable2", "objpath2", "xform2", "after"]
    assert merge.parm("objpath2").rawValue() == "../file1" and merge.parm("xform2").eval() == 1
    assert merge.parm("enable2").isMultiParmInstance() and not count.isMultiParmInstance()
    assert merge.parm("enable2").multiParmInstanceIndices() == (2,)
    assert merge.parm("enable2").parentMultiParm() is count
    assert merge.parm("after").multiParmInstances() == ()
    assert count.parmTemplate().type() == hou.parmTemplateType.Folder
    assert count.parmTemplate().folderType() == hou.folderType.MultiparmBlock
    assert [t.name() for t in count.parmTemplate().parmTemplates()] == ["enable#", "objpath#", "xform#"]


def test_multiparm_count_changes(merge):
    count = merge.parm("numobj")
    count.set(3)
    assert [p.name() for p in merge.parms()][-4:] == ["enable3", "objpath3", "xform3", "after"]
    assert merge.parm("objpath3").eval() == "" and merge.parm("enable1").eval() == 1
    count.set(1)
    assert merge.parm("enable2") is None and len(count.multiParmInstances()) == 3
    assert [p.name() for p in merge.parms()] == ["numobj", "enable1", "objpath1", "xform1", "after"]


def test_multiparm_start_offset(scene):
    node = scene.add("/obj/geo1/n", "thing", parms={
        "items": houscene.multiparm([{"path#": "a", "t#": (1, 2, 3)}, {"path#": "b", "t#": (4, 5, 6)}], start=0)})
    assert [p.name() for p in node.parm("items").multiParmInstances()] == [
        "path0", "t0x", "t0y", "t0z", "path1", "t1x", "t1y", "t1z"]
    assert node.parm("items").multiParmInstancesPerItem() == 4
    assert node.parmTuple("t1").eval() == (4, 5, 6)


# --- templates and folders ---------------------------------------------------------------------

@pytest.fixture
def submitter(scene):
    return scene.add("/out/orvanta1", "orvanta_submit", parms=[
        ("render_husk", True),
        houscene.folder("Husk Controls", [
            ("direct_parm", 1),
            houscene.folder("Sampling", {"pixel_samples": 128, "pixel_samples_toggle": True}),
            houscene.folder("Output", [houscene.separator(), ("res_scale", 100),
                                       houscene.folder("Deep", {"deep_on": False}, folder_type="Simple")]),
        ]),
        houscene.folder("Other", {"pixel_samples_other": 1}, name="otherfolder", folder_type="Collapsible"),
    ])


def test_find_folder_and_contents(submitter):
    group = submitter.parmTemplateGroup()
    husk = group.findFolder("Husk Controls")
    assert [(t.name(), t.type()) for t in husk.parmTemplates()] == [
        ("direct_parm", hou.parmTemplateType.Int),
        ("folder1", hou.parmTemplateType.Folder),
        ("folder2", hou.parmTemplateType.Folder)]
    assert [t.label() for t in husk.parmTemplates()[1:]] == ["Sampling", "Output"]
    assert [t.type() for t in husk.parmTemplates()[2].parmTemplates()] == [
        hou.parmTemplateType.Separator, hou.parmTemplateType.Int, hou.parmTemplateType.Folder]
    assert group.findFolder("Deep").parmTemplates()[0].type() == hou.parmTemplateType.Toggle
    assert group.findFolder(("Husk Controls", "Output", "Deep")) is not None
    assert group.findFolder(("Output",)) is None                # a tuple walks from the top level
    assert group.findFolder("Nope") is None
    assert [t.name() for t in group.parmTemplates()] == ["render_husk", "folder0", "otherfolder"]
    assert submitter.parm("pixel_samples").eval() == 128         # parms inside folders are real parms
    assert group.find("res_scale").type() == hou.parmTemplateType.Int


def test_folder_parms(submitter):
    names = [p.name() for p in submitter.parms()]
    assert names[:4] == ["render_husk", "folder0", "direct_parm", "folder1"]
    assert "otherfolder" not in names and "folder3" not in names  # Simple/Collapsible make no parm
    assert submitter.parm("folder1").parmTemplate().type() == hou.parmTemplateType.FolderSet
    assert submitter.parm("sepparm").parmTemplate().type() == hou.parmTemplateType.Separator


def test_template_group_is_a_copy(submitter):
    group = submitter.parmTemplateGroup()
    group.findFolder("Sampling").setParmTemplates([])
    group.find("render_husk").setLabel("changed")
    fresh = submitter.parmTemplateGroup()
    assert len(fresh.findFolder("Sampling").parmTemplates()) == 2
    assert fresh.find("render_husk").label() == "render_husk"
    assert submitter.parm("render_husk").parmTemplate().label() == "render_husk"


# --- expansion and frames ----------------------------------------------------------------------

@pytest.mark.parametrize("frame, text, expected", [
    (7, "$F", "7"),
    (7, "$F4", "0007"),
    (7, "img.$F3.exr", "img.007.exr"),
    (-7, "$F4", "-007"),
    (12.5, "$F", "13"),
    (12.5, "$FF", "12.5"),
    (7, "$FF", "7"),
    (7, "${F4}_v2", "0007_v2"),
    (7, "$F4_v2", "$F4_v2"),                     # the name runs on: unknown, left as written
    (1, "$NOPE/${NOPE}/x", "$NOPE/${NOPE}/x"),
    (1, "$RFSTART-$RFEND $FSTART-$FEND", "10-20 1-240"),
    (1, "$ACTIVETAKE", "Main"),
    (1, "\\$F", "$F"),
    (7, "`$F * 2`", "14"),
    (7, "`7 / 2`", "3.5"),
    (7, "`padzero(5, $F)`", "00007"),
    (7, "`unclosed", "`unclosed"),
    (1, "cost $5", "cost $5"),
])
def test_expand_string(scene, frame, text, expected):
    scene.set_playback_range(10, 20)
    scene.set_frame(frame)
    assert hou.text.expandString(text) == expected
    assert hou.expandString(text) == expected


def test_hip_variables(tmp_path):
    scene = houscene.new_scene(hip=str(tmp_path / "show" / "shot_v3.hiplc"))
    hip_dir = str(tmp_path / "show").replace(os.sep, "/")
    assert hou.expandString("$HIP") == hip_dir
    assert hou.expandString("$HIPNAME") == "shot_v3"
    assert hou.expandString("$HIPFILE") == hou.hipFile.path() == hip_dir + "/shot_v3.hiplc"
    assert hou.hipFile.basename() == "shot_v3.hiplc"
    scene.set_var("HIP", "/elsewhere")
    assert hou.expandString("$HIP/a") == "/elsewhere/a"


def test_variables_from_scene_and_environment(scene, monkeypatch):
    monkeypatch.setenv("HOSTSIM_TEST_VAR", "from_env")
    assert hou.expandString("$HOSTSIM_TEST_VAR") == "from_env"
    scene.set_var("HOSTSIM_TEST_VAR", "from_scene")
    assert hou.expandString("${HOSTSIM_TEST_VAR}") == "from_scene"
    assert hou.getenv("HOSTSIM_TEST_VAR") == "from_scene"
    monkeypatch.setenv("HOME", "/home/tester")
    assert hou.text.expandString("~/x") == "/home/tester/x"
    assert hou.text.expandString("~/x", expand_tilde=False) == "~/x"


def test_expand_errors_and_frames(scene):
    with pytest.raises(hou.OperationFailed):
        hou.text.expandString(None)
    with pytest.raises(hou.OperationFailed):
        hou.expandString("`bogus(1)`")
    assert hou.expandStringAtFrame("$F4", 12) == "0012"
    assert hou.text.expandStringAtFrame("$F", 3) == "3" and hou.intFrame() == 1


def test_backticks_read_channels_of_the_parms_node(scene):
    scene.add("/out/other", "null", parms={"base": "from_other"})
    node = scene.add("/out/rop1", "ifd", parms={
        "base": "beauty", "n": 4,
        "picture": "$HIP/`chs(\"base\")`.`ch(\"n\")`.exr", "other": '`chs("../other/base")`'})
    assert node.parm("picture").eval().endswith("/beauty.4.exr")
    assert node.parm("other").eval() == "from_other"
    with pytest.raises(hou.OperationFailed):
        hou.expandString('`chs("base")`')                  # relative to hou.pwd(), the root: no such parm
    assert hou.expandString("$OS") == "$OS"
    hou.setPwd(node)
    assert hou.expandString('`chs("base")`_$OS') == "beauty_rop1"


@pytest.mark.parametrize("frame, int_frame, rounded", [
    (2.759, 3, 2.759), (12.5, 13, 12.5), (-3.5, -3, -3.5), (-3.6, -4, -3.6), (1.0000004, 1, 1.0),
])
def test_frames(scene, frame, int_frame, rounded):
    scene.set_frame(frame)
    assert hou.intFrame() == int_frame and type(hou.intFrame()) is int
    assert hou.frame() == rounded
    assert hou.frame(full_precision=True) == frame


# --- inputs, flags, locked assets --------------------------------------------------------------

@pytest.fixture
def diamond(scene):
    # d <- b <- a ; d <- c <- a ; c <- e (reference input) ; b <- f (unused input)
    for name in ("a", "e", "f"):
        scene.add("/obj/geo1/" + name, "null")
    scene.add("/obj/geo1/b", "switch", inputs=["a", "f"], unused_inputs=(1,))
    scene.add("/obj/geo1/c", "null", inputs=["a", "e"], ref_inputs=(1,))
    return scene.add("/obj/geo1/d", "merge", inputs=["b", None, "c"])


def test_inputs(diamond):
    b, c = hou.node("/obj/geo1/b"), hou.node("/obj/geo1/c")
    assert diamond.inputs() == (b, None, c)
    assert diamond.input(0) is b and diamond.input(1) is None and diamond.input(7) is None
    assert hou.node("/obj/geo1/a").inputs() == ()
    assert set(hou.node("/obj/geo1/a").outputs()) == {b, c}


@pytest.mark.parametrize("kwargs, expected", [
    ({}, ["b", "c", "a", "f", "e"]),
    ({"include_ref_inputs": False}, ["b", "c", "a", "f"]),
    ({"only_used_inputs": True}, ["b", "c", "a", "e"]),
])
def test_input_ancestors(diamond, kwargs, expected):
    result = diamond.inputAncestors(**kwargs)
    assert isinstance(result, tuple)
    assert [n.name() for n in result] == expected


def test_input_ancestors_follow_subnets(scene):
    scene.add("/obj/geo1/sub/inner_a", "null")
    scene.add("/obj/geo1/sub/inner_b", "null", inputs=["inner_a"], flags={"display": True})
    scene.add("/obj/geo1/sub/inner_c", "null")
    node = scene.add("/obj/geo1/end", "null", inputs=["sub"])
    assert [n.name() for n in node.inputAncestors()] == ["sub"]
    assert [n.name() for n in node.inputAncestors(follow_subnets=True)] == ["sub", "inner_b", "inner_a"]


def test_flags(scene):
    node = scene.add("/stage/sopimport1", "sopimport", flags={"bypass": True, hou.nodeFlag.Display: True})
    assert node.isGenericFlagSet(hou.nodeFlag.Bypass) and node.isBypassed()
    assert node.isGenericFlagSet(hou.nodeFlag.Display)
    assert not node.isGenericFlagSet(hou.nodeFlag.Render)
    node.bypass(False)
    assert not node.isGenericFlagSet(hou.nodeFlag.Bypass)


def test_inside_locked_hda(scene):
    asset = scene.add("/obj/geo1/asset1", "studio::tool::1.0", locked_hda=True)
    inner = scene.add("/obj/geo1/asset1/inner", "null")
    deep = scene.add("/obj/geo1/asset1/inner/deeper", "null")
    assert inner.isInsideLockedHDA() and deep.isInsideLockedHDA()
    assert not asset.isInsideLockedHDA() and asset.isLockedHDA()
    assert not scene.add("/obj/geo1/free", "null").isInsideLockedHDA()


# --- references ---------------------------------------------------------------------------------

def test_references(scene):
    target = scene.add("/obj/geo2/OUT", "null")
    extra = scene.add("/obj/geo3", "geo")
    node = scene.add("/stage/sopimport1", "sopimport", parms={
        "soppath": houscene.nodepath("/obj/geo2/OUT"), "self": houscene.nodepath("."),
        "missing": houscene.nodepath("/obj/none"), "plain": "/obj/geo3"}, references=["/obj/geo3"])
    assert node.references() == (target, extra)
    sub = scene.add("/stage/sub", "subnet")
    scene.add("/stage/sub/inner", "null", parms={"p": houscene.nodepath("/obj/geo2/OUT"),
                                                 "q": houscene.nodepath("..")})
    assert sub.references() == (target,) and sub.references(include_children=False) == ()
    assert set(target.dependents()) == {node, hou.node("/stage/sub/inner")}


def test_file_references(scene):
    hip_dir = scene.hip.rpartition("/")[0]
    node = scene.add("/stage/geo", "sublayer", parms={
        "filepath1": houscene.file("$HIP/usd/a.usd"), "abs": houscene.file(hip_dir + "/tex/b.png"),
        "empty": houscene.file(""), "plain": "$HIP/not_a_ref.usd"},
        file_references=["$HIP/lib.hda", ("plain", "$HIP/from_plain.usd")])
    scene.add("/stage/geo/child", "null", parms={"tex": houscene.file("/mnt/tex.exr")})
    refs = node.fileReferences()
    assert refs == (
        (node.parm("filepath1"), "$HIP/usd/a.usd"),
        (node.parm("abs"), "$HIP/tex/b.png"),               # the project directory is collapsed
        (None, "$HIP/lib.hda"),
        (node.parm("plain"), "$HIP/from_plain.usd"),
        (hou.node("/stage/geo/child").parm("tex"), "/mnt/tex.exr"))
    assert node.fileReferences(recurse=False) == refs[:4]
    assert node.fileReferences(project_dir_variable=None)[1][1] == hip_dir + "/tex/b.png"
    assert len(set(refs) | set(node.fileReferences())) == 5   # parms are hashable, one object each
    assert hou.fileReferences()[-1][1] == "/mnt/tex.exr"


# --- takes, ui, records ------------------------------------------------------------------------

def test_takes(scene):
    assert hou.takes.currentTake().name() == "Main"
    shot = scene.add_take("shot1", current=True)
    scene.add_take("shot1_b", parent="shot1")
    assert hou.takes.currentTake() is shot
    assert hou.expandString("$ACTIVETAKE") == "shot1"
    assert [t.name() for t in hou.takes.takes()] == ["Main", "shot1", "shot1_b"]
    assert hou.takes.findTake("shot1_b").parent() is shot
    houscene.new_scene()
    assert hou.takes.currentTake().name() == "Main" and len(hou.takes.takes()) == 1


def test_clipboard_and_dialogs(scene):
    hou.ui.copyTextToClipboard("husk --verbose a.usd")
    assert scene.clipboard == hou.ui._clipboard == ["husk --verbose a.usd"]
    scene.answer_dialogs(1)
    assert hou.ui.displayMessage("cmd", buttons=("OK", "Copy to Clipboard"), title="T") == 1
    assert hou.ui.displayMessage("cmd", buttons=("OK", "Copy"), default_choice=1) == 1
    assert hou.ui.displayMessage("cmd", buttons=("OK", "Copy")) == 0
    assert scene.dialogs[0]["title"] == "T" and scene.dialogs[0]["buttons"] == ("OK", "Copy to Clipboard")
    assert scene.count("copyTextToClipboard") == 1 and scene.count("displayMessage") == 3
    houscene.new_scene()
    assert hou.ui._clipboard == [] and hou.ui.displayMessage("x", buttons=("a", "b")) == 0


def test_ui_not_available(scene):
    assert hou.isUIAvailable()
    scene.set_ui_available(False)
    assert not hou.isUIAvailable()
    with pytest.raises(hou.NotAvailable):
        hou.ui.copyTextToClipboard("x")
    assert scene.clipboard == []


def test_new_scene_resets_everything(scene):
    scene.add("/obj/geo1", "geo")
    scene.set_frame(50)
    scene.set_var("JOB", "/job")
    scene.answer_dialogs(1)
    hou.ui.copyTextToClipboard("x")
    fresh = houscene.new_scene(hip="/other/b.hip")
    assert hou.node("/obj/geo1") is None and hou.node("/obj") is not None
    assert hou.frame() == 1.0 and hou.expandString("$JOB") == os.environ.get("JOB", "$JOB")
    assert fresh.calls == [] and hou.ui.displayMessage("m", buttons=("a", "b")) == 0
    assert hou.hipFile.path() == "/other/b.hip" and hou.expandString("$HIP") == "/other"


# --- exceptions ---------------------------------------------------------------------------------

@pytest.mark.parametrize("cls, message, text", [
    (hou.OperationFailed, "boom", "The attempted operation failed.\nboom"),
    (hou.OperationFailed, None, "The attempted operation failed."),
    (hou.NodeError, "Custom Path List not supported.", "Error generated by Python node.\nCustom Path List not supported."),
    (hou.InvalidNodeType, "msg", "The node type is invalid.\nmsg"),
    (hou.NotAvailable, None, "Not available in this context."),
    (hou.Error, "plain", "plain"),
])
def test_exception_text(cls, message, text):
    exc = cls(message) if message is not None else cls()
    assert str(exc) == text
    assert repr(exc) == "<hou.%s>" % cls.__name__
    assert exc.exceptionTypeName() == cls.__name__
    assert exc.instanceMessage() == (message or "")
    assert isinstance(exc, hou.Error) and isinstance(exc, Exception)
    with pytest.raises(hou.Error):
        raise exc


def test_exception_classes():
    assert hou.PermissionError().description() == "" and str(hou.PermissionError()).startswith("Failed to modify")
    for cls in (hou.NodeWarning, hou.ObjectWasDeleted, hou.InvalidInput, hou.InvalidSize, hou.LoadWarning,
                hou.InitScriptFailed, hou.MatchDefinitionError, hou.KeyframeValueNotSet,
                hou.OperationInterrupted, hou.NameConflict, hou.GeometryPermissionError):
        assert issubclass(cls, hou.Error) and cls.__module__ == "hou"
    assert not issubclass(hou.PermissionError, PermissionError)


# --- LOP stages ---------------------------------------------------------------------------------

def test_lop_stage(scene):
    Usd = pytest.importorskip("pxr.Usd")
    stage = Usd.Stage.CreateInMemory()
    assert scene.add("/stage/karma1", "karma", stage=stage).stage() is stage
    built = []
    lazy = scene.add("/stage/lazy", "null", stage=lambda node: built.append(node) or Usd.Stage.CreateInMemory())
    assert built == []
    assert lazy.stage() is lazy.stage() and built == [lazy]
    assert isinstance(scene.add("/stage/default", "null").stage(), Usd.Stage)
    failing = scene.add("/stage/broken", "null", stage=hou.OperationFailed("cook failed"))
    with pytest.raises(hou.OperationFailed):
        failing.stage()
    assert scene.count("stage", "/stage/lazy") == 2
    with pytest.raises(TypeError):
        scene.add("/stage/rop", "usdrender_rop", cls=hou.RopNode, stage=stage)


def test_husd_get_value():
    Usd = pytest.importorskip("pxr.Usd")
    from pxr import Sdf
    from husd.attrutils import GetValue
    stage = Usd.Stage.CreateInMemory()
    prim = stage.DefinePrim("/Render/Product", "RenderProduct")
    name = prim.CreateAttribute("productName", Sdf.ValueTypeNames.String)
    name.Set("/r/a.0001.exr", 1)
    name.Set("/r/a.0002.exr", 2)
    constant = prim.CreateAttribute("productType", Sdf.ValueTypeNames.Token)
    constant.Set("raster")
    empty = prim.CreateAttribute("unset", Sdf.ValueTypeNames.Float)
    rel = prim.CreateRelationship("camera")
    rel.AddTarget("/cam")
    assert GetValue(name, 2) == "/r/a.0002.exr" and GetValue(name, 1.0) == "/r/a.0001.exr"
    assert GetValue(constant, 100) == "raster"
    assert GetValue(empty, 1) is None and GetValue(rel, 1) is None


# --- TOP nodes and PDG --------------------------------------------------------------------------

def _frames(first, last):
    return lambda node: [dict(frame=f, outputs=["/r/%s.%04d.exr" % (node.name(), f), ("/r/log.txt", "file/text")],
                              attribs={"frame": f, "range": (first, last, 1)}) for f in range(first, last + 1)]


@pytest.fixture
def tops(scene):
    scene.add("/tasks/topnet1/wedge1", "wedge", generator=lambda node: [dict(attribs={"wedgeindex": i}) for i in range(2)])
    fetch = scene.add("/tasks/topnet1/ropfetch1", "ropfetch", inputs=["wedge1"], generator=_frames(1001, 1003))
    return fetch


def test_work_items_exist_after_generation(tops, scene):
    pdg_node = tops.getPDGNode()
    assert pdg_node is tops.getPDGNode() and pdg_node.workItems == []
    tops.cookWorkItems(block=True, generate_only=True)
    items = pdg_node.workItems
    assert [wi.index for wi in items] == [0, 1, 2] and [wi.frame for wi in items] == [1001.0, 1002.0, 1003.0]
    assert [f.path for f in items[0].expectedOutputFiles] == ["/r/ropfetch1.1001.exr", "/r/log.txt"]
    assert items[0].expectedOutputFiles[1].tag == "file/text"
    assert len(hou.node("/tasks/topnet1/wedge1").getPDGNode().workItems) == 2   # upstream generated too
    assert items[0].outputFiles == []                                           # generated, not cooked
    tops.cookWorkItems(block=True, generate_only=True)
    assert pdg_node.workItems[0] is items[0]                                    # not regenerated
    assert scene.count("cookWorkItems", tops.path()) == 2
    assert scene.calls[0].kwargs["generate_only"] is True


def test_generate_static_and_cook(tops, scene):
    tops.generateStaticWorkItems(True, nodes=[tops])
    assert len(tops.getPDGNode().workItems) == 3 and scene.count("generateStaticWorkItems") == 1
    tops.cookWorkItems(block=True)
    assert [f.path for f in tops.getPDGNode().workItems[2].outputFiles][0] == "/r/ropfetch1.1003.exr"
    tops.dirtyAllWorkItems()
    assert tops.getPDGNode().workItems == []


def test_network_cook_targets_its_output_node(tops, scene):
    topnet = hou.node("/tasks/topnet1")
    topnet.cookWorkItems(block=True, generate_only=True)
    assert len(tops.getPDGNode().workItems) == 3


def test_work_item_attributes(tops):
    tops.cookWorkItems(block=True, generate_only=True)
    wi = tops.getPDGNode().workItems[1]
    assert wi.attribValue("frame") == 1002 and wi.attribValue("range", 1) == 1003
    assert wi.attribValue("range", 5) is None and wi.attribValue("nope") is None
    assert wi["range"] == [1001, 1003, 1] and wi.name == "ropfetch1_2"
    wedge = hou.node("/tasks/topnet1/wedge1").getPDGNode().workItems[0]
    assert wedge.attribValue("frame") is None and not wedge.hasFrame     # "frame" only when listed


def test_selected_work_item_sets_the_frame(tops, scene):
    scene.set_frame(5)
    tops.cookWorkItems(block=True, generate_only=True)
    for wi in tops.getPDGNode().workItems:
        tops.setSelectedWorkItem(wi.index)
        assert hou.intFrame() == int(wi.frame) and tops.getSelectedWorkItem() == wi.index
    assert hou.expandString("$F4") == "1003"
    assert hou.node("/tasks/topnet1/wedge1").getSelectedWorkItem() == -1
    tops.setSelectedWorkItem(-1)
    assert hou.frame() == 5.0 and tops.getSelectedWorkItem() == -1
    with pytest.raises(hou.OperationFailed):
        tops.setSelectedWorkItem(17)
    assert scene.count("setSelectedWorkItem") == 5


def test_pregenerated_and_missing_context(scene):
    node = scene.add("/tasks/topnet1/partition_switch", "switch",
                     work_items=[dict(frame=1), dict(frame=2), dict(frame=3), dict(frame=4)])
    assert len(node.getPDGNode().workItems) == 4
    scene.add("/tasks/nocontext", "topnet", pdg=False)
    inner = scene.add("/tasks/nocontext/ropfetch1", "ropfetch", generator=_frames(1, 2))
    assert inner.getPDGNode() is None
    inner.cookWorkItems(block=True, generate_only=True)                 # nothing to generate into
    assert inner.getPDGNode() is None
    with pytest.raises(TypeError):
        scene.add("/obj/geo1/box", "box", generator=_frames(1, 2))


def test_pdg_module():
    import pdg
    import pdg.node
    assert isinstance(pdg.node, type(pdg)) and pdg.node.Node is pdg.Node
    f = pdg.File("/r/a.exr", "file/image")
    assert f == pdg.File("/r/a.exr", "file/image") and f.type == pdg.fileType.Expected
    assert {pdg.fileType.Expected, pdg.fileType.Generated, pdg.fileType.Runtime, pdg.fileType.RuntimeExpected}


# --- the rest of the hou module -----------------------------------------------------------------

def test_module_level_functions(scene):
    node = scene.add("/out/rop1", "ifd", parms={"f": (1, 10, 1)})
    assert hou.node("/out/rop1") is node and hou.node("out/rop1") is node   # relative to pwd, the root
    assert hou.parm("/out/rop1/f2").eval() == 10 and hou.parmTuple("/out/rop1/f").eval() == (1, 10, 1)
    assert hou.evalParm("/out/rop1/f3") == 1
    assert hou.applicationVersion() == (20, 5, 410) and hou.applicationVersionString() == "20.5.410"
    assert hou.fps() == 24.0 and hou.playbar.frameRange() == (1.0, 240.0)
    scene.set_frame_range(1001, 1100)
    assert hou.playbar.playbackRange() == (1001.0, 1100.0) and hou.expandString("$RFEND") == "1100"
    assert repr(node) == "<hou.RopNode of type ifd at /out/rop1>"
    assert repr(node.parm("f1")) == "<hou.Parm f1 in /out/rop1>"
    assert repr(hou.parmTemplateType.Folder) == "hou.parmTemplateType.Folder"
    assert hou.hscriptExpression("1 + 2 * 3") == 7
