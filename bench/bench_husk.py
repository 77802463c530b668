"""husk: command_args reads on a filled object and fill_arguments calls.

Each operation is timed three ways:
- C++: lops.LOPUtility.husk;
- Python: the same steps written in plain Python (PyHusk below, a reference kept only here);
- floor: the outside calls alone (the USD bindings and the hou/husd/constants/utility stand-ins),
  recorded once during the C++ run (harness.py, extended here to the pxr methods that the husk
  calls) and replayed in the same order, the traversal's items taken where the C++ took them:
  in a plain loop ("loop floor", the loop's own cost counted in the floor), as straight-line
  code ("straight floor") and from C ("C floor"); the last two reach each call the way the C++
  did (through the object's attribute, or the type's function called directly) and leave next to
  nothing but the calls.
own = C++ - floor is the share of the C++ itself; "Py own" is the Python steps against their own
straight floor. command_args makes almost no outside calls
(the Gf.Vec2i conversion is done through the sequence protocol), so its floor is close to zero
and the comparison that counts for it is against the Python steps.
"""
import gc
import itertools
import pathlib
import re
import sys
import time
import types

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "support"), str(ROOT / "hostsim"), str(ROOT / "bench")]

import harness  # noqa: E402
import houscene  # noqa: E402

READS = 10000
FILLS = 1000
MESHES = 40
USD_FILE = "/shots/bench/usd/shot.usd"

# pxr methods that the husk calls, wrapped while the floor is recorded.
PXR_METHODS = {
    "Usd.Prim": ("IsA", "GetProperty", "GetProperties", "GetPrimAtPath", "GetTypeName", "GetPrimTypeInfo",
                 "GetRelationship"),
    "Usd.Object": ("GetName", "GetPath", "IsValid"),
    "Usd.Attribute": ("Get",),
    "Usd.Relationship": ("GetTargets",),
    "Sdf.Path": ("IsPropertyPath", "IsPrimPath", "__str__"),
}


class Recorder(harness._Recorder):
    """The harness recorder, also recording the pxr calls made from the husk."""

    def __enter__(self):
        harness._Recorder.__enter__(self)
        from pxr import Sdf, Usd
        owners = {"Usd": Usd, "Sdf": Sdf}
        for dotted, names in PXR_METHODS.items():
            module, cls_name = dotted.split(".")
            cls = getattr(owners[module], cls_name)
            for name in names:
                fn = cls.__dict__[name]
                # str(path) goes through the type's slot: a direct call, like a special method
                # of the stand-ins.
                self.patch(cls, name, self.wrap(fn) if name.startswith("__") else self.method(fn, name))
        # The traversal's prims are produced while it is iterated: the replay calls the binding
        # itself and takes each prim where the C++ took it.
        self.patch(Usd.Stage, "TraverseAll", self.method(Usd.Stage.__dict__["TraverseAll"], "TraverseAll", iterates=True))
        return self


def record(operation):
    """The outside calls of one run of operation(): the loop and the straight-line replay of
    them, and their number."""
    operation()
    with Recorder() as rec:
        operation()
    calls = sum(1 for entry in rec.log if entry[0] is not harness.NEXT)
    return (harness.replayer(rec.log), harness.straight_replayer(rec.log, lookups=True),
            harness.c_replayer(rec.log), calls)


def timed(fn):
    gc.collect()
    gc.disable()
    try:
        t0 = time.perf_counter()
        fn()
        return time.perf_counter() - t0
    finally:
        gc.enable()


# ---- the scene -----------------------------------------------------------------------------------

def build_scene():
    from pxr import Gf, Sdf, Usd, UsdGeom, UsdRender
    scene = houscene.new_scene(hip="/shots/bench/scene.hip")
    scene.set_frame(12)
    stage = Usd.Stage.CreateInMemory()
    for i in range(MESHES):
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

    lop = scene.add("/stage/karma1", "karmarendersettings", stage=stage,
                    parms={"primpath": "/Render/rendersettings", "camera": "/World/cams/main"})
    controls = houscene.folder("Husk Controls", [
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
    submitter = scene.add("/stage/orvanta_submit1", "orvanta::submit_lop",
                          parms=[("render_husk", True), ("lopoutput", "$HIP/usd/shot.usd"), controls])
    return stage, types.SimpleNamespace(node=lop), submitter


# ---- the same steps in plain Python ---------------------------------------------------------------

_OPTIONS = [
    ("properties", False), ("property-definition", False), ("property-definition-file", None),
    ("procedurals", False), ("filters", False), ("engine", "cpu"), ("pixel-samples", 128),
    ("bucket-size", 128), ("bucket-order", "Middle"), ("image-mode", "mode"), ("progressive-passes", 0),
    ("disable-scene-lights", None), ("ao-samples", 0), ("ao-distance", 1), ("lock-random", 1234),
    ("dicingcamera", None), ("convergence-mode", "pathtraced"), ("autoheadlight", False),
    ("baking-info", False), ("usd-input", "filepath"), ("resolver-context", "arg"),
    ("resolver-context-string", "arg"), ("variant-fallback", "arg"), ("list-settings", False),
    ("list-cameras", False), ("list-renderers", False), ("headlight", "style"),
    ("purpose", "geometry,render"), ("complexity", "high"), ("mask", ""),
    ("disable-scene-materials", False), ("disable-motionblur", False), ("disable-delegate-products", True),
    ("disable-dummy-raster-product", False), ("settings", None), ("prerender-script", None),
    ("preframe-script", None), ("postframe-script", None), ("postrender-script", None),
    ("allowed-procedurals", "basic"), ("capture-procedurals", False), ("procedurals-capture-directory", ""),
    ("usd-trace", "chrome"), ("usd-chrome-file", ""), ("camera", None), ("output", "file_path"),
    ("res", (1280, 720)), ("res-scale", 100), ("pixel-aspect", 1), ("make-output-path", True),
    ("frame", 1), ("frame-count", 1), ("frame-inc", 1), ("fps", 24), ("frame-list", ""),
    ("renderer", "token"), ("threads", 0), ("fast-exit", 0), ("restart-delegate", 0), ("snapshot", -1),
    ("snapshot-path", ""), ("snapshot-suffix", "_part"), ("snapshot-save-mode", "off"), ("slap-comp", ""),
    ("exrmode", -1), ("ocio", 0), ("autocrop", "C"), ("no-mplay", True), ("tile-count", (1, 1)),
    ("tile-index", 1), ("tile-suffix", "_tile%02d"), ("timelimit", -1), ("timelimit-image", None),
    ("timelimit-nosave-partial", None), ("stdout", ""), ("stderr", "filename"),
    ("append-stdout", "filename"), ("append-stderr", "filename"), ("verbose", "A"),
    ("verbose-callback", "script"), ("verbose-callback-interval", 1),
]
_TEMPLATE = dict(_OPTIONS)
_UNSAFE = re.compile(r"[^\w@%+=:,./-]", re.ASCII).search


def _quoted(text):
    return "'" + text.replace("'", "'\\''") + "'"


def _word(text):
    return _quoted(text) if _UNSAFE(text) else text


def make_reference():
    """PyHusk: the husk steps in plain Python, for comparison only."""
    import constants
    import hou
    from husd import attrutils
    from pxr import Gf, Sdf, Usd, UsdRender
    from utility import func_library

    class PyHusk(object):
        def __init__(self, stage):
            self.included_args = ["make-output-path", "no-mplay"]
            defaults = _TEMPLATE.copy()
            defaults["dicingcamera"] = defaults["settings"] = defaults["camera"] = Sdf.Path
            self.argument_dict = defaults
            self._setDefault()
            self.usd_file = None
            self.stage = stage

        def _set(self, name, value):
            if name not in self.included_args:
                self.included_args.append(name)
            setattr(self, name, value)

        def fill_arguments(self, source_node, submitter_node):
            lop = source_node.node
            kind = constants.NODETYPES.general_type(lop)
            if kind == "rendersettings":
                for ancestor in lop.inputAncestors(include_ref_inputs=False):
                    kind = constants.NODETYPES.general_type(ancestor)
                    if kind and kind != "rendersettings":
                        break
                kind = kind or "karma"
            elif kind == "orvanta":
                parm = lop.parm("delegate")
                if parm and not parm.isDisabled():
                    delegate = parm.rawValue()
                    self.renderer = delegate
                    self.included_args.append("renderer")
                    table = next(t for t in constants.HUSK.__dict__.values()
                                 if hasattr(t, "hydra") and delegate in t.hydra.values())
                    kind = table.__name__
            table = getattr(constants.HUSK, kind)
            parameters = table.parameters.copy()
            attributes = table.attributes.copy()
            prim = self.rendersettings
            hydra = table.hydra
            try:
                engine = prim.GetProperty(attributes["engine"][0]).Get().lower()
            except KeyError:
                engine = "cpu" if "cpu" in hydra else "gpu"
            if hydra and engine and not hasattr(self, "renderer"):
                self.renderer = hydra[engine]
                self.included_args.append("renderer")

            names = [p.GetName() for p in prim.GetProperties()]
            present = [(k, prim.GetProperty(pair[0])) for k, pair in attributes.items() if pair[0] in names]
            for k, v in present:
                _, t = attributes[k]
                found = False
                if isinstance(v, Usd.Relationship):
                    for target in v.GetTargets():
                        if target.IsPropertyPath() and t == pathlib.Path:
                            value, found = t(str(v.GetTargets()[0])), True
                        if not target.IsPrimPath():
                            continue
                        target_prim = prim.GetPrimAtPath(target)
                        type_name = target_prim.GetTypeName()
                        if type_name == "RenderProduct" and getattr(table, "renderproducts", None):
                            prop = target_prim.GetProperty(table.renderproducts[k][0])
                            raw = attrutils.GetValue(prop, hou.intFrame())
                            value, found = t(func_library.collapseFrameVariable(raw, hou.intFrame())), True
                        elif type_name == "Camera":
                            value, found = t(str(v.GetTargets()[0])), True
                elif isinstance(v, Usd.Attribute):
                    value, found = v.Get(), True
                    if t == pathlib.Path:
                        value = pathlib.Path(value)
                    elif t == str:
                        value = value.lower()
                if found:
                    self._set(k, value)

            for p, pair in parameters.items():
                if p == "renderSettingsPrim":
                    continue
                name, t = pair
                parm = lop.parm(name)
                value = parm.rawValue()
                if t == pathlib.Path:
                    value = pathlib.Path(hou.text.expandString(value))
                if t == "unexpanded_path":
                    if "`" in value:
                        value = func_library._expandBackticks(value, parm)
                    per_frame = constants.RE.perFrameSpec
                    first = (re.findall(per_frame, value) or value)[0]
                    value = pathlib.Path(list(func_library.expandHoudiniVariables(
                        value, per_frame, replacement=first, parm=parm))[0])
                self._set(p, value)

            folder = submitter_node.parmTemplateGroup().findFolder("Husk Controls")
            folders = [t for t in folder.parmTemplates() if t.type() == hou.parmTemplateType.Folder]
            template_names = [t.name() for f in folders for t in f.parmTemplates()
                              if t.type() != hou.parmTemplateType.Separator]
            parms, parm_names = [], []
            for parm in submitter_node.parms():
                name = parm.name()
                if name in template_names and not parm.isDisabled() and "toggle" not in name:
                    parms.append(parm)
                    parm_names.append(name)
            exclusion = constants.HUSK.submitter.exclusion
            for parm, name in zip(parms, parm_names):
                if name in exclusion and any(a == b for a, b in itertools.product(exclusion[name], parm_names)):
                    continue
                try:
                    key, t = constants.HUSK.submitter.parameters[name]
                except Exception:
                    continue
                if t == bool:
                    value = parm.evalAsInt() == 1
                elif t == str:
                    value = parm.rawValue()
                elif t == pathlib.Path:
                    value = pathlib.PurePath(parm.evalAsString())
                elif t == int:
                    value = parm.evalAsInt()
                else:
                    continue
                self._set(key, value)

        def clear(self):
            for name in list(vars(self)):
                if name != "argument_dict":
                    delattr(self, name)
            return self

        def _setDefault(self):
            for name, value in self.argument_dict.items():
                setattr(self, name, value)

        @property
        def husk_arguments(self):
            result = PyHusk(self.stage)
            result.clear()
            for name in self.included_args:
                value = getattr(self, name)
                if isinstance(value, pathlib.PurePath):
                    value = value.as_posix()
                elif isinstance(value, Gf.Vec2i):
                    value = tuple(value)
                setattr(result, name, value)
            return result

        @property
        def command_args(self):
            out = []
            for name, value in vars(self.husk_arguments).items():
                if name in ("argument_dict", "usd_file") or not value:
                    continue
                if isinstance(value, bool):
                    text = ""
                elif isinstance(value, (tuple, list)):
                    text = " ".join(_word(str(item)) for item in value)
                elif isinstance(value, str):
                    if "/" in value:
                        text = _quoted(value)
                    else:
                        text = _word(value.replace(" ", "") if " " in value else value)
                else:
                    text = _word(str(value))
                out.append("--%s %s" % (name, text))
            out.append(_quoted(str(self.usd_file)))
            return out

        @property
        def rendersettings(self):
            return next(p for p in self.stage.TraverseAll() if p.IsA(UsdRender.Settings))

    return PyHusk


# ---- measurements ----------------------------------------------------------------------------------

ROUNDS = 5
CHUNKS = 10


def operations(cls, stage, source, submitter):
    """One chunk of each operation on objects of cls (a tenth of the reads or calls), and the
    filled object."""
    filled = cls(stage)
    filled.usd_file = USD_FILE
    filled.fill_arguments(source, submitter)
    target = cls(stage)
    target.usd_file = USD_FILE

    def reads():
        for _ in range(READS // CHUNKS):
            filled.command_args

    def fills():
        for _ in range(FILLS // CHUNKS):
            target.fill_arguments(source, submitter)

    return filled, {"command_args": reads, "fill_arguments": fills}


def main():
    from lops.LOPUtility import husk
    stage, source, submitter = build_scene()
    cpp_obj, cpp = operations(husk, stage, source, submitter)
    py_obj, py = operations(make_reference(), stage, source, submitter)
    assert cpp_obj.command_args == py_obj.command_args, (cpp_obj.command_args, py_obj.command_args)

    rows = []
    for name, count in (("command_args", READS), ("fill_arguments", FILLS)):
        # C++, Python and the floors are timed in turn, chunk after chunk, and the best chunk
        # of each is kept, so that a busy spell of the machine favours none of them. Each
        # round runs the full count (CHUNKS chunks) of every one of them.
        loop, straight, from_c, calls = record(cpp[name])
        _, py_straight, _, py_calls = record(py[name])
        runs = {"cpp": cpp[name], "py": py[name], "loop": loop, "straight": straight, "py straight": py_straight}
        if from_c is not None:
            runs["c"] = from_c
        best = dict.fromkeys(runs, float("inf"))
        for _ in range(ROUNDS * CHUNKS):
            for key, run in runs.items():
                best[key] = min(best[key], timed(run))
        per = 1e6 * CHUNKS / count
        rows.append((name, {k: v * per for k, v in best.items()}, calls * CHUNKS // count,
                     py_calls * CHUNKS // count))

    print("husk: %d command_args reads (%d items) and %d fill_arguments calls per round, best chunk of %d "
          "rounds; us per call" % (READS, len(cpp_obj.command_args), FILLS, ROUNDS))
    print("%-15s %8s %8s %8s %8s %8s %9s %9s %9s %8s %7s %10s" % (
        "operation", "C++", "Python", "loop fl", "straight", "C floor", "own/loop", "own/str", "own/C", "Py own",
        "C++/Py", "calls C/Py"))
    for name, t, calls, py_calls in rows:

        def share(key):
            floor = t.get(key)
            if floor is None:
                return "%9s" % "n/a"
            return "%8.1f%%" % (100 * (t["cpp"] - floor) / floor) if floor > 0.5 else "%9s" % "-"

        print("%-15s %8.2f %8.2f %8.2f %8.2f %8s %s %s %s %8.2f %6.2fx %10s" % (
            name, t["cpp"], t["py"], t["loop"], t["straight"], "%.2f" % t["c"] if "c" in t else "n/a",
            share("loop"), share("straight"), share("c"), t["py"] - t["py straight"], t["cpp"] / t["py"],
            "%d/%d" % (calls, py_calls)))
    return rows


if __name__ == "__main__":
    main()
