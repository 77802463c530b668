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


if __name__ == "__main__":
    main()
