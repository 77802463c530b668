"""The demo: a sample Houdini scene (built with the stand-ins) sent through the job types.

Run with `make demo`. The scene lives in a temporary folder: a SOP network whose File Cache
has written three frames, merged with a second network's cache through an Object Merge.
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
    submitter = scene.add("/stage/orvanta_submit1", "orvanta::submit_lop", inputs=["karmarendersettings1"], parms=[
        houscene.folder("Husk Controls", [
            houscene.folder("Sampling", {"husk_pixel_samples": 256}),
            houscene.folder("Snapshots", {"husk_snapshot": 60, "husk_snapshot_path": "$HIP/snapshots"}),
        ]),
    ])
    return lop, submitter


def show(title, job):
    print("== %s" % title)
    print(json.dumps(job.definition(), indent=2, sort_keys=True))
    print()


def main():
    from sops.SOPJob import SOPJob
    from sops.SOPNode import SOPNode

    with tempfile.TemporaryDirectory(prefix="orvanta-demo-") as tmp:
        scene, submitter = sample_scene(pathlib.Path(tmp))
        show("SOP job of /obj/smoke/OUT", SOPJob(SOPNode(scene.node("/obj/smoke/OUT")), submitter))
        from rops.ROPJob import ROPJob
        from rops.ROPNode import ROPNode
        for path in ("/out/geometry1", "/out/karma1"):
            show("ROP job of %s" % path, ROPJob(ROPNode(scene.node(path)), submitter))

        import types
        from lops.LOPUtility import husk
        lop, lop_submitter = sample_stage(scene, pathlib.Path(tmp))
        scene.set_frame(1001)
        h = husk(lop.stage())
        h.fill_arguments(types.SimpleNamespace(node=lop), lop_submitter)
        h.usd_file = str(pathlib.Path(tmp) / "usd" / "shot010.usd")
        print("== husk command line of %s" % lop.path())
        print(h.command_line)


if __name__ == "__main__":
    main()
