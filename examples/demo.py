"""The demo: a sample Houdini scene (built with the stand-ins) sent through every job kind.

Run with `make demo`. The scene lives in a temporary folder: a SOP network whose File Cache
has written three frames, merged with a second network's cache through an Object Merge; a Geometry
ROP and a Karma ROP; a USD stage with Karma render settings and the LOP submitter; a TOP network
whose ROP Fetch cooks the Geometry ROP. Each job prints its definition and its warnings.
"""
import json
import pathlib
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "support"), str(ROOT / "hostsim")]

import houscene  # noqa: E402


def sample_scene(folder):
    scene = houscene.new_scene(hip=str(folder / "shot010.hip"))
    scene.set_playback_range(1001, 1003)
    cache = folder / "cache"
    cache.mkdir()
    for frame in (1001, 1002, 1003):
        (cache / ("smoke.%04d.bgeo.sc" % frame)).write_text("")
    (cache / "rocks.bgeo.sc").write_text("")

    # A static rock cache in its own network, merged into the smoke network.
    scene.add("/obj/rocks/filecache1", "filecache::2.0", parms={
        "filemethod": houscene.menu(("constructed", "explicit"), value="explicit"),
        "file": "$HIP/cache/rocks.bgeo.sc",
        "loadfromdisk": True,
        "sopoutput": "$HIP/cache/rocks.bgeo.sc"})
    scene.add("/obj/rocks/OUT", "null", inputs=["filecache1"])

    scene.add("/obj/smoke/filecache1", "filecache::2.0", parms={
        "filemethod": houscene.menu(("constructed", "explicit"), value="explicit"),
        "file": "$HIP/cache/smoke.$F4.bgeo.sc",
        "loadfromdisk": True,
        "sopoutput": "$HIP/cache/smoke.$F4.bgeo.sc"})
    scene.add("/obj/smoke/rocks", "object_merge", parms={"numobj": houscene.multiparm([
        {"enable#": 1, "objpath#": houscene.nodepath("/obj/rocks/OUT"), "xform#": 0}])})
    scene.add("/obj/smoke/merge1", "merge", inputs=["filecache1", "rocks"])
    scene.add("/obj/smoke/OUT", "null", inputs=["merge1"], parms={"cachesim": True})

    # A Geometry ROP that writes the smoke network, and a Karma render ROP.
    scene.add("/out/geometry1", "geometry", parms={
        "soppath": houscene.nodepath("/obj/smoke/OUT"),
        "sopoutput": "$HIP/geo/smoke_out.$F4.bgeo.sc",
        "trange": houscene.menu(("off", "normal", "on"), value="normal"), "f": (1001, 1003, 1),
        "take": houscene.menu(("_current_", "Main"), string_menu=True, value="_current_")})
    scene.add("/out/karma1", "karma", parms={
        "picture": "$HIP/render/beauty.$F4.exr",
        "camera": houscene.nodepath("/obj/shot_cam"),   # no such node: a warning
        "trange": houscene.menu(("off", "normal", "on"), value="normal"), "f": (1001, 1003, 1),
        "take": houscene.menu(("_current_", "Main"), string_menu=True, value="_current_")})

    submitter = scene.add("/out/orvanta_submit1", "orvanta::submit_rop", parms={
        "frame_range_source": 1,
        "trange": houscene.menu(("off", "normal", "on"), value="normal"), "f": (1001, 1003, 1),
        "take": houscene.menu(("_rop_", "_current_", "Main"), labels=("ROP's take", "Current", "Main"), value=0)})
    return scene, submitter


def sample_stage(scene, folder):
    """A stage with Karma render settings, a camera and a beauty product, its settings LOP and the
    LOP submitter with a few husk controls."""
    from pxr import Gf, Sdf, Usd, UsdGeom, UsdRender

    stage = Usd.Stage.CreateInMemory()
    stage.SetStartTimeCode(1001)
    stage.SetEndTimeCode(1003)
    UsdGeom.Camera.Define(stage, "/cameras/shot_cam")
    product = UsdRender.Product.Define(stage, "/Render/Products/beauty")
    product.CreateProductNameAttr(str(folder / "render" / "beauty.1001.exr"))
    product.GetPrim().CreateAttribute("productType", Sdf.ValueTypeNames.Token).Set("raster")
    settings = UsdRender.Settings.Define(stage, "/Render/rendersettings")
    settings.CreateResolutionAttr(Gf.Vec2i(1920, 1080))
    settings.CreateCameraRel().AddTarget("/cameras/shot_cam")
    settings.CreateProductsRel().AddTarget("/Render/Products/beauty")
    prim = settings.GetPrim()
    prim.CreateAttribute("karma:global:engine", Sdf.ValueTypeNames.Token).Set("XPU")
    prim.CreateAttribute("karma:global:pathtracedsamples", Sdf.ValueTypeNames.Int).Set(64)

    lop = scene.add("/stage/karmarendersettings1", "karmarendersettings", stage=stage, parms={
        "primpath": "/Render/rendersettings", "camera": "/cameras/shot_cam"})
    usd_file = folder / "usd" / "shot010.usd"

    def write_usd(kwargs):  # the submitter's Save button writes the stage's USD file
        usd_file.parent.mkdir(parents=True, exist_ok=True)
        usd_file.write_text("#usda 1.0\n")

    submitter = scene.add("/stage/orvanta_submit1", "orvanta::submit_lop", inputs=["karmarendersettings1"], parms=[
        ("render_husk", True), ("lopoutput", "$HIP/usd/shot010.usd"), ("force_write", False),
        ("execute", houscene.button(callback=write_usd)), ("batch_size", 1), ("variant_job_count", 0),
        ("trange", houscene.menu(("off", "normal", "on", "stage", "other"), value="normal")), ("f", (1001, 1003, 1)),
        ("foffset1", 0), ("foffset2", 0), ("engine_toggle", False), ("engine", houscene.menu(("cpu", "xpu"), value="xpu")),
        houscene.folder("Husk Controls", [
            houscene.folder("Sampling", {"husk_pixel_samples": 256}),
            houscene.folder("Snapshots", {"husk_snapshot": 60, "husk_snapshot_path": "$HIP/snapshots"}),
        ]),
    ])
    return lop, submitter


def sample_tasks(scene):
    """A TOP network: a ROP Fetch that cooks the Geometry ROP frame by frame, and the TOP submitter
    whose cook target follows it."""
    frames = (1001, 1002, 1003)
    fetch = scene.add("/tasks/topnet1/ropfetch1", "ropfetch", parms={
        "roppath": houscene.nodepath("/out/geometry1"), "outputsfrom": 0,
        "customoutput": houscene.disabled(""), "framegeneration": 1, "range": (1001, 1003, 1)},
        work_items=[dict(frame=f, attribs={"frame": f}, outputs=["$HIP/geo/smoke_out.%04d.bgeo.sc" % f])
                    for f in frames])
    submitter = scene.add("/tasks/topnet1/orvanta_submit1", "orvanta::submit_top")
    scene.add("/tasks/topnet1/orvanta_submit1/cook_target", "null")
    return fetch, submitter


def show(title, job):
    """The job's definition as the support modules lay it out, then its warnings."""
    print("== %s" % title)
    definition = job.definition()
    warnings = definition.get("warnings") or []
    print(json.dumps(definition, indent=2, sort_keys=True))
    print("-- warnings of %s: %s" % (title, "none" if not warnings else len(warnings)))
    for w in warnings:
        print("   %s (%s): %s" % (w["kind"], w["node"], w["message"]))
    print()


def skipped(title, version, modules):
    print("== %s: skipped, %s need Python %d.%d or later (this is %d.%d)" % (
        (title, modules) + version + tuple(sys.version_info[:2])))
    print()


def main():
    from sops.SOPJob import SOPJob
    from sops.SOPNode import SOPNode

    print("The definitions below are laid out by this repository's own support modules (support/); "
          "inside Houdini the submitter's job base assembles them.")
    print()
    with tempfile.TemporaryDirectory(prefix="orvanta-demo-") as tmp:
        folder = pathlib.Path(tmp)
        scene, submitter = sample_scene(folder)
        show("SOP job of /obj/smoke/OUT", SOPJob(SOPNode(scene.node("/obj/smoke/OUT")), submitter))
        from rops.ROPJob import ROPJob
        from rops.ROPNode import ROPNode
        for path in ("/out/geometry1", "/out/karma1"):
            show("ROP job of %s" % path, ROPJob(ROPNode(scene.node(path)), submitter))

        if sys.version_info < (3, 9):
            skipped("LOP job of /stage/karmarendersettings1", (3, 9), "lops.LOPNode and lops.LOPJob")
        else:
            from lops.LOPJob import LOPJob
            from lops.LOPNode import LOPNode
            lop, lop_submitter = sample_stage(scene, folder)
            scene.set_frame(1001)
            job = LOPJob(LOPNode(lop), lop_submitter)
            show("LOP job of %s" % lop.path(), job)
            print("== husk command line of the LOP job")
            print(job.husk.command_line)
            print()

        if sys.version_info < (3, 10):
            skipped("TOP job of /tasks/topnet1/ropfetch1", (3, 10), "tops.TOPNode and tops.TOPJob")
        else:
            from tops.TOPJob import TOPJob
            from tops.TOPNode import TOPNode
            fetch, top_submitter = sample_tasks(scene)
            show("TOP job of %s" % fetch.path(), TOPJob(TOPNode(fetch), top_submitter))


if __name__ == "__main__":
    main()
