"""lops.LOPNode, lops.USDNode and lops.LOPJob: the LOP and USD node wrappers (file set and tree
with the imported SOP networks, frames, warnings, plug-in name) and the LOP job (USD file,
output format, path, batch size, render node, resolution, frame range, GPU flag, watch files,
the husk command-line pop-up).

Stages are real in-memory USD stages; nodes come from the hou stand-in (houscene). The engine
tables and the general node kinds are replaced by small ones so that each case states its own.
"""
import pathlib
import sys

import pytest

if sys.version_info < (3, 9):
    pytest.skip("the LOP wrappers and job need Python 3.9 or later", allow_module_level=True)

import constants
import hou
import houscene
from pxr import Usd, UsdRender
from utility.objects import WatchFile

import lops.LOPJob as J
import lops.LOPNode as N
import lops.USDNode as U
from sops.SOPNode import SOPNode

LOPNode, USDNode, LOPJob = N.LOPNode, U.USDNode, J.LOPJob
USD_ERROR = "Please specify a USD file on the Orvanta LOPs Submit node."


def engine_table(name):
    return type(name, (object,), {"parameters": {"renderSettingsPrim": ("primpath", str)}, "attributes": {},
                                  "hydra": {"cpu": name + "_delegate"}})


@pytest.fixture
def kinds(monkeypatch):
    """Type name -> general node kind; tests add entries."""
    table = {"k_karma": "karma", "orvanta::submit_lop": "orvanta", "orvanta::usd": "orvanta"}
    husk_ns = {"karma": engine_table("karma"), "orvanta": engine_table("orvanta"),
               "submitter": type("submitter", (object,), {"parameters": {}, "exclusion": {}}),
               "delegate_search": staticmethod(lambda delegate: engine_table("karma"))}
    monkeypatch.setattr(constants, "HUSK", type("HUSK", (object,), husk_ns))
    monkeypatch.setattr(constants.NODETYPES, "general_type", staticmethod(lambda node: table.get(node.type().name())))
    return table


@pytest.fixture
def scene(tmp_path, kinds):
    s = houscene.new_scene(hip=str(tmp_path / "shot.hip"))
    s.set_frame(12)
    return s


def lop_stage(start=1001.0, end=1100.0, outputs=("/r/beauty.$F4.exr",)):
    stage = Usd.Stage.CreateInMemory()
    stage.SetStartTimeCode(start)
    stage.SetEndTimeCode(end)
    settings = UsdRender.Settings.Define(stage, "/Render/rendersettings")
    for i, output in enumerate(outputs):
        UsdRender.Product.Define(stage, "/Render/Products/p%d" % i).CreateProductNameAttr(output)
        settings.CreateProductsRel().AddTarget("/Render/Products/p%d" % i)
    return stage


def add_submitter(scene, render_child=True, **overrides):
    parms = {
        "render_husk": True, "lopoutput": "$HIP/usd/shot.usd", "force_write": False,
        "execute": houscene.button(), "batch_size": 5, "variant_job_count": 0,
        "trange": houscene.menu(("off", "normal", "on", "stage", "other"), value="stage"), "f": (1, 240, 1),
        "foffset1": 2, "foffset2": 3, "engine_toggle": False,
        "engine": houscene.menu(("cpu", "xpu"), value="cpu"),
    }
    parms.update(overrides)
    node = scene.add("/stage/submit", "orvanta::submit_lop",
                     parms=list(parms.items()) + [houscene.folder("Husk Controls", [])])
    if render_child:
        scene.add("/stage/submit/usdrender1", "usdrender_rop")
    return node


@pytest.fixture
def rig(scene):
    """A LOP node on a stage with one render product, its wrapper and a submitter; the USD file
    does not exist yet and the submitter's button writes it."""
    class Rig(object):
        pass

    r = Rig()
    r.scene = scene
    r.usd = pathlib.Path(scene.hip).parent / "usd" / "shot.usd"

    def write(kwargs):
        r.usd.parent.mkdir(parents=True, exist_ok=True)
        r.usd.write_text("#usda 1.0\n")

    r.write = write
    r.stage = lop_stage()
    r.lop = scene.add("/stage/lop", "k_karma", parms={"primpath": "/Render/rendersettings"}, stage=r.stage)

    def make(wrapper=LOPNode, job_name=None, **submitter_parms):
        submitter_parms.setdefault("execute", houscene.button(callback=write))
        r.submitter = add_submitter(scene, **submitter_parms)
        r.wrapper = wrapper(r.lop)
        r.job = LOPJob(r.wrapper, r.submitter, job_name)
        return r.job

    r.make = make
    return r


# ---- node wrappers -------------------------------------------------------------------------------

def test_lop_wrapper_reads_the_node_once(scene):
    stage = lop_stage(1001.0, 1100.0)
    lop = scene.add("/stage/lop", "k_karma", stage=stage, parms={"rendergpu": True})
    w = LOPNode(lop)
    assert w.node is lop and w.node_type is lop.type() and w.stage is stage
    assert w.husk.stage is stage and w._renderhusk is True and w.rendergpu is True
    assert w.output_parm == constants.NODETYPES.output_parm(lop)
    assert not hasattr(w, "file_tree") and not hasattr(w, "ov_node_type")
    frames = w.frames
    assert frames == (1001.0, 1100.0, 1) and type(frames[2]) is int
    stage.SetEndTimeCode(1200.0)  # nothing is cached
    assert w.frames == (1001.0, 1200.0, 1)
    assert w.operation == "render" and w.warnings == [] and isinstance(w.warnings, list)
    assert scene.count("stage", lop.path()) == 1


def test_lop_wrapper_rejects_another_category_after_building_its_husk(scene, monkeypatch):
    from utility.errors import ERRORS
    sop = scene.add("/obj/geo1/null1", "null", cls=hou.LopNode, stage=lop_stage())
    built = []
    monkeypatch.setattr(N, "husk", lambda stage: built.append(stage) or object())
    with pytest.raises(TypeError) as info:
        LOPNode(sop)
    assert info.value.args == (ERRORS.WRONG_NODE_TYPE,) and len(built) == 1
    assert ERRORS.correctType == hou.lopNodeTypeCategory()


def test_lop_wrapper_passes_a_stage_error_on(scene):
    lop = scene.add("/stage/lop", "k_karma", stage=RuntimeError("no cook"))
    with pytest.raises(RuntimeError, match="no cook"):
        LOPNode(lop)


@pytest.fixture
def imports(scene, kinds):
    """An import LOP above the LOP node reading a SOP network (with a file cache), and its
    referenced file nodes: one plain, one inside a locked digital asset, one object directly in
    /obj (a manager)."""
    kinds["filecache::2.0"] = "filecache"
    scene.add("/obj/geo1/file1", "file", parms={"file": houscene.file("/data/rock.bgeo")})
    scene.add("/obj/geo1/filecache1", "filecache::2.0", parms={
        "filemethod": houscene.menu(("constructed", "explicit"), value="explicit"),
        "file": houscene.file("/cache/sim.$F4.bgeo.sc")})
    scene.add("/obj/geo1/OUT", "null", inputs=["filecache1"])
    scene.add("/obj/hda1", "geo", locked_hda=True)
    scene.add("/obj/hda1/file2", "file", parms={"file": houscene.file("/locked/x.bgeo")})
    scene.add("/obj/geo2", "geo", file_references=["/obj/level.bgeo"])
    plain = (hou.parm("/obj/geo1/file1/file"), "/data/rock.bgeo")
    locked = (hou.parm("/obj/hda1/file2/file"), "/locked/x.bgeo")
    return plain, locked


def build_import(scene, type_name="sopimport", parms=None, flags=None):
    if parms is None:
        parms = {"soppath": houscene.nodepath("/obj/geo1/OUT")}
    scene.add("/stage/import1", type_name, parms=parms, flags=flags,
              references=["/obj/geo1/file1", "/obj/hda1/file2", "/obj/geo2"])
    return LOPNode(scene.add("/stage/lop", "k_karma", inputs=["import1"], stage=lop_stage()))


def sop_files():
    files, tree = SOPNode(hou.node("/obj/geo1/OUT")).parse()
    assert files and tree  # the fixture's file cache is seen
    return files, tree


@pytest.mark.parametrize("renderhusk", [True, "removed"])
def test_with_husk_the_file_tree_is_the_stage_scan_only(scene, imports, renderhusk):
    w = build_import(scene)
    if renderhusk == "removed":
        del w._renderhusk
    file_set, layers, textures = w.husk.findAssetDependencies()
    got_set, got_tree = w._parseFileTree()
    assert got_set == file_set
    assert got_tree == constants_update(w.mapTreeForPaths(layers, "usd"), w.mapTreeForPaths(textures, "usd"))


def constants_update(*trees):
    from utility.func_library import update
    tree = {}
    for t in trees:
        tree = update(tree, t)
    return tree


@pytest.mark.parametrize("via_ancestors", [False, True], ids=["upstream pass", "import ancestors"])
def test_without_husk_the_imports_add_references_and_sop_files(scene, imports, kinds, via_ancestors):
    plain, locked = imports
    if via_ancestors:
        kinds["sopimport"] = "allImport"
    w = build_import(scene)
    w._renderhusk = 0
    stage_set = w.husk.findAssetDependencies()[0]
    files, tree = sop_files()
    got_set, got_tree = w._parseFileTree()
    # Locked-asset references are dropped only in the upstream pass; a manager's child never counts.
    expected = {plain} | files | stage_set | ({locked} if via_ancestors else set())
    assert got_set == expected
    assert constants_update(tree).items() <= got_tree.items()


@pytest.mark.parametrize("type_name, parms, flags, refs, sops", [
    ("sceneimport::2.0", {"filter": "xx LIGHTS"}, None, False, False),
    ("sceneimport::2.0", {"filter": "CAMERA*"}, None, False, False),
    ("sceneimport::2.0", {"filter": "lights cameras"}, None, True, False),   # finder fails: no SOP files
    ("sopimport", {}, None, True, False),                                    # no soppath: finder fails
    ("sopimport", None, {"bypass": True}, False, False),
    ("sopimport", None, None, True, True),
], ids=["LIGHT", "CAMERA", "lower case", "finder fails", "bypassed", "plain"])
def test_upstream_pass_filters(scene, imports, type_name, parms, flags, refs, sops):
    plain, _ = imports
    w = build_import(scene, type_name, parms, flags)
    w._renderhusk = False
    got_set, _ = w._parseFileTree()
    assert (plain in got_set) is refs
    assert sop_files()[0] <= got_set if sops else not (sop_files()[0] & got_set)


@pytest.mark.parametrize("error", [ValueError, LookupError, MemoryError, KeyboardInterrupt])
def test_a_failing_finder_gives_no_sop_files_but_lets_memory_errors_and_interrupts_through(
        scene, imports, monkeypatch, error):
    plain, _ = imports
    w = build_import(scene)
    w._renderhusk = False

    def finder(node):
        raise error("finder")

    table = {hou.node("/stage/import1").type(): finder}
    monkeypatch.setattr(N, "relevant_parms", type("relevant_parms", (object,), {"import_nodes": table}))
    if issubclass(error, Exception) and error is not MemoryError:
        got_set, _ = w._parseFileTree()
        assert plain in got_set and not (sop_files()[0] & got_set)
    else:
        with pytest.raises(error, match="finder"):
            w._parseFileTree()


def test_import_ancestors_count_whatever_their_flags(scene, imports, kinds):
    plain, _ = imports
    kinds["sceneimport::2.0"] = "allImport"
    w = build_import(scene, "sceneimport::2.0", {"filter": "LIGHT"}, {"bypass": True})
    w._renderhusk = False
    assert plain in w._getSOPImportFiles()[0]


def test_a_failing_sop_parse_reaches_the_caller(scene, imports, monkeypatch):
    w = build_import(scene)
    w._renderhusk = False
    monkeypatch.setattr(N, "SOPNode", lambda node: pytest.fail("not built") if node is None else BadParse())
    with pytest.raises(ValueError):
        w._parseFileTree()


class BadParse(object):
    def parse(self):
        return ({"a"}, {}, "extra")


def test_sop_warnings_are_the_sop_wrappers(scene):
    node = scene.add("/obj/geo1/null1", "null")
    w = LOPNode(scene.add("/stage/lop", "k_karma"))
    assert w._getSOPWarnings(SOPNode(node)) == []


@pytest.mark.parametrize("parms, expected", [
    ({}, "check"), ({"rendergpu": True}, 1), ({"rendergpu": 0}, 0)], ids=["no parm", "on", "off"])
def test_usd_wrapper_takes_its_own_gpu_parm(scene, monkeypatch, parms, expected):
    monkeypatch.setattr(N, "checkRendergpu", lambda node: "check")
    node = scene.add("/stage/usd1", "k_karma", parms=parms)
    w = USDNode(node)
    assert w.rendergpu == expected and w.output_parm is None and w._bypass_watch_file is True
    other = USDNode(node, stagePath="/stage/usd1")
    assert vars(other).keys() == vars(w).keys() and other.rendergpu == w.rendergpu


@pytest.mark.parametrize("type_name, delegate, expected", [
    ("k_karma", "BRAY_HdKarma", None),
    ("orvanta::usd", None, None),
    ("orvanta::usd", houscene.disabled("BRAY_HdKarma"), None),
    ("orvanta::usd", houscene.expr('chs("d")', value="expanded", type=str), "karma"),
], ids=["not orvanta", "no delegate", "disabled", "raw value"])
def test_usd_wrapper_plugin(scene, monkeypatch, type_name, delegate, expected):
    searched = []
    monkeypatch.setattr(constants.HUSK, "delegate_search",
                        staticmethod(lambda d: searched.append(d) or engine_table("karma")))
    node = scene.add("/stage/usd1", type_name, parms={} if delegate is None else {"delegate": delegate})
    assert USDNode(node)._plugin == expected
    assert searched == (['chs("d")'] if expected else [])


def test_usd_wrapper_rejects_another_category(scene):
    with pytest.raises(TypeError):
        USDNode(scene.add("/obj/geo1/null1", "null", cls=hou.LopNode))


# ---- LOP job: construction -----------------------------------------------------------------------

def test_constructor_fixes_the_husk_choice(rig):
    job = rig.make(render_husk=False)
    assert job.useHusk == 0 and rig.wrapper._renderhusk == 0
    assert job.jobNumber is None and job._LOPJob__variants == {}
    assert job._context_job_removals == ["husk", "jobNumber", "__variants"]
    assert job.husk is rig.wrapper.husk
    rig.submitter.parm("render_husk").set(True)
    assert job.useHusk == 0  # not read again


@pytest.mark.parametrize("wrapper, delegate, job_name, expected", [
    (LOPNode, True, None, "[lop]"), (LOPNode, True, "", "[lop]"), (LOPNode, True, "shot", "shot"),
    (USDNode, True, None, "[lop][KARMA]"), (USDNode, True, "", "[lop][KARMA]"), (USDNode, True, "shot", "shot"),
    (USDNode, False, None, "[lop]"),
])
def test_job_name(rig, kinds, wrapper, delegate, job_name, expected):
    kinds["k_karma"] = "orvanta"
    if delegate:
        rig.scene.add_parms(rig.lop, {"delegate": "BRAY_HdKarma"})
    assert rig.make(wrapper, job_name).name == expected


# ---- LOP job: the USD file -----------------------------------------------------------------------

@pytest.mark.parametrize("lopoutput, expected", [
    ("scene.usd", "{hip}/scene.usd"), ("./scene.usd", "{hip}/scene.usd"), ("usd/scene.usd", "usd/scene.usd"),
    ("/abs//x/./scene.usdc", "/abs/x/scene.usdc"), ("$HIP/scene.usd.bak", "{hip}/scene.usd.bak"),
])
def test_root_usd_file_path(rig, lopoutput, expected):
    job = rig.make(lopoutput=lopoutput)
    hip = pathlib.Path(rig.scene.hip).parent.as_posix()
    assert job.rootUSDFile == expected.format(hip=hip)


@pytest.mark.parametrize("lopoutput", ["scene.abc", "scene.USD", "", "$HIP/"])
def test_root_usd_file_needs_a_usd_name(rig, lopoutput):
    job = rig.make(lopoutput=lopoutput)
    for read in (lambda: job.rootUSDFile, job.fillHuskArguments, job._jobDefinition,
                 lambda: job._upload_files, lambda: job._file_tree):
        with pytest.raises(AttributeError) as info:
            read()
        assert str(info.value) == USD_ERROR
    assert rig.scene.count("pressButton") == 0


@pytest.mark.parametrize("exists, force_write, presses", [(True, False, 0), (False, False, 1), (True, True, 1)])
def test_execute_is_pressed_when_the_file_is_missing_or_forced(rig, exists, force_write, presses):
    job = rig.make(force_write=force_write, execute=houscene.button())
    if exists:
        rig.write({})
    job.rootUSDFile
    job.rootUSDFile
    assert rig.scene.count("pressButton", "/stage/submit/execute") == 2 * presses


def test_fill_stores_the_usd_file_once(rig):
    job = rig.make()
    assert job.husk.usd_file is None
    job.fillHuskArguments()
    assert job.husk.usd_file == rig.usd.as_posix() and rig.usd.is_file()
    job.fillHuskArguments()
    assert rig.scene.count("pressButton") == 1
    assert job._upload_files == {rig.usd.as_posix()}


def test_without_husk_no_usd_file_is_needed(rig):
    job = rig.make(render_husk=False, lopoutput="scene.abc")
    job.fillHuskArguments()
    assert job.husk.usd_file is None
    assert job._upload_files == set() and job._file_tree == [(None, None)]


def test_file_tree_names_the_output_parm(rig):
    job = rig.make()
    assert job._file_tree == [(rig.submitter.parm("lopoutput"), rig.usd.as_posix())]


# ---- LOP job: _jobDefinition ---------------------------------------------------------------------

def test_job_definition_with_husk(rig):
    job = rig.make()
    job._jobDefinition()
    assert job.path == rig.usd.as_posix() == job.husk.usd_file
    assert job.batch_size == 5 and job.rop_nodetype == "husk"
    assert job.husk_arguments == job.husk.command_args and rig.usd.as_posix() in job.husk.command_line
    assert (job.output_width, job.output_height) == tuple(job.husk.res)
    assert job.frames == "999 1103 1"
    assert not hasattr(job, "rop_nodepath") and not hasattr(job, "gpu")


@pytest.mark.parametrize("count, job_number, env", [
    (houscene.disabled(2), None, False), (0, None, False), (2, None, True), (2, 3, True)],
    ids=["disabled", "zero", "none", "set"])
def test_job_definition_without_husk(rig, count, job_number, env):
    job = rig.make(render_husk=False, variant_job_count=count)
    path = job.path
    calls = []
    job.setJobEnv = calls.append
    job.jobNumber = job_number
    job._jobDefinition()
    assert job.rop_nodepath == "/stage/submit/usdrender1" and job.path == path
    assert calls == ([{"jobNumber": job_number}] if env else [])
    for name in ("batch_size", "rop_nodetype", "husk_arguments"):
        assert not hasattr(job, name)


def test_render_husk_is_read_again_for_the_branch(rig):
    job = rig.make(render_husk=False)
    rig.submitter.parm("render_husk").set(True)
    rig.write({})
    job._jobDefinition()
    assert job.rop_nodetype == "husk" and job.path == rig.usd.as_posix()


@pytest.mark.parametrize("pattern, output_format, directory", [
    ("/r/render/beauty.$F4.exr", ".exr", "/r/render"),
    ("render/beauty.$F4.exr.gz", ".exr.gz", "render"),
    ("beauty.gz", ".gz", "."),
    ("render/beauty", "", "render"),
])
def test_output_format_and_directory(rig, pattern, output_format, directory):
    job = rig.make()
    job.watch_files = [WatchFile(pattern, "ignored")]
    job._jobDefinition()
    assert job.output_format == output_format and job.output_directory == directory


@pytest.mark.parametrize("token, expected", [
    ("off", "12 12 1"), ("normal", "1 240 1"), ("on", "1 240 1"), ("stage", "999 1103 1"), ("other", None)])
def test_frame_range_text(rig, token, expected):
    job = rig.make(trange=houscene.menu(("off", "normal", "on", "stage", "other"), value=token))
    job._jobDefinition()
    assert getattr(job, "frames", None) == expected


def test_stage_frames_truncate_and_keep_the_step(rig, monkeypatch):
    job = rig.make()
    monkeypatch.setattr(LOPNode, "frames", property(lambda self: (1001.9, -5.5, 2)))
    job._jobDefinition()
    assert job.frames == "999 -2 2"
    monkeypatch.setattr(LOPNode, "frames", property(lambda self: (1, 2)))
    with pytest.raises(ValueError):
        job._jobDefinition()


@pytest.mark.parametrize("toggle, engine, gpu", [(True, "xpu", True), (True, "cpu", False), (False, "xpu", None)])
def test_gpu_flag(rig, toggle, engine, gpu):
    job = rig.make(engine_toggle=toggle, engine=houscene.menu(("cpu", "xpu"), value=engine))
    job._jobDefinition()
    assert getattr(job, "gpu", None) is gpu


@pytest.mark.parametrize("breakage", ["no watch files", "no render node"])
def test_job_definition_index_errors(rig, breakage):
    job = rig.make(render_husk=False, render_child=breakage != "no render node")
    if breakage == "no watch files":
        job.watch_files = []
    with pytest.raises(IndexError):
        job._jobDefinition()


# ---- LOP job: watch files, pop-up, end to end --------------------------------------------------

def test_watch_files_from_husk_options_and_render_outputs(rig):
    job = rig.make()
    job.fillHuskArguments()
    job.husk.included_args.append("snapshot-path")
    setattr(job.husk, "snapshot-path", "/r/snap/snap.$F4.exr")
    before = list(job.watch_files)
    assert job._setWatchFiles(None) is None
    added = [w.output_pattern for w in job.watch_files[len(before):]]
    assert added == ["/r/snap/snap.$F4.exr", "/r/beauty.$F4.exr"]


def test_no_watch_files_added_without_options_or_outputs(scene):
    submitter = add_submitter(scene)
    lop = scene.add("/stage/lop", "k_karma", parms={"primpath": "/Render/rendersettings"},
                    stage=lop_stage(outputs=("",)))
    job = LOPJob(LOPNode(lop), submitter)
    before = list(job.watch_files)
    assert job._setWatchFiles() is None and job.watch_files == before
    with pytest.raises(AttributeError):
        job._setWatchFiles(object())


@pytest.mark.parametrize("answer, copied", [(0, True), (1, False)], ids=["copy", "close"])
def test_husk_popup(rig, answer, copied):
    job = rig.make()
    job.fillHuskArguments()
    rig.scene.answer_dialogs(answer)
    assert job.huskPopup() is None
    assert rig.scene.dialogs[-1]["title"] == "Orvanta Husk Command Line"
    assert rig.scene.clipboard == ([job.husk.command_line] if copied else [])


def test_definition_end_to_end(rig):
    job = rig.make()
    definition = job.definition()
    assert definition["job_type"] == "LOPJob" and definition["path"] == rig.usd.as_posix()
    assert rig.usd.as_posix() in definition["upload_files"]
    for hidden in ("husk", "jobNumber", "_LOPJob__variants", "__variants"):
        assert hidden not in definition
    assert definition["frames"] == "999 1103 1" and definition["rop_nodetype"] == "husk"


def test_class_layout():
    assert [k for k in vars(LOPNode) if not k.startswith("__") or k == "__init__"] == [
        "__init__", "_parseFileTree", "_getSOPImportFiles", "_getSOPWarnings",
        "warnings_iter", "warnings", "frames", "operation"]
    assert [k for k in vars(LOPJob) if not k.startswith("__") or k == "__init__"] == [
        "__init__", "fillHuskArguments", "huskPopup", "rootUSDFile", "_upload_files", "husk", "_file_tree",
        "_jobDefinition", "_serialize", "_setWatchFiles"]
    assert USDNode.__bases__ == (LOPNode,) and N.errors is N.ERRORS
    assert LOPJob.__module__ == "lops.LOPJob" and LOPJob.__bases__ == (J.job,)

