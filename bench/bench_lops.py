"""LOP jobs: the husk options and command line, the stage dependency scan, and the file tree of a
LOP job rendered without husk.

- husk: a submission's husk steps on a shot stage of N meshes, a camera, two render products and
  Karma settings (found by walking the stage): lops.LOPUtility.husk(stage), fill_arguments from a
  Karma Render Settings LOP and the submitter's husk controls, then command_args; 20 submissions
  per run.
- stage scan: husk.findAssetDependencies on an in-memory stage (as a LOP stage is) whose root
  layer has 10 file sublayers, each referencing asset layers, and references more asset layers
  itself: N layer files and 2N textures on disk in a temporary folder.
- file tree without husk: LOPNode and LOPJob (render_husk off) and the wrapper's _parseFileTree()
  for a LOP node below a chain of N SOP Import LOPs, each importing a SOP network with a File
  Cache and referencing a File SOP's file.
"""
import contextlib
import pathlib
import tempfile
import types

import houscene
from bench_sops import file_cache
from harness import Scenario

SUBMISSIONS = 20
SUBLAYERS = 10


# ---- husk ------------------------------------------------------------------------------------------

def shot_stage(meshes):
    from pxr import Gf, Sdf, Usd, UsdGeom, UsdRender
    stage = Usd.Stage.CreateInMemory()
    for i in range(meshes):
        UsdGeom.Mesh.Define(stage, "/World/geo/mesh%d" % i)
    UsdGeom.Camera.Define(stage, "/World/cams/main")
    settings = UsdRender.Settings.Define(stage, "/Render/rendersettings")
    for name in ("beauty", "aov"):
        UsdRender.Product.Define(stage, "/Render/Products/" + name).CreateProductNameAttr("/r/%s.0012.exr" % name)
        settings.CreateProductsRel().AddTarget("/Render/Products/" + name)
    settings.CreateCameraRel().AddTarget("/World/cams/main")
    settings.CreateResolutionAttr(Gf.Vec2i(1920, 1080))
    prim = settings.GetPrim()
    prim.CreateAttribute("karma:global:engine", Sdf.ValueTypeNames.Token).Set("XPU")
    prim.CreateAttribute("karma:global:pathtracedsamples", Sdf.ValueTypeNames.Int).Set(64)
    return stage


def husk_controls():
    return houscene.folder("Husk Controls", [
        houscene.folder("Render", [
            ("husk_engine", "xpu"), ("husk_renderer", "BRAY_HdKarmaXPU"), ("husk_camera", "/World/cams/main"),
            ("husk_pixel_samples", 128), ("husk_purpose", "geometry,render"), ("husk_complexity", "high"),
            ("husk_threads", 16), ("husk_threads_toggle", True), houscene.separator(),
            ("husk_disable_motionblur", False),
        ]),
        houscene.folder("Output", [
            ("husk_verbose", "a"), ("husk_timelimit", 3600), ("husk_snapshot", 60),
            ("husk_snapshot_path", "$HIP/snapshots"), ("husk_usd_chrome_file", houscene.disabled("")),
            ("husk_capture_procedurals", False), ("husk_procedurals_dir", "$HIP/procedurals"),
        ]),
    ])


@contextlib.contextmanager
def husk_submissions(meshes):
    from lops.LOPUtility import husk
    scene = houscene.new_scene(hip="/shots/bench/scene.hip")
    scene.set_frame(12)
    stage = shot_stage(meshes)
    lop = scene.add("/stage/karma1", "karmarendersettings", stage=stage,
                    parms={"primpath": "/Render/rendersettings", "camera": "/World/cams/main"})
    source = types.SimpleNamespace(node=lop)  # the LOP wrapper, as far as the fill reads it
    submitter = scene.add("/stage/orvanta_submit1", "orvanta::submit_lop",
                          parms=[("render_husk", True), ("lopoutput", "$HIP/usd/shot.usd"), husk_controls()])

    def submit():
        for _ in range(SUBMISSIONS):
            options = husk(stage)
            options.usd_file = "/shots/bench/usd/shot.usd"
            options.fill_arguments(source, submitter)
            options.command_args

    yield submit


# ---- stage scan ------------------------------------------------------------------------------------

def layered_stage(folder, layers):
    """An in-memory stage reaching `layers` layer files and 2 * `layers` textures under `folder`."""
    from pxr import Sdf, Usd

    folder = pathlib.Path(folder)
    (folder / "tex").mkdir()
    count = [0]

    def textured(layer, name):
        spec = Sdf.CreatePrimInLayer(layer, "/Tex")
        for k in range(2):
            tex = folder / "tex" / ("%s_%d.png" % (name, k))
            tex.write_bytes(b"")
            attr = Sdf.AttributeSpec(spec, "tex%d" % k, Sdf.ValueTypeNames.Asset)
            attr.default = Sdf.AssetPath(str(tex))

    def asset():
        name = "asset_%05d" % count[0]
        count[0] += 1
        layer = Sdf.Layer.CreateNew(str(folder / (name + ".usda")))
        textured(layer, name)
        layer.defaultPrim = "Tex"
        layer.Save()
        return layer.identifier

    assets = layers - SUBLAYERS
    per_sublayer = assets // (2 * SUBLAYERS)
    stage = Usd.Stage.CreateInMemory()
    root = stage.GetRootLayer()
    for i in range(SUBLAYERS):
        name = "shot_%02d" % i
        sub = Sdf.Layer.CreateNew(str(folder / (name + ".usda")))
        textured(sub, name)
        for j in range(per_sublayer):
            Sdf.CreatePrimInLayer(sub, "/S%d_%d" % (i, j)).referenceList.Append(Sdf.Reference(asset()))
        sub.Save()
        root.subLayerPaths.append(sub.identifier)
    j = 0
    while count[0] < assets:
        Sdf.CreatePrimInLayer(root, "/R%d" % j).referenceList.Append(Sdf.Reference(asset()))
        j += 1
    return stage


@contextlib.contextmanager
def stage_scan(layers):
    from lops.LOPUtility import husk
    with tempfile.TemporaryDirectory() as folder:
        options = husk(layered_stage(folder, layers))
        file_set, usd_files, texture_files = options.findAssetDependencies()
        assert len(usd_files) == layers and len(texture_files) == 2 * layers, (len(usd_files), len(texture_files))
        yield options.findAssetDependencies


# ---- the file tree of a LOP job without husk -------------------------------------------------------

@contextlib.contextmanager
def import_chain(n):
    from lops.LOPJob import LOPJob
    from lops.LOPNode import LOPNode
    from pxr import Usd
    scene = houscene.new_scene(hip="/shots/bench/scene.hip")
    previous = []
    for i in range(n):
        net = "/obj/geo%d" % i
        scene.add(net + "/file1", "file", parms={"file": houscene.file("/data/rock%d.bgeo" % i)})
        file_cache(scene, net, "$HIP/cache/geo%d.$F4.bgeo.sc" % i)
        scene.add("/stage/import%d" % i, "sopimport", parms={"soppath": houscene.nodepath(net + "/OUT")},
                  inputs=previous, references=[net + "/file1"])
        previous = ["import%d" % i]
    stage = Usd.Stage.CreateInMemory()
    lop = scene.add("/stage/karma1", "karmarendersettings", inputs=previous, stage=stage,
                    parms={"primpath": "/Render/rendersettings"})
    submitter = scene.add("/stage/orvanta_submit1", "orvanta::submit_lop", parms=[
        ("render_husk", False), ("lopoutput", "$HIP/usd/shot.usd"), husk_controls()])

    def file_tree():
        wrapper = LOPNode(lop)
        LOPJob(wrapper, submitter)
        return wrapper._parseFileTree()

    files, tree = file_tree()
    assert len(files) >= n, len(files)
    yield file_tree


SCENARIOS = [
    Scenario("LOP job, husk options", "%d submissions: husk(stage), fill_arguments, command_args, on a stage of "
             "N meshes with Karma render settings" % SUBMISSIONS, "%d meshes", husk_submissions, 1000),
    Scenario("LOP job, stage scan", "husk.findAssetDependencies() of a stage of 10 sublayers reaching N layer files "
             "and 2N textures on disk", "%d layers", stage_scan, 1000),
    Scenario("LOP job, file tree w/o husk", "LOPNode, LOPJob (render_husk off) and _parseFileTree() below a chain "
             "of N SOP Import LOPs, each importing a network with a File Cache", "%d imports", import_chain, 1000),
]
