"""The submitter's support modules: constants, WarningTypes and the utility package."""

import json
import pathlib
import pickle
import re

import pytest

import hou
import houscene

import constants
import WarningTypes
from utility import errors, feedback, func_library, job, node, objects
from utility.func_library import (buildWatchFile, checkRendergpu, collapseFrameVariable, dictByPath,
                                  expandHoudiniVariables, leafFromParm, notLikeTheOthers, slice_iterator,
                                  stringValueToParm, update, _expandBackticks)
from utility.job import Versions
from utility.node import basic_node, ov_node
from utility.objects import WatchFile

FRAME_VARS = constants.RE.perFrameSpec
DIGITS = "(-?[0-9]+)"


@pytest.fixture
def scene(tmp_path):
    """A new scene whose .hip file lies in tmp_path/shot (a real directory for disk look-ups)."""
    (tmp_path / "shot").mkdir()
    return houscene.new_scene(hip=(tmp_path / "shot" / "scene.hip").as_posix())


@pytest.fixture
def hip(scene):
    return pathlib.Path(hou.hipFile.path()).parent


def touch(directory, *names):
    directory.mkdir(parents=True, exist_ok=True)
    for name in names:
        (directory / name).write_text("x")


class Wrapper(ov_node):
    """A node wrapper shaped like the packages' wrappers: its members are read-only properties."""

    @property
    def frames(self):
        return (1, 10, 1)

    @property
    def operation(self):
        return "render"

    @property
    def warnings(self):
        return self._discoverWarnings(self._nodesToCheckForWarnings_iter(WarningTypes.SOPNodeWarningTypes),
                                      WarningTypes.SOPNodeWarningTypes)

    @property
    def warnings_iter(self):
        return iter(())

    @property
    def valid(self):
        return True

    @property
    def _output_driver_type(self):
        return None

    @property
    def output_parm(self):
        return constants.NODETYPES.output_parm(self.node)


# constants ----------------------------------------------------------------------------------------

@pytest.mark.parametrize("attribute, expected", [
    ("filecache", [("Sop", "filecache"), ("Sop", "filecache::2.0")]),
    ("object_merge", [("Sop", "object_merge")]),
    ("geometry_rop", [("Driver", "geometry"), ("Sop", "rop_geometry")]),
    ("karma_rop", [("Driver", "karma")]),
    ("mantra_rop", [("Driver", "ifd")]),
    ("usdrender_rop", [("Driver", "usdrender"), ("Lop", "usdrender_rop")]),
    ("geometry_rop_top", [("Top", "ropgeometry")]),
    ("karma_top", [("Top", "ropkarma")]),
    ("mantra_top", [("Top", "ropmantra")]),
    ("image_output_top", [("Top", "ropcomposite")]),
    ("opengl_top", [("Top", "ropopengl")]),
    ("rop_fetch_top", [("Top", "ropfetch")]),
    ("sop_create", [("Lop", "sopcreate")]),
    ("orvanta_nodes", [("Driver", "orvanta::submit_rop"), ("Lop", "orvanta::submit_lop"),
                       ("Top", "orvanta::submit_top")]),
])
def test_node_type_lists_hold_houdinis_types(attribute, expected):
    types = getattr(constants.NODETYPES, attribute)
    assert [(t.category().name(), t.name()) for t in types] == expected
    assert all(t is hou.nodeType(t.category(), t.name()) for t in types)


def test_node_type_lists_match_nodes_of_later_scenes(scene):
    rop = scene.add("/out/geo_out", "geometry")
    assert rop.type() in constants.NODETYPES.geometry_rop
    assert rop.type() not in constants.NODETYPES.mantra_rop


def test_every_rop_attribute_is_a_list_of_node_types():
    names = [name for name in dir(constants.NODETYPES) if "_rop" in name]
    assert "geometry_rop_top" in names and "geometry_rop" in names
    for name in names:
        types = list(getattr(constants.NODETYPES, name))
        assert types and all(isinstance(t, hou.NodeType) for t in types), name


def test_lop_nodes_table_and_import_lists():
    table = constants.NODETYPES.lop_nodes
    assert list(table) == ["sopimport", "sceneimport::2.0", "sceneimport", "kinefx::sopcharacterimport",
                           "sopcrowdimport", "sopcreate"]
    assert all(t.category() == hou.lopNodeTypeCategory() and t.name() == key for key, t in table.items())
    assert constants.NODETYPES.import_lops == [table[key] for key in list(table)[:5]]


@pytest.mark.parametrize("path, type_name, parms, kind", [
    ("/obj/geo1/cache", "filecache::2.0", None, "filecache"),
    ("/obj/geo1/cache", "filecache", None, "filecache"),
    ("/obj/geo1/merge", "object_merge", None, "objectMerge"),
    ("/obj/geo1/null", "null", None, None),
    ("/stage/import", "sopimport", None, "allImport"),
    ("/stage/import", "kinefx::sopcharacterimport", None, "allImport"),
    ("/stage/create", "sopcreate", None, "allImport"),
    ("/stage/settings", "rendersettings", None, "rendersettings"),
    ("/stage/props", "karmarenderproperties", None, "karma"),
    ("/stage/submit", "orvanta::submit_lop", None, "orvanta"),
    ("/out/submit", "orvanta::submit_rop", None, "orvanta"),
    ("/stage/render", "usdrender_rop", {"renderer": "HdArnoldRendererPlugin"}, "arnold"),
    ("/stage/render", "usdrender_rop", {"renderer": "BRAY_HdKarmaXPU"}, "karma"),
    ("/stage/render", "usdrender_rop", {"renderer": "HdStormRendererPlugin"}, "karma"),
    ("/out/render", "usdrender", None, "karma"),
    ("/out/karma1", "karma", None, "karma"),
    ("/out/mantra1", "ifd", None, "mantra"),
    ("/out/geo1", "geometry", None, "geometry"),
])
def test_general_type(scene, path, type_name, parms, kind):
    assert constants.NODETYPES.general_type(scene.add(path, type_name, parms=parms)) == kind


def test_general_type_of_no_node():
    assert constants.NODETYPES.general_type(None) is None


@pytest.mark.parametrize("path, type_name, parms, expected", [
    ("/out/geo1", "geometry", {"sopoutput": "$HIP/geo/a.bgeo"}, "sopoutput"),
    ("/obj/geo1/rop", "rop_geometry", {"sopoutput": "a.bgeo"}, "sopoutput"),
    ("/out/karma1", "karma", {"picture": "a.exr"}, "picture"),
    ("/out/mantra1", "ifd", {"vm_picture": "a.exr"}, "vm_picture"),
    ("/out/comp1", "comp", {"copoutput": "a.exr"}, "copoutput"),
    ("/tasks/topnet1/rk", "ropkarma", {"picture": "a.exr"}, "picture"),
    ("/tasks/topnet1/rm", "ropmantra", {"vm_picture": "a.exr"}, "vm_picture"),
    ("/obj/geo1/cache", "filecache::2.0", {"file": "a.bgeo", "sopoutput": "b.bgeo"}, "sopoutput"),
    ("/obj/geo1/cache", "filecache::2.0", {"file": "a.bgeo"}, "file"),
    ("/out/karma1", "karma", {"vm_picture": "a.exr"}, None),
    ("/out/null1", "null", {"picture": "a.exr"}, None),
])
def test_output_parm(scene, path, type_name, parms, expected):
    found = constants.NODETYPES.output_parm(scene.add(path, type_name, parms=parms))
    assert (found.name() if found is not None else None) == expected


@pytest.mark.parametrize("path, type_name, expected", [
    ("/out/geo1", "geometry", True),
    ("/obj/geo1/rop", "rop_geometry", True),
    ("/out/abc", "alembic", True),
    ("/out/usd", "usd", True),
    ("/out/karma1", "karma", False),
    ("/out/mantra1", "ifd", False),
])
def test_is_geometry(scene, path, type_name, expected):
    assert bool(constants.NODETYPES.is_geometry(scene.add(path, type_name))) is expected


def engine_tables():
    return [table for table in constants.HUSK.__dict__.values() if hasattr(table, "hydra")]


def test_engine_tables_are_reachable_by_name_and_well_formed():
    tables = engine_tables()
    assert "karma" in [t.__name__ for t in tables] and len(tables) >= 2
    for table in tables:
        assert getattr(constants.HUSK, table.__name__) is table
        assert "renderSettingsPrim" in table.parameters and "engine" in table.attributes
        for _, (name, conversion) in table.parameters.items():
            assert isinstance(name, str) and (conversion in (pathlib.Path, "unexpanded_path") or callable(conversion))
        for _, (name, conversion) in table.attributes.items():
            assert isinstance(name, str) and callable(conversion)
        for _, entry in getattr(table, "renderproducts", {}).items():
            assert isinstance(entry, tuple) and isinstance(entry[0], str)
    assert constants.HUSK.karma.hydra["cpu"] == "BRAY_HdKarma"
    assert constants.HUSK.karma.hydra["gpu"] == "BRAY_HdKarmaXPU"


@pytest.mark.parametrize("delegate, table", [
    ("BRAY_HdKarma", "karma"),
    ("BRAY_HdKarmaXPU", "karma"),
    ("HdArnoldRendererPlugin", "arnold"),
    ("HdStormRendererPlugin", None),
    ("", None),
])
def test_delegate_search(delegate, table):
    found = constants.HUSK.delegate_search(delegate)
    assert (found.__name__ if found is not None else None) == table


def test_submitter_table():
    submitter = constants.HUSK.submitter
    assert not hasattr(submitter, "hydra")
    for name, (option, kind) in submitter.parameters.items():
        assert kind in (bool, str, pathlib.Path, int) and not option.startswith("-"), name
    for name, excluders in submitter.exclusion.items():
        assert name in submitter.parameters and all(isinstance(other, str) for other in excluders)
    options = {option for option, _ in submitter.parameters.values()}
    assert {"snapshot-path", "usd-chrome-file", "procedurals-capture-directory"} <= options


@pytest.mark.parametrize("text, found", [
    ("/r/beauty.$F4.exr", ["$F4"]),
    ("/r/beauty.$F.exr", ["$F"]),
    ("/r/beauty.${F4}_v2.exr", ["${F4}"]),
    ("/r/beauty.$FF.exr", ["$FF"]),
    ("/r/$F3/beauty.$F4.exr", ["$F3", "$F4"]),
    ("/r/$FSTART-$FEND.$FPS.exr", []),
    ("/r/beauty.$F4_v2.exr", []),
    ("/r/beauty.exr", []),
])
def test_frame_variables_in_paths(text, found):
    assert FRAME_VARS.findall(text) == found


@pytest.mark.parametrize("identifier, embedded", [
    ("/a/b.usdz[inner/tex.png]", ["[inner/tex.png]"]),
    ("/a/b.USDZ[tex.png]", ["[tex.png]"]),
    ("/a/b.usdz[c.usdz[d.png]]", ["[c.usdz[d.png]]"]),
    ("/a/b.usd", []),
    ("/a/[x]/b.png", []),
])
def test_usdz_embed(identifier, embedded):
    assert constants.RE.usdzEmbed.findall(identifier) == embedded


def test_compression_suffixes():
    assert ".gz" in constants.EXTENSIONS.COMPRESSION and ".sc" in constants.EXTENSIONS.COMPRESSION
    assert all(s.startswith(".") and len(s) > 1 for s in constants.EXTENSIONS.COMPRESSION)


def test_tops_layout(scene):
    top = scene.add("/tasks/topnet1/fetch", "ropfetch", parms={"range": (1.0, 10.0, 1.0)})
    rop = scene.add("/out/geo1", "geometry", parms={"f": (1, 10, 1)})
    assert constants.TOPS.frame_parms(top) == "range"
    assert constants.TOPS.frame_parms(rop) == "f"
    submitter = scene.add("/tasks/topnet1/submit", "orvanta::submit_top")
    for name in ("partition_switch", "cook_target", "other"):
        scene.add("/tasks/topnet1/submit/" + name, "null")
    assert [n.name() for n in submitter.glob(constants.TOPS.partition_submission_target)] == ["cook_target"]


# file trees ---------------------------------------------------------------------------------------

@pytest.mark.parametrize("tree, other, expected", [
    ({}, {"a": {"b": 1}}, {"a": {"b": 1}}),
    ({"a": {"b": 1}}, {"a": {"c": 2}}, {"a": {"b": 1, "c": 2}}),
    ({"a": {"f": "x"}}, {"a": {"f": "y"}}, {"a": {"f": ["x", "y"]}}),
    ({"a": {"f": ["x", "y"]}}, {"a": {"f": "y"}}, {"a": {"f": ["x", "y"]}}),
    ({"a": {"f": "x"}}, {"a": {"f": "x"}}, {"a": {"f": "x"}}),
    ({"a": {"f": ["x"]}}, {"a": {"f": ["y", "z"]}}, {"a": {"f": ["x", "y", "z"]}}),
    ({"a": "leaf"}, {"a": {"b": 1}}, {"a": {"b": 1}}),
    ({"a": {"b": 1}}, {"a": "leaf"}, {"a": "leaf"}),
    (None, {"a": 1}, {"a": 1}),
])
def test_update_merges_trees(tree, other, expected):
    assert update(tree, other) == expected


def test_update_keeps_other_apart():
    other = {"a": {"f": ["x"]}}
    merged = update({}, other)
    update(merged, {"a": {"f": "y", "g": 1}})
    assert other == {"a": {"f": ["x"]}}
    assert merged == {"a": {"f": ["x", "y"], "g": 1}}


def test_tree_of_every_file_of_a_cache(scene):
    cache = scene.add("/obj/geo1/cache", "filecache::2.0", parms={"sopoutput": "$HIP/a.$F4.bgeo"})
    parm = cache.parm("sopoutput")
    tree = {}
    tree = update(tree, dictByPath(leafFromParm(parm, "pattern"), "$HIP/a.$F4.bgeo"))
    tree = update(tree, dictByPath(leafFromParm(parm, "xload"), 2))
    for file in ("/s/a.0001.bgeo", "/s/a.0002.bgeo", "/s/a.0003.bgeo"):
        tree = update(tree, dictByPath(leafFromParm(parm), file))
    assert tree == {"obj": {"geo1": {"cache": {"sopoutput": {
        "pattern": "$HIP/a.$F4.bgeo", "xload": 2, "files": ["/s/a.0001.bgeo", "/s/a.0002.bgeo", "/s/a.0003.bgeo"]}}}}}


@pytest.mark.parametrize("keypath, value, expected", [
    (("a", "b", "c"), 1, {"a": {"b": {"c": 1}}}),
    (["a"], "x", {"a": "x"}),
    ("key", 2, {"key": 2}),
])
def test_dict_by_path(keypath, value, expected):
    assert dictByPath(keypath, value) == expected


def test_dict_by_path_needs_a_key():
    with pytest.raises(ValueError):
        dictByPath((), 1)


def test_leaf_from_parm(scene):
    parm = scene.add("/obj/geo1/cache", "filecache::2.0", parms={"sopoutput": "a"}).parm("sopoutput")
    assert leafFromParm(parm) == ("obj", "geo1", "cache", "sopoutput", "files")
    assert leafFromParm(parm, "xload") == ("obj", "geo1", "cache", "sopoutput", "xload")
    assert leafFromParm(None, "pattern") == ("_unbound", "pattern")
    assert leafFromParm(None) == ("_unbound", "files")


@pytest.mark.parametrize("items, n, groups", [
    (range(6), 3, [(0, 1, 2), (3, 4, 5)]),
    (range(5), 2, [(0, 1), (2, 3), (4,)]),
    ([], 3, []),
    ((x for x in "abc"), 1, [("a",), ("b",), ("c",)]),
])
def test_slice_iterator(items, n, groups):
    assert list(slice_iterator(items, n)) == groups


def test_slice_iterator_needs_a_positive_size():
    with pytest.raises(ValueError):
        list(slice_iterator([1, 2], 0))


# variables and frame patterns -----------------------------------------------------------------------

def test_expand_without_frame_variable(scene, hip):
    result = expandHoudiniVariables("$HIP/geo/$HIPNAME.bgeo", FRAME_VARS)
    assert result == [(hip / "geo" / "scene.bgeo").as_posix()]


def test_expand_lists_matching_files_in_frame_order(scene, hip):
    touch(hip / "cache", "fx.1.bgeo", "fx.10.bgeo", "fx.2.bgeo", "fx.-1.bgeo", "fx.x.bgeo", "other.1.bgeo")
    result = expandHoudiniVariables("$HIP/cache/fx.$F.bgeo", FRAME_VARS, replacement=DIGITS)
    expected = [(hip / "cache" / name).as_posix() for name in ("fx.-1.bgeo", "fx.1.bgeo", "fx.2.bgeo", "fx.10.bgeo")]
    assert result == expected
    assert list(result) == list(result)


def test_expand_matches_frame_variables_in_directories(scene, hip):
    touch(hip / "render" / "0001", "beauty.0001.exr")
    touch(hip / "render" / "0002", "beauty.0002.exr")
    touch(hip / "render" / "notes", "beauty.0001.exr")
    result = expandHoudiniVariables("$HIP/render/$F4/beauty.$F4.exr", FRAME_VARS, replacement=DIGITS)
    assert result == [(hip / "render" / "0001" / "beauty.0001.exr").as_posix(),
                      (hip / "render" / "0002" / "beauty.0002.exr").as_posix()]


def test_expand_gives_the_pattern_when_nothing_matches(scene, hip):
    result = expandHoudiniVariables("$HIP/cache/fx.$F4.bgeo", FRAME_VARS, replacement=DIGITS)
    assert result == [(hip / "cache").as_posix() + "/fx.(-?[0-9]+).bgeo"]


def test_expand_forced_pattern_ignores_the_disk(scene, hip):
    touch(hip, "fx.0001.bgeo")
    assert expandHoudiniVariables("$HIP/fx.$F4.bgeo", FRAME_VARS, replacement=DIGITS, force_pattern=True) == [
        hip.as_posix() + "/fx.(-?[0-9]+).bgeo"]
    assert expandHoudiniVariables("fx.bgeo", FRAME_VARS, force_pattern=True) == ["fx.bgeo"]


def test_expand_keeps_frame_variables_written_as_the_replacement(scene, hip):
    touch(hip, "fx.0001.1.bgeo")
    result = expandHoudiniVariables("$HIP/fx.$F4.${F}.bgeo", FRAME_VARS, replacement="$F4")
    assert result == [hip.as_posix() + "/fx.$F4.${F}.bgeo"]


def test_expand_takes_a_text_pattern(scene, hip):
    touch(hip, "fx.0007.bgeo")
    assert expandHoudiniVariables("$HIP/fx.$F4.bgeo", r"\$F4", replacement="[0-9]+") == [
        hip.as_posix() + "/fx.0007.bgeo"]


def test_expand_in_the_context_of_a_parameter(scene, hip):
    cache = scene.add("/obj/geo1/smoke", "filecache::2.0", parms={
        "base": "sim", "file": houscene.file("$HIP/`chs(\"base\")`/$OS.$F4.bgeo")})
    parm = cache.parm("file")
    assert expandHoudiniVariables(parm.rawValue(), FRAME_VARS, replacement="$F4", parm=parm) == [
        hip.as_posix() + "/sim/smoke.$F4.bgeo"]
    assert hou.pwd() == hou.node("/")


def test_expand_backticks_only(scene):
    null = scene.add("/obj/geo1/null1", "null", parms={"base": "beauty", "n": 3})
    parm = null.parm("base")
    assert _expandBackticks('$HIP/`chs("base")`.$F4.exr', parm) == "$HIP/beauty.$F4.exr"
    assert _expandBackticks('/r/`ch("n") + 1`/x', parm) == "/r/4/x"
    assert _expandBackticks("/r/`unclosed", parm) == "/r/`unclosed"
    assert _expandBackticks("/r/plain", parm) == "/r/plain"
    assert _expandBackticks('/r/\\`x\\`/`chs("base")`', parm) == '/r/\\`x\\`/beauty'


@pytest.mark.parametrize("path, frame, expected", [
    ("/r/beauty.0012.exr", 12, "/r/beauty.$F4.exr"),
    ("/r/beauty.12.exr", 12, "/r/beauty.$F.exr"),
    ("/r/beauty.012.exr", 12.0, "/r/beauty.$F3.exr"),
    ("/r/v12/shot12_0012.exr", 12, "/r/v12/shot12_$F4.exr"),
    ("/r/beauty.0013.exr", 12, "/r/beauty.0013.exr"),
    ("/r/beauty-0012.exr", 12, "/r/beauty-$F4.exr"),
    ("/r/beauty.-007.exr", -7, "/r/beauty.$F4.exr"),
    ("/r/beauty.0007.exr", -7, "/r/beauty.0007.exr"),
    ("/r/beauty.0000.exr", 0, "/r/beauty.$F4.exr"),
    (pathlib.PurePosixPath("/r/a.1001.exr"), 1001, "/r/a.$F.exr"),
    (pathlib.PureWindowsPath("C:/r/a.0003.exr"), 3, "C:/r/a.$F4.exr"),
    (None, 3, None),
])
def test_collapse_frame_variable(path, frame, expected):
    assert collapseFrameVariable(path, frame) == expected


def test_collapsed_name_expands_back(scene):
    scene.set_frame(12)
    assert hou.text.expandString(collapseFrameVariable("/r/beauty.0012.exr", 12)) == "/r/beauty.0012.exr"


def test_not_like_the_others_gives_the_sequence_name_first():
    outputs = {pathlib.Path("/r/beauty.0012.exr"), pathlib.Path("/r/notes.txt"), pathlib.Path("/s/beauty.0012.exr")}
    collapsed = (collapseFrameVariable(path, 12) for path in sorted(outputs))
    names = notLikeTheOthers(collapsed, outputs)
    assert next(names) == "beauty.$F4.exr"
    assert list(names) == ["notes.txt"]


def test_not_like_the_others_without_frame_numbers_and_empty():
    outputs = {pathlib.Path("/r/a.txt")}
    assert list(notLikeTheOthers((collapseFrameVariable(p, 3) for p in outputs), outputs)) == ["a.txt"]
    with pytest.raises(StopIteration):
        next(notLikeTheOthers(iter(()), set()))


def test_watch_file_patterns_of_a_work_item():
    """The TOP job's road: collapse, pick the raw name, then the pattern of that name."""
    outputs = {pathlib.Path("/r/a/beauty.0005.exr"), pathlib.Path("/r/b/beauty.0005.exr")}
    raw = next(notLikeTheOthers((collapseFrameVariable(p, 5) for p in outputs), outputs))
    patterns = expandHoudiniVariables(raw, FRAME_VARS, replacement=DIGITS, force_pattern=True)
    records = {WatchFile(d / p, d.as_posix()) for d in {o.parent for o in outputs} for p in patterns}
    assert {r.output_pattern for r in records} == {"/r/a/beauty.(-?[0-9]+).exr", "/r/b/beauty.(-?[0-9]+).exr"}


# nodes and watch files ---------------------------------------------------------------------------

@pytest.mark.parametrize("parms, expected", [
    ({"rendergpu": True}, True),
    ({"rendergpu": False, "engine": "xpu"}, False),
    ({"engine": houscene.menu(("cpu", "xpu"), value="xpu")}, True),
    ({"engine": houscene.menu(("cpu", "xpu"), value="cpu")}, False),
    ({"delegate": "BRAY_HdKarmaXPU"}, True),
    ({"renderer": "BRAY_HdKarma"}, False),
    ({"renderer": "HdArnoldRendererPlugin"}, False),
    ({}, False),
])
def test_check_rendergpu(scene, parms, expected):
    assert checkRendergpu(scene.add("/stage/render", "usdrender_rop", parms=parms)) is expected


def test_build_watch_file(scene, hip):
    record = buildWatchFile("$HIP/render/beauty.$F4.exr", "")
    assert (record.output_pattern, record.directory, record.parm) == (
        (hip / "render").as_posix() + "/beauty.$F4.exr", (hip / "render").as_posix(), None)
    assert buildWatchFile(pathlib.PurePosixPath("/r/x.exr"), None).directory == "/r"
    assert buildWatchFile("/r/x.exr", "/elsewhere").directory == "/elsewhere"
    assert buildWatchFile("/r/x.exr").output_pattern == "/r/x.exr"


@pytest.mark.parametrize("empty", [None, ""])
def test_build_watch_file_of_nothing(empty):
    assert buildWatchFile(empty, None) is None


def test_string_value_to_parm(scene):
    null = scene.add("/obj/geo1/null1", "null", parms={"count": 1, "scale": 1.0, "label": "a"})
    stringValueToParm(null.parm("count"), "7")
    stringValueToParm(null.parm("scale"), "2.5")
    stringValueToParm(null.parm("label"), "b")
    assert (null.parm("count").eval(), null.parm("scale").eval(), null.parm("label").eval()) == (7, 2.5, "b")


def test_watch_file_record(scene):
    rop = scene.add("/out/karma1", "karma", parms={"picture": "/r/a.exr"})
    record = WatchFile(pathlib.PurePosixPath("/r/a.$F4.exr"), "/r", rop.parm("picture"))
    assert record.output_pattern == "/r/a.$F4.exr"
    assert record.to_dict() == {"output_pattern": "/r/a.$F4.exr", "directory": "/r", "parm": "/out/karma1/picture"}
    assert record == WatchFile("/r/a.$F4.exr", "/r", rop.parm("picture"))
    assert record != WatchFile("/r/a.$F4.exr", "/r")
    assert len({record, WatchFile("/r/a.$F4.exr", "/r", rop.parm("picture"))}) == 1


@pytest.mark.parametrize("answer", [0, 1])
def test_feedback_gives_the_pressed_button(scene, answer):
    dialog = feedback.feedback("husk scene.usd", True, False, "Orvanta Husk Command Line")
    assert "Copy to Clipboard" in dialog.buttons
    scene.answer_dialogs(answer)
    assert dialog.display() == answer
    shown = scene.dialogs[-1]
    assert (shown["text"], shown["buttons"], shown["title"]) == (
        "husk scene.usd", dialog.buttons, "Orvanta Husk Command Line")
    assert shown["kwargs"]["severity"] == hou.severityType.Message


def test_feedback_flags_and_no_user_interface(scene, capsys):
    dialog = feedback.feedback("failed", False, True, "Orvanta")
    assert "Copy to Clipboard" not in dialog.buttons
    dialog.display()
    assert scene.dialogs[-1]["kwargs"]["severity"] == hou.severityType.Error
    scene.set_ui_available(False)
    copyable = feedback.feedback("husk x", True, False, "Orvanta")
    assert copyable.buttons[copyable.display()] != "Copy to Clipboard"
    assert "husk x" in capsys.readouterr().out


def test_wrong_node_type_message():
    saved = errors.ERRORS.correctType
    try:
        errors.ERRORS.correctType = None
        assert isinstance(errors.ERRORS.WRONG_NODE_TYPE, str)
        errors.ERRORS.correctType = hou.lopNodeTypeCategory()
        assert errors.ERRORS.correctType is hou.lopNodeTypeCategory()
        assert "Lop" in errors.ERRORS.WRONG_NODE_TYPE
        with pytest.raises(TypeError, match="wrong node type"):
            raise TypeError(errors.ERRORS.WRONG_NODE_TYPE)
    finally:
        errors.ERRORS.correctType = saved


# node base -------------------------------------------------------------------------------------------

@pytest.fixture
def sop_network(scene):
    """geo1: cache -> merge -> OUT, with a subnet holding another cache and merge below OUT."""
    scene.add("/obj/geo1/cache", "filecache::2.0", parms={"loadfromdisk": True})
    scene.add("/obj/geo1/merge", "object_merge", inputs=["cache"])
    scene.add("/obj/geo1/OUT", "subnet", inputs=["merge"])
    scene.add("/obj/geo1/OUT/inner_cache", "filecache", parms={"loadfromdisk": False})
    scene.add("/obj/geo1/OUT/inner_deep/merge2", "object_merge")
    return scene


def paths(nodes):
    return [n.path() for n in nodes]


def test_wrapper_keeps_only_its_node(sop_network):
    out = hou.node("/obj/geo1/OUT")
    wrapper = Wrapper(out)
    assert vars(wrapper) == {"node": out}
    with pytest.raises(TypeError):
        ov_node(None)


def test_ancestors_and_children_by_kind(sop_network):
    wrapper = ov_node(hou.node("/obj/geo1/OUT"))
    assert paths(wrapper.ancestors.filecache) == ["/obj/geo1/cache"]
    assert paths(wrapper.ancestors.objectMerge) == ["/obj/geo1/merge"]
    assert paths(wrapper.children.filecache) == ["/obj/geo1/OUT/inner_cache"]
    assert paths(wrapper.children.objectMerge) == ["/obj/geo1/OUT/inner_deep/merge2"]
    assert wrapper.ancestors.allImport == [] and wrapper.children.allImport == []
    with pytest.raises(AttributeError):
        wrapper.ancestors.rendersettings
    assert getattr(wrapper.children, "rendersettings", []) == []


def test_groups_follow_the_scene(sop_network):
    wrapper = ov_node(hou.node("/obj/geo1/merge"))
    assert wrapper.ancestors.objectMerge == []
    sop_network.add("/obj/geo1/merge0", "object_merge")
    sop_network.connect("/obj/geo1/cache", "/obj/geo1/merge0")
    assert paths(wrapper.ancestors.objectMerge) == ["/obj/geo1/merge0"]


def test_lop_groups(scene):
    scene.add("/stage/sopimport1", "sopimport")
    scene.add("/stage/create", "sopcreate", inputs=["sopimport1"])
    scene.add("/stage/settings", "rendersettings", inputs=["create"])
    scene.add("/stage/render", "usdrender_rop", inputs=["settings"])
    groups = ov_node(hou.node("/stage/render")).ancestors
    assert paths(groups.allImport) == ["/stage/create", "/stage/sopimport1"]
    assert paths(groups.rendersettings) == ["/stage/settings"]


def test_nodes_to_check_for_warnings(sop_network):
    wrapper = ov_node(hou.node("/obj/geo1/OUT"))
    checked = paths(wrapper._nodesToCheckForWarnings_iter(WarningTypes.SOPNodeWarningTypes))
    assert checked[0] == "/obj/geo1/OUT"
    assert sorted(checked[1:]) == ["/obj/geo1/OUT/inner_cache", "/obj/geo1/OUT/inner_deep/merge2",
                                   "/obj/geo1/cache", "/obj/geo1/merge"]
    assert paths(wrapper._nodesToCheckForWarnings_iter(())) == ["/obj/geo1/OUT"]


def test_discover_warnings(sop_network, tmp_path):
    hou.node("/obj/geo1/merge").bypass(True)
    hou.node("/obj/geo1/cache").parm("loadfromdisk").set(False)
    sop_network.add("/obj/geo1/write", "rop_geometry", cls=hou.RopNode, inputs=["OUT"],
                    parms={"sopoutput": (tmp_path / "elsewhere" / "a.bgeo").as_posix()})
    wrapper = ov_node(hou.node("/obj/geo1/write"))
    kinds = WarningTypes.SOPNodeWarningTypes
    found = wrapper._discoverWarnings(wrapper._nodesToCheckForWarnings_iter(kinds), kinds)
    assert iter(found) is found
    found = {(w.kind, w.node) for w in found}
    assert found == {("bypassed", "/obj/geo1/merge"),
                     ("filecache_not_loading", "/obj/geo1/cache"),
                     ("output_outside_project", "/obj/geo1/write")}


@pytest.mark.parametrize("output, outside", [
    ("$HIP/render/a.exr", False),
    ("render/a.exr", False),
    ("/mnt/other/a.exr", True),
])
def test_output_outside_project(scene, output, outside):
    rop = scene.add("/out/karma1", "karma", parms={"picture": output, "camera": houscene.nodepath("")})
    found = [w.kind for w in ov_node(rop)._discoverWarnings([rop], WarningTypes.ROPNodeWarningTypes)]
    assert found == (["output_outside_project"] if outside else [])


def test_output_inside_the_job_directory(scene):
    scene.set_var("JOB", "/mnt/show")
    rop = scene.add("/out/karma1", "karma", parms={"picture": "/mnt/show/render/a.exr"})
    assert list(ov_node(rop)._discoverWarnings([rop], WarningTypes.ROPNodeWarningTypes)) == []


def test_missing_camera(scene):
    scene.add("/obj/cam1", "cam")
    rop = scene.add("/out/karma1", "karma", parms={"camera": houscene.nodepath("/obj/cam2")})
    found = list(ov_node(rop)._discoverWarnings([rop], WarningTypes.ROPNodeWarningTypes))
    assert [w.kind for w in found] == ["missing_camera"]
    rop.parm("camera").set("/obj/cam1")
    assert list(ov_node(rop)._discoverWarnings([rop], WarningTypes.ROPNodeWarningTypes)) == []


def test_warning_is_plain_and_picklable():
    warning = WarningTypes.Warning("bypassed", "/obj/geo1/merge", "bypassed")
    assert pickle.loads(pickle.dumps(warning)) == warning
    assert json.loads(json.dumps(warning.to_dict())) == {"kind": "bypassed", "node": "/obj/geo1/merge",
                                                         "message": "bypassed"}


def test_parse_file_tree_of_the_nodes_own_inputs(scene, hip):
    touch(hip / "tex", "a.1.rat", "a.2.rat", "b.rat")
    rop = scene.add("/out/karma1", "karma", parms={
        "picture": houscene.file("$HIP/render/beauty.$F4.exr"),
        "texture": houscene.file("$HIP/tex/a.$F.rat"),
        "lut": houscene.file("$HIP/tex/b.rat"),
        "missing": houscene.file("$HIP/tex/none.rat"),
    })
    files, tree = ov_node(rop)._parseFileTree()
    tex = (hip / "tex").as_posix()
    assert files == {tex + "/a.1.rat", tex + "/a.2.rat", tex + "/b.rat"}
    assert tree == {"out": {"karma1": {"texture": {"files": [tex + "/a.1.rat", tex + "/a.2.rat"]},
                                       "lut": {"files": tex + "/b.rat"}}}}


def test_parse_file_tree_of_a_node_without_inputs(scene):
    assert ov_node(scene.add("/out/null1", "null"))._parseFileTree() == (set(), {})


def test_map_tree_for_paths(scene):
    wrapper = ov_node(scene.add("/stage/render", "usdrender_rop"))
    layers = wrapper.mapTreeForPaths([pathlib.Path("/s/a.usd"), "/s/b.usd", pathlib.Path("/s/a.usd")], "usd")
    textures = wrapper.mapTreeForPaths(iter([pathlib.PurePosixPath("/s/t.png")]), "usd")
    assert layers == {"stage": {"render": {"dependencies": {"usd": ["/s/a.usd", "/s/b.usd"]}}}}
    merged = update(update({}, layers), textures)
    assert merged["stage"]["render"]["dependencies"]["usd"] == ["/s/a.usd", "/s/b.usd", "/s/t.png"]
    assert wrapper.mapTreeForPaths([], "usd") == {}


def test_editables_of_a_sop_create(scene):
    create = scene.add("/stage/create", "sopcreate", child_category="Sop")
    box = scene.add("/stage/create/box", "box", category="Sop")
    scene.add("/stage/create/null", "null", category="Sop", inputs=["box"])
    assert basic_node(create).editables == [box, hou.node("/stage/create/null")]
    hou.node("/stage/create/null").setDisplayFlag(True)
    assert paths(basic_node(create).editables) == ["/stage/create/null"]
    assert basic_node(scene.add("/stage/empty", "sopcreate")).editables == []


# job base ---------------------------------------------------------------------------------------------

@pytest.fixture
def karma(scene):
    return scene.add("/out/karma1", "karma", parms={"picture": "$HIP/render/$OS.$F4.exr"})


@pytest.fixture
def submitter(scene):
    return scene.add("/out/submit", "orvanta::submit_rop")


def test_job_constructor(karma, submitter, hip):
    wrapper = Wrapper(karma)
    made = job.job(wrapper, submitter, None)
    assert (made.source_node, made.submitter_node, made.name) == (wrapper, submitter, "[karma1]")
    assert made.path == hou.hipFile.path()
    assert made.environ.ov_environment is False
    [first] = made.watch_files
    assert first.output_pattern == (hip / "render").as_posix() + "/karma1.$F4.exr"
    assert first.directory == (hip / "render").as_posix()
    assert first.parm == karma.parm("picture")
    assert job.job(wrapper, submitter, "shot 10").name == "shot 10"
    assert job.job(wrapper, submitter, "").name == "[karma1]"


@pytest.mark.parametrize("value, on_farm", [
    (None, False), ("", False), ("0", False), ("no", False), ("1", True), ("true", True), (" Yes ", True),
])
def test_job_knows_the_farm(karma, monkeypatch, value, on_farm):
    if value is None:
        monkeypatch.delenv(job.FARM_VARIABLE, raising=False)
    else:
        monkeypatch.setenv(job.FARM_VARIABLE, value)
    assert job.job(Wrapper(karma), None, None).environ.ov_environment is on_farm


class NoOutput(ov_node):
    output_parm = None


class BypassedOutput(Wrapper):
    _bypass_watch_file = True


class BrokenOutput(ov_node):
    @property
    def output_parm(self):
        raise hou.NodeError("Custom Path List not supported by Orvanta.")


@pytest.mark.parametrize("wrapper_class", [NoOutput, BypassedOutput, BrokenOutput])
def test_first_watch_file_from_the_submitter(scene, hip, wrapper_class):
    lop = scene.add("/stage/karma1", "karmarenderproperties", parms={"picture": "/elsewhere/a.exr"})
    submitter = scene.add("/stage/submit", "orvanta::submit_lop", parms={"picture": "$HIP/render/b.$F4.exr"})
    [first] = job.job(wrapper_class(lop), submitter, None).watch_files
    assert first.output_pattern == hip.as_posix() + "/render/b.$F4.exr"
    assert first.parm == submitter.parm("picture")


def test_first_watch_file_of_a_job_without_outputs(scene, hip):
    [first] = job.job(NoOutput(scene.add("/obj/geo1/null", "null")), None, None).watch_files
    assert first.directory == hip.as_posix()
    empty = scene.add("/out/karma1", "karma", parms={"picture": ""})
    assert job.job(Wrapper(empty), None, None).watch_files[0].directory == hip.as_posix()


class ReadOnlyJob(job.job):
    """Shaped like the packages' jobs: hooks as read-only properties."""

    @property
    def _upload_files(self):
        return super()._upload_files | {"/extra"}

    @property
    def plugins_list(self):
        billing, versions = super().plugins_list
        return billing, versions

    @property
    def _file_tree(self):
        return [(None, None)]


def test_job_leaves_read_only_hooks_to_subclasses(karma):
    made = ReadOnlyJob(Wrapper(karma), None, None)
    assert made._upload_files == {hou.hipFile.path(), "/extra"}
    with pytest.raises(AttributeError):
        made._upload_files = set()


def test_job_environment_and_watch_file_addition(karma, hip):
    made = job.job(Wrapper(karma), None, None)
    made.setJobEnv({"jobNumber": None})
    made.setJobEnv({"OCIO": "/s/config.ocio"})
    assert made.environ.variables == {"jobNumber": None, "OCIO": "/s/config.ocio"}
    alias = made
    alias += buildWatchFile("$HIP/snap/a.exr", "")
    alias += buildWatchFile("$HIP/snap/a.exr", None)
    alias += buildWatchFile(None)
    assert alias is made
    assert [w.output_pattern for w in made.watch_files][1:] == [hip.as_posix() + "/snap/a.exr"]
    with pytest.raises(TypeError):
        alias += "/r/a.exr"


def test_plugins_list(scene, karma):
    billing, versions = job.job(Wrapper(karma), None, None).plugins_list
    assert billing == ["houdini", "karma"] and versions == {"houdini": "20.5.410"}
    cache = scene.add("/obj/geo1/cache", "filecache::2.0")
    sop_billing, sop_versions = job.job(Wrapper(cache), None, None).plugins_list
    merged = set(billing) | set(sop_billing)
    versions |= Versions(arnold="7.3")
    versions |= sop_versions
    assert merged == {"houdini", "karma"}
    assert versions == {"houdini": "20.5.410", "arnold": "7.3"} and isinstance(versions, Versions)
    assert (Versions(a="1") | {"b": "2"}) == {"a": "1", "b": "2"}


def test_plugins_list_names_the_wrappers_plugin(karma):
    class Plugged(Wrapper):
        _plugin = "arnold"
    assert job.job(Plugged(karma), None, None).plugins_list[0] == ["houdini", "karma", "arnold"]


class RecordingJob(job.job):
    """A job whose hooks record their order and set the attributes jobs set."""

    def __init__(self, source_node, submitter_node, name=None, with_frames=True):
        job.job.__init__(self, source_node, submitter_node, name)
        self.calls = []
        self.with_frames = with_frames
        self.__variants = {"a": 1}
        self.husk = object()
        self.cook_target = hou.node("/out")
        self._context_job_removals = ["husk", "__variants", "calls", "with_frames", "cook_target"]

    def _jobDefinition(self):
        self.calls.append("_jobDefinition")
        if self.with_frames:
            self.frames = "1 10 1"
        self.take = "Main"
        self.output_directory = pathlib.PurePosixPath("/r")
        self.rop_node = self.source_node.node
        self.pdg_arguments = {"--hip": self.path, "--workitems": True}

    def setWatchFiles(self, project=None):
        self.calls.append("setWatchFiles")
        return super().setWatchFiles(project)

    def _setWatchFiles(self, project=None):
        self.calls.append("_setWatchFiles")
        self.seen_project = project.name if project else None
        return super()._setWatchFiles(project)

    def _serialize(self):
        self.calls.append("_serialize")
        return {"extra": {1, 2}}

    @property
    def _upload_files(self):
        self.calls.append("_upload_files")
        return {pathlib.PurePosixPath("/s/usd/scene.usd")}

    @property
    def plugins_list(self):
        self.calls.append("plugins_list")
        return super().plugins_list

    @property
    def _file_tree(self):
        self.calls.append("_file_tree")
        return [(self.source_node.node.parm("picture"), "/s/usd/scene.usd"), (None, None)]


class RecordingWrapper(Wrapper):
    def __init__(self, node_, calls):
        ov_node.__init__(self, node_)
        self.calls = calls

    def _parseFileTree(self):
        self.calls.append("_parseFileTree")
        return ({"/s/tex/a.png", (self.node.parm("picture"), "/s/ref.usd")},
                {"stage": {"x": {"dependencies": {"usd": ["/s/ref.usd"]}}}})

    @property
    def frames(self):
        self.calls.append("frames")
        return (1001.0, 1010.0, 1)


class Project(object):
    name = "show"


def test_definition_runs_the_hooks_in_order(karma):
    calls = []
    made = RecordingJob(RecordingWrapper(karma, calls), None)
    made.calls = calls
    made.definition(Project())
    assert calls == ["_jobDefinition", "setWatchFiles", "_setWatchFiles", "_serialize", "_upload_files",
                     "plugins_list", "_file_tree", "_parseFileTree", "frames"]
    assert made.seen_project == "show"


def test_definition_is_plain_data(karma, hip):
    made = RecordingJob(RecordingWrapper(karma, []), None)
    made += buildWatchFile("/r/snap.exr")
    definition = made.definition(Project())
    assert json.loads(json.dumps(definition)) == definition
    assert definition["name"] == "[karma1]" and definition["job_type"] == "RecordingJob"
    assert definition["frames"] == "1 10 1" and definition["take"] == "Main"
    assert definition["output_directory"] == "/r" and definition["rop_node"] == "/out/karma1"
    assert definition["pdg_arguments"] == {"--hip": hou.hipFile.path(), "--workitems": True}
    assert definition["project"] == "show" and definition["extra"] == [1, 2]
    assert definition["source"] == {"node": "/out/karma1", "node_type": "Driver/karma", "kind": "karma",
                                    "frames": [1001.0, 1010.0, 1], "operation": "render"}
    assert [w["output_pattern"] for w in definition["watch_files"]] == [
        hip.as_posix() + "/render/karma1.$F4.exr", "/r/snap.exr"]
    assert definition["watch_files"][0]["parm"] == "/out/karma1/picture"
    assert definition["upload_files"] == ["/s/ref.usd", "/s/tex/a.png", "/s/usd/scene.usd"]
    assert definition["file_tree"] == {
        "stage": {"x": {"dependencies": {"usd": ["/s/ref.usd"]}}},
        "out": {"karma1": {"picture": {"job": "/s/usd/scene.usd"}}}}
    assert definition["plugins"] == {"billing": ["houdini", "karma"], "versions": {"houdini": "20.5.410"}}
    assert definition["environment"] == {"farm": False, "variables": {}}
    assert definition["warnings"] == []


def test_definition_leaves_out_removed_attributes(karma):
    made = RecordingJob(RecordingWrapper(karma, []), None, with_frames=False)
    assert "_RecordingJob__variants" in vars(made)
    definition = made.definition()
    for name in ("husk", "_RecordingJob__variants", "__variants", "calls", "with_frames", "cook_target",
                 "_context_job_removals", "frames", "source_node", "submitter_node", "environ"):
        assert name not in definition, name
    assert definition["project"] is None and definition["take"] == "Main"


def test_definition_of_a_plain_job_and_warnings(scene, karma):
    karma.bypass(True)
    definition = job.job(Wrapper(karma), scene.add("/out/submit", "orvanta::submit_rop"), "shot").definition()
    assert definition["submitter"] == "/out/submit"
    assert definition["upload_files"] == [hou.hipFile.path()]
    assert definition["file_tree"] == {"_unbound": {"job": hou.hipFile.path()}}
    assert [w["kind"] for w in definition["warnings"]] == ["bypassed"]
    assert definition["warnings"][0]["node"] == "/out/karma1"


def test_definition_passes_wrapper_errors_on(karma):
    class Failing(Wrapper):
        @property
        def frames(self):
            return self.node.parm("trange").eval()
    with pytest.raises(AttributeError):
        job.job(Failing(karma), None, None).definition()


def test_to_plain():
    assert job.to_plain({("a", 1): {pathlib.PureWindowsPath("C:/x"), pathlib.PurePosixPath("/y")},
                         "n": (1, 2.5, None, True), "w": WatchFile("/r/a", "/r")}) == {
        "('a', 1)": ["/y", "C:/x"], "n": [1, 2.5, None, True],
        "w": {"output_pattern": "/r/a", "directory": "/r", "parm": None}}
    assert job.to_plain(hou.nodeType(hou.sopNodeTypeCategory(), "filecache::2.0")) == "Sop/filecache::2.0"
    assert job.to_plain(x for x in "ab") == ["a", "b"]
    assert job.to_plain(re.compile("x")) == str(re.compile("x"))


def test_generic_render_settings_read_the_karma_table():
    import constants

    table = constants.HUSK.rendersettings
    assert table.__name__ == "rendersettings"
    assert (table.parameters, table.attributes, table.hydra) == (
        constants.HUSK.karma.parameters, constants.HUSK.karma.attributes, constants.HUSK.karma.hydra)
    # A Karma delegate still names the Karma table.
    assert constants.HUSK.delegate_search("BRAY_HdKarma") is constants.HUSK.karma
