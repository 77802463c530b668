"""A Ctrl-C always reaches the caller.

Each entry point runs in a fresh interpreter (one-time work of a process, such as the first
stage scan, runs there too). A profile hook raises KeyboardInterrupt at the k-th Python call
(or call of a built-in from Python code) that the operation makes: the support functions, the
hou/pdg stand-ins, pathlib, the USD bindings' Python parts. The operation is run again for
k = 1, 2, ... until a run makes fewer than k calls; every run must end in that
KeyboardInterrupt, never in a result or another error (only where the interpreter itself
cannot pass an exception on, in a generator closed as it is collected, it reports it as
unraisable, and that k is passed over).
"""
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]

# Runs `make()` (built outside the hook; gives the operation to run) under the hook for every k.
DRIVER = r'''
import sys

# An interrupt raised where the interpreter cannot pass it on (a generator's close while it is
# collected) is reported here instead; such a k says nothing about the code under test.
dropped = []
sys.unraisablehook = lambda info: dropped.append(info.exc_value)

def attempt(make, k):
    op = make()
    state = {"calls": 0, "armed": True}
    del dropped[:]

    def hook(frame, event, arg):
        if state["armed"] and event in ("call", "c_call"):
            state["calls"] += 1
            if state["calls"] == k:
                state["at"] = getattr(arg, "__qualname__", None) if event == "c_call" else frame.f_code.co_qualname \
                    if hasattr(frame.f_code, "co_qualname") else frame.f_code.co_name
                raise KeyboardInterrupt("probe at call %d" % k)

    sys.setprofile(hook)
    try:
        op()
    except KeyboardInterrupt as e:
        state["armed"] = False
        sys.setprofile(None)
        if e.args != ("probe at call %d" % k,):
            return "an unexpected KeyboardInterrupt %r" % (e.args,)
        return None
    except BaseException as e:
        state["armed"] = False
        sys.setprofile(None)
        return "%s instead of the interrupt at call %d (%s)" % (type(e).__name__, k, state.get("at"))
    state["armed"] = False
    sys.setprofile(None)
    if any(isinstance(e, KeyboardInterrupt) for e in dropped):
        return None
    if state["calls"] >= k:
        return "the interrupt at call %d (%s) was lost: the run ended normally" % (k, state.get("at"))
    return "done"

k = 1
while True:
    outcome = attempt(make, k)
    if outcome == "done":
        break
    if outcome is not None:
        print("FAULT:", outcome)
        sys.exit(1)
    k += 1
if k < 5:
    print("FAULT: only %d calls were made; the scene does not exercise the operation" % (k - 1))
    sys.exit(1)
print("CALLS", k - 1)
'''

SOP_SCENE = r'''
import houscene
from sops.SOPNode import SOPNode

def make():
    scene = houscene.new_scene(hip=TMP + "/scene.hip")
    for geo, label in (("geoA", "a"), ("geoB", "b")):
        scene.add("/obj/%s/cache" % geo, "filecache::2.0", parms={
            "filemethod": houscene.menu(("constructed", "explicit"), value="constructed"),
            "file": "$HIP/unused.$F4.bgeo.sc", "cachedir": "$HIP/cache/", "descriptivelabel": label,
            "sopoutput": "$HIP/cache/%s.$F4.bgeo.sc" % label})
        scene.add("/obj/%s/OUT" % geo, "null", inputs=["cache"])
    entries = [{"enable#": 1, "objpath#": houscene.nodepath("/obj/geoA/OUT"), "xform#": 0},
               {"enable#": 1, "objpath#": houscene.nodepath("/obj/geoB/OUT"), "xform#": 0}]
    scene.add("/obj/geo1/merge1", "object_merge", parms={"numobj": houscene.multiparm(entries)})
    out = scene.add("/obj/geo1/OUT", "null", inputs=["merge1"])
    return SOPNode(out).parse
'''

STAGE_FILES = r'''
import pathlib
from pxr import Sdf, Usd, UsdGeom, UsdRender

def write_layer(path, sublayers=(), references=(), textures=()):
    layer = Sdf.Layer.CreateNew(path)
    layer.subLayerPaths[:] = list(sublayers)
    for i, ref in enumerate(references):
        Sdf.CreatePrimInLayer(layer, "/Ref%d" % i).referenceList.Append(Sdf.Reference(ref))
    spec = Sdf.CreatePrimInLayer(layer, "/Tex")
    for i, tex in enumerate(textures):
        Sdf.AttributeSpec(spec, "tex%d" % i, Sdf.ValueTypeNames.Asset).default = Sdf.AssetPath(tex)
    layer.Save()
    return path

tex = pathlib.Path(TMP, "tex", "wood.png")
tex.parent.mkdir()
tex.write_bytes(b"\x89PNG")
asset = write_layer(TMP + "/asset.usda", textures=[str(tex), TMP + "/tex/missing.png"])
ROOT_LAYER = write_layer(TMP + "/root.usda", sublayers=[write_layer(TMP + "/sub.usda")], references=[asset])
'''

SCAN_SCENE = STAGE_FILES + r'''
import lops.LOPUtility as L

def make():
    return L.husk(Usd.Stage.Open(ROOT_LAYER)).findAssetDependencies
'''

FILL_SCENE = r'''
import types
import houscene
from pxr import Gf, Sdf, Usd, UsdGeom, UsdRender
import lops.LOPUtility as L

def make():
    scene = houscene.new_scene(hip=TMP + "/shot.hip")
    stage = Usd.Stage.CreateInMemory()
    UsdGeom.Camera.Define(stage, "/cams/main")
    settings = UsdRender.Settings.Define(stage, "/Render/rendersettings")
    UsdRender.Product.Define(stage, "/Render/Products/beauty").CreateProductNameAttr("/r/beauty.0001.exr")
    settings.CreateProductsRel().AddTarget("/Render/Products/beauty")
    settings.CreateCameraRel().AddTarget("/cams/main")
    settings.CreateResolutionAttr(Gf.Vec2i(1920, 1080))
    prim = settings.GetPrim()
    prim.CreateAttribute("karma:global:engine", Sdf.ValueTypeNames.Token).Set("XPU")
    prim.CreateAttribute("karma:global:pathtracedsamples", Sdf.ValueTypeNames.Int).Set(64)
    lop = scene.add("/stage/karma1", "karmarendersettings", stage=stage,
                    parms={"primpath": "/Render/rendersettings", "camera": "/lop/cam"})
    submitter = scene.add("/stage/submit", "orvanta::submit_lop", parms=[houscene.folder("Husk Controls", [
        houscene.folder("Render", [("husk_threads", 8), ("husk_snapshot_path", "$HIP/snap")])])])
    h = L.husk(stage)
    h.usd_file = TMP + "/usd/shot.usd"
    return lambda: h.fill_arguments(types.SimpleNamespace(node=lop), submitter)
'''

LOP_TREE_SCENE = STAGE_FILES + r'''
import houscene
from lops.LOPNode import LOPNode

def make():
    scene = houscene.new_scene(hip=TMP + "/shot.hip")
    scene.add("/obj/geo1/file1", "file", parms={"file": houscene.file("/data/rock.bgeo")})
    scene.add("/obj/geo1/filecache1", "filecache::2.0", parms={
        "filemethod": houscene.menu(("constructed", "explicit"), value="explicit"),
        "file": houscene.file("/cache/sim.$F4.bgeo.sc")})
    scene.add("/obj/geo1/OUT", "null", inputs=["filecache1"])
    scene.add("/stage/import1", "sopimport", parms={"soppath": houscene.nodepath("/obj/geo1/OUT")},
              references=["/obj/geo1/file1"])
    lop = scene.add("/stage/lop", "karmarendersettings", inputs=["import1"], stage=Usd.Stage.Open(ROOT_LAYER))
    wrapper = LOPNode(lop)
    wrapper._renderhusk = 0  # the SOP imports are followed too
    return wrapper._parseFileTree
'''

TOP_WATCH_SCENE = r'''
import houscene
from tops.TOPJob import TOPJob
from tops.TOPNode import TOPNode

def make():
    scene = houscene.new_scene(hip=TMP + "/scene.hip")
    items = lambda n: [dict(frame=f, attribs={"frame": f}, outputs=["/r/geo.%04d.bgeo.sc" % f]) for f in (3, 4)]
    node = scene.add("/tasks/topnet1/ropgeometry1", "ropgeometry", parms={"sopoutput": "/r/geo.$F4.bgeo.sc"},
                     generator=items)
    sub = scene.add("/tasks/topnet1/submit", "orvanta::submit_top")
    scene.add("/tasks/topnet1/submit/cook_target", "null")
    return TOPJob(TOPNode(node), sub).setWatchFiles
'''

CASES = [
    pytest.param(SOP_SCENE, id="SOP parse"),
    pytest.param(FILL_SCENE, id="husk fill"),
    pytest.param(SCAN_SCENE, id="stage scan"),
    pytest.param(LOP_TREE_SCENE, id="LOP file tree",
                 marks=pytest.mark.skipif(sys.version_info < (3, 9), reason="the LOP wrapper needs Python 3.9")),
    pytest.param(TOP_WATCH_SCENE, id="TOP watch files",
                 marks=pytest.mark.skipif(sys.version_info < (3, 10), reason="the TOP job needs Python 3.10")),
]


@pytest.mark.parametrize("scene", CASES)
def test_an_interrupt_at_any_outside_call_reaches_the_caller(scene, tmp_path):
    script = "TMP = %r\n" % str(tmp_path) + textwrap.dedent(scene) + DRIVER
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(ROOT / "support"), str(ROOT / "hostsim")] +
                                        ([env["PYTHONPATH"]] if env.get("PYTHONPATH") else []))
    proc = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0 and "CALLS" in proc.stdout, proc.stdout + proc.stderr
