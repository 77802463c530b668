"""lops.LOPUtility.husk: the husk option set, its argument list and command line, the stage
queries, and fill_arguments (render-settings prim, LOP node parameters, the submitter's
"Husk Controls").

Stages are real USD stages (usd-core) built in memory; the LOP and submitter nodes come from the
hou stand-in (houscene).
"""
import copy
import gc
import importlib
import os
import pathlib
import shlex
import shutil
import subprocess
import sys
import tempfile
import tracemalloc
import types

import pytest

import constants
import hou
import houscene
from pxr import Gf, Sdf, Usd, UsdGeom, UsdRender

import lops.LOPUtility as L

OPTIONS = [
    ("properties", False), ("property-definition", False), ("property-definition-file", None),
    ("procedurals", False), ("filters", False), ("engine", "cpu"), ("pixel-samples", 128),
    ("bucket-size", 128), ("bucket-order", "Middle"), ("image-mode", "mode"), ("progressive-passes", 0),
    ("disable-scene-lights", None), ("ao-samples", 0), ("ao-distance", 1), ("lock-random", 1234),
    ("dicingcamera", Sdf.Path), ("convergence-mode", "pathtraced"), ("autoheadlight", False),
    ("baking-info", False), ("usd-input", "filepath"), ("resolver-context", "arg"),
    ("resolver-context-string", "arg"), ("variant-fallback", "arg"), ("list-settings", False),
    ("list-cameras", False), ("list-renderers", False), ("headlight", "style"),
    ("purpose", "geometry,render"), ("complexity", "high"), ("mask", ""),
    ("disable-scene-materials", False), ("disable-motionblur", False), ("disable-delegate-products", True),
    ("disable-dummy-raster-product", False), ("settings", Sdf.Path), ("prerender-script", None),
    ("preframe-script", None), ("postframe-script", None), ("postrender-script", None),
    ("allowed-procedurals", "basic"), ("capture-procedurals", False), ("procedurals-capture-directory", ""),
    ("usd-trace", "chrome"), ("usd-chrome-file", ""), ("camera", Sdf.Path), ("output", "file_path"),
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
NEW_ORDER = ["included_args", "argument_dict"] + [name for name, _ in OPTIONS] + ["usd_file", "stage"]
USD_FILE = "/shots/a/usd/shot.usd"


def typed(pairs):
    """(name, type, value) triples: 1, 1.0 and True compare equal, their types do not."""
    return [(name, type(value), value) for name, value in pairs]


@pytest.fixture
def stage():
    return Usd.Stage.CreateInMemory()


def new_husk(stage, usd_file=USD_FILE, **options):
    h = L.husk(stage)
    h.usd_file = usd_file
    for name, value in options.items():
        name = name.replace("_", "-")
        h.included_args.append(name)
        setattr(h, name, value)
    return h


# ---- construction, defaults, clear, copy, text form -----------------------------------------------

def test_new_husk_holds_the_option_table_in_order(stage):
    h = L.husk(stage)
    assert list(vars(h)) == NEW_ORDER
    assert h.included_args == ["make-output-path", "no-mplay"]
    assert typed(h.argument_dict.items()) == typed(OPTIONS)
    assert typed((name, getattr(h, name)) for name, _ in OPTIONS) == typed(OPTIONS)
    assert h.usd_file is None and h.stage is stage

    other = L.husk(stage=stage)
    assert other.argument_dict is not h.argument_dict and other.included_args is not h.included_args
    assert other.argument_dict["res"] is h.argument_dict["res"]


def test_class_layout_and_loaded_names():
    assert L.husk.__bases__ == (object,)
    assert L.husk.__module__ == "lops.LOPUtility" and L.husk.__qualname__ == "husk"
    members = [k for k in vars(L.husk) if k not in ("__module__", "__qualname__", "__dict__", "__weakref__", "__doc__")]
    assert members == ["__init__", "fill_arguments", "clear", "findAssetDependencies", "_setDefault", "_iterPrimType",
                       "_diskLayers", "_referenceLayers", "husk_arguments",
                       "command_args", "command_line", "cameras", "rendersettings", "renderProducts",
                       "renderOutputs", "rasterProducts", "__copy__", "__str__"]
    import utility.func_library as fl
    assert L.updateTree is fl.update and L.stringValueToParm is fl.stringValueToParm
    assert L.Usd is Usd and L.GetValue.__module__ == "husd.attrutils"


@pytest.mark.parametrize("owner, name", [(hou, "Node"), (Usd, "Stage")], ids=["hou.Node", "Usd.Stage"])
def test_a_missing_annotation_fails_the_load(owner, name):
    module = sys.modules["lops.LOPUtility"]
    saved = getattr(owner, name)
    try:
        delattr(owner, name)
        del sys.modules["lops.LOPUtility"]
        with pytest.raises(AttributeError, match=name):
            importlib.import_module("lops.LOPUtility")
        assert "lops.LOPUtility" not in sys.modules
    finally:
        setattr(owner, name, saved)
        sys.modules["lops.LOPUtility"] = module
        importlib.reload(module)
    assert L.husk(Usd.Stage.CreateInMemory()).command_args[0] == "--make-output-path "


def test_set_default_and_clear(stage):
    h = new_husk(stage, mask="m")
    h._setDefault()
    assert list(vars(h)) == NEW_ORDER and h.mask == "" and h.included_args[-1] == "mask"

    assert h.clear() is h
    assert list(vars(h)) == ["argument_dict"]
    for read in (lambda: h.husk_arguments, lambda: h.command_line, lambda: h.cameras, lambda: copy.copy(h)):
        with pytest.raises(AttributeError):
            read()
    assert str(h) == "{}"

    h._setDefault()
    assert list(vars(h)) == ["argument_dict"] + [name for name, _ in OPTIONS]


def test_copy_is_shallow_and_keeps_the_order(stage):
    h = new_husk(stage, mask="m")
    del h.frame
    h.extra = 3
    c = copy.copy(h)
    assert type(c) is L.husk and c is not h
    assert list(vars(c)) == NEW_ORDER + ["extra"]
    assert c.frame == 1
    assert all(getattr(c, name) is value for name, value in vars(h).items())

    c.included_args.append("threads")
    c.mask = "other"
    assert h.included_args[-1] == "threads" and h.mask == "m"


def test_text_form_leaves_out_the_option_table(stage):
    h = new_husk(stage, res=Gf.Vec2i(2, 3))
    before = list(vars(h).items())
    assert str(h) == str({k: v for k, v in vars(h).items() if k != "argument_dict"})
    assert "'argument_dict'" not in str(h) and "'stage': Usd.Stage" in str(h)
    assert list(vars(h).items()) == before
    del h.argument_dict
    with pytest.raises(KeyError):
        str(h)


# ---- argument list and command line ----------------------------------------------------------------

def test_new_husk_command_line(stage):
    h = new_husk(stage)
    assert h.command_args == ["--make-output-path ", "--no-mplay ", "'/shots/a/usd/shot.usd'"]
    assert h.command_line == "husk --make-output-path  --no-mplay  '/shots/a/usd/shot.usd'"
    h.usd_file = None
    assert h.command_args[-1] == "'None'"


@pytest.mark.parametrize("value, form", [
    (True, ""),
    (-1, "-1"),
    (2.5, "2.5"),
    ("beauty", "beauty"),
    ("a b  c", "abc"),
    ("geometry,render", "geometry,render"),
    ("_tile%02d", "_tile%02d"),
    ("/comp/a b.cmp", "'/comp/a b.cmp'"),
    ("/comp/it's.cmp", "'/comp/it'\\''s.cmp'"),
    (pathlib.Path("/comp/a.cmp"), "'/comp/a.cmp'"),
    (pathlib.PurePosixPath("a.cmp"), "a.cmp"),
    (pathlib.PurePosixPath("comp/a.cmp"), "'comp/a.cmp'"),
    (pathlib.PureWindowsPath("C:\\comp\\a.cmp"), "'C:/comp/a.cmp'"),
    (Gf.Vec2i(1920, 1080), "1920 1080"),
    ((1280, 720), "1280 720"),
    (["a", 2, 0.5], "a 2 0.5"),
], ids=repr)
def test_value_forms(stage, value, form):
    h = new_husk(stage, slap_comp=value)
    assert h.command_args == ["--make-output-path ", "--no-mplay ", "--slap-comp " + form, "'%s'" % USD_FILE]


@pytest.mark.parametrize("value", [False, None, 0, 0.0, "", (), []], ids=repr)
def test_false_values_give_no_item(stage, value):
    assert new_husk(stage, slap_comp=value).command_args == new_husk(stage).command_args


def test_items_follow_the_first_listing(stage):
    h = new_husk(stage)
    h.included_args[:] = ["threads", "res", "threads", "make-output-path"]
    h.threads = 8
    assert h.command_args == ["--threads 8", "--res 1280 720", "--make-output-path ", "'%s'" % USD_FILE]
    assert h.command_line == "husk --threads 8 --res 1280 720 --make-output-path  '%s'" % USD_FILE


def test_husk_arguments_holds_the_converted_options_in_use(stage):
    h = new_husk(stage, res=Gf.Vec2i(4, 3), snapshot_path=pathlib.PureWindowsPath("D:\\s\\p"), threads=2)
    h.included_args.append("threads")
    before = list(vars(h).items())
    listed = list(h.included_args)

    args = h.husk_arguments
    assert type(args) is L.husk
    assert list(vars(args)) == ["argument_dict", "make-output-path", "no-mplay", "res", "snapshot-path", "threads"]
    assert args.res == (4, 3) and type(args.res) is tuple
    assert getattr(args, "snapshot-path") == "D:/s/p"
    assert args.argument_dict == h.argument_dict
    assert list(vars(h).items()) == before and h.included_args == listed


@pytest.mark.parametrize("read", ["husk_arguments", "command_args", "command_line"])
def test_a_listed_name_without_attribute_fails(stage, read):
    h = new_husk(stage)
    h.included_args.append("no-such-option")
    with pytest.raises(AttributeError, match="no-such-option"):
        getattr(h, read)


HOSTILE = [
    "a;touch HACKED", "$(touch HACKED)", "`touch HACKED`", "it's", 'say "hi"', "line1\nline2", "*.exr",
    "a&&touch HACKED", "x|y", ">HACKED", "$HOME", "~", "#c", "a\tb", "(x)", "{a,b}", "!!", "back\\slash",
    "été", "--", "-x",
]


class Shown(object):
    """A value whose text form is given."""

    def __init__(self, text):
        self.text = text

    def __str__(self):
        return self.text


def argv_of(text):
    """What a POSIX shell passes to the program for a command line."""
    shell = shutil.which("sh")
    if shell is None:
        pytest.skip("no POSIX shell")
    command = 'printf "%s\\0" ' + text[len("husk "):]
    out = subprocess.run([shell, "-c", command], check=True, stdout=subprocess.PIPE).stdout
    return ["husk"] + out.decode("utf-8").split("\0")[:-1]


@pytest.mark.parametrize("hostile", HOSTILE, ids=repr)
@pytest.mark.parametrize("shape", ["text", "path text", "tuple item", "object", "usd file"])
def test_hostile_values_stay_single_arguments(stage, tmp_path, monkeypatch, hostile, shape):
    usd_file = USD_FILE
    if shape == "text":
        value, words = hostile, [hostile.replace(" ", "")]
    elif shape == "path text":
        value = "/r/" + hostile
        words = [value]
    elif shape == "tuple item":
        value, words = (1, hostile), ["1", hostile]
    elif shape == "object":
        value, words = Shown(hostile), [hostile]
    else:
        value, words, usd_file = "x", ["x"], "/u/" + hostile
    h = new_husk(stage, usd_file=usd_file, slap_comp=value)
    expected = ["husk", "--make-output-path", "--no-mplay", "--slap-comp"] + words + [usd_file]

    assert shlex.split(h.command_line) == expected
    assert [shlex.split(item) for item in h.command_args] == [[w] for w in expected[1:3]] + \
        [expected[3:-1], [usd_file]]
    monkeypatch.chdir(tmp_path)
    assert argv_of(h.command_line) == expected
    assert list(tmp_path.iterdir()) == []


class Measured(str):
    """A text whose len() is not the number of its characters."""

    def __new__(cls, text, length):
        self = super().__new__(cls, text)
        self.length = length
        return self

    def __len__(self):
        return self.length


class Replacing(str):
    """A text whose replace() gives a text that would close the quotes around it."""

    def replace(self, *args):
        return "'; touch HACKED; '"


@pytest.mark.parametrize("name, value, words", [
    ("tile-count", ("", "4"), ["--tile-count", "", "4"]),
    ("tile-count", [Shown(""), 4], ["--tile-count", "", "4"]),
    ("slap-comp", Shown(""), ["--slap-comp", ""]),
    ("slap-comp", "   ", ["--slap-comp", ""]),
    ("a b;touch HACKED", 1, ["--a b;touch HACKED", "1"]),
    ("it's", True, ["--it's"]),
    ("", 1, ["--", "1"]),
    ("caf\udcff", ("\udcff", "/a/\udcff b"), ["--caf\udcff", "\udcff", "/a/\udcff b"]),
    # A text subclass is read by its own characters, never by its methods: one that says it is
    # shorter must not leave the rest unquoted, one that says it is longer must not read past
    # its end, and its own replace() must not undo the quoting.
    ("slap-comp", Measured("x;touch${IFS}HACKED;:", 1), ["--slap-comp", "x;touch${IFS}HACKED;:"]),
    ("slap-comp", Replacing("it's"), ["--slap-comp", "it's"]),
    ("tile-count", (Replacing("a b'"), "4"), ["--tile-count", "a b'", "4"]),
    ("tile-count", (Measured("a;touch${IFS}HACKED;:", 1), "4"), ["--tile-count", "a;touch${IFS}HACKED;:", "4"]),
    ("slap-comp", Measured("ab", 50), ["--slap-comp", "ab"]),
], ids=repr)
def test_empty_words_odd_names_and_text_subclasses_parse_back(stage, tmp_path, name, value, words):
    h = new_husk(stage)
    h.included_args[:] = [name]
    setattr(h, name, value)
    expected = ["husk"] + words + [USD_FILE]
    assert shlex.split(h.command_line) == expected
    assert shell_words(h.command_line, tmp_path) == expected
    assert list(tmp_path.iterdir()) == []


def test_a_usd_file_of_a_text_subclass_is_quoted_by_its_own_characters(stage, tmp_path):
    h = new_husk(stage, usd_file=Replacing("/r/it's.usd"))
    h.included_args[:] = []
    assert shlex.split(h.command_line) == ["husk", "/r/it's.usd"]
    assert shell_words(h.command_line, tmp_path) == ["husk", "/r/it's.usd"]
    assert list(tmp_path.iterdir()) == []


def intended_words(name, value):
    """The words that an option stands for on the command line, by the rules of the argument list."""
    if isinstance(value, pathlib.PurePath):
        value = value.as_posix()
    if not value:
        return []
    words = ["--" + name]
    if isinstance(value, bool):
        return words
    if isinstance(value, (tuple, list)):
        return words + [str(item) for item in value]
    if isinstance(value, str) and "/" not in value:
        value = value.replace(" ", "")
    return words + [str(value)]


def _command_line_strategies():
    from hypothesis import strategies as st
    text = st.text(st.characters(exclude_categories=(), exclude_characters="\0"), max_size=12)
    shelly = st.text(st.sampled_from(" /'\"$`;&|<>*?~#!()[]{}=-\t\n.a\udcff"), max_size=8)
    texts = st.one_of(text, shelly)
    numbers = st.one_of(st.integers(), st.floats(), st.booleans())
    items = st.one_of(texts, numbers)
    values = st.one_of(texts, numbers, st.tuples(items, items), st.lists(items, max_size=4),
                       st.builds(pathlib.PurePosixPath, texts), st.builds(pathlib.PureWindowsPath, texts))
    reserved = {"included_args", "argument_dict", "usd_file", "stage"}
    names = texts.filter(lambda n: n not in reserved and not hasattr(L.husk, n))
    options = st.lists(st.tuples(names, values), max_size=5, unique_by=lambda option: option[0])
    return options, texts


def test_every_word_of_the_command_line_parses_back(stage):
    import hypothesis  # a test dependency: a missing install fails here, it does not skip
    options, texts = _command_line_strategies()

    @hypothesis.settings(max_examples=200, deadline=None)
    @hypothesis.given(options=options, usd_file=texts)
    def check(options, usd_file):
        h = new_husk(stage, usd_file=usd_file)
        h.included_args[:] = [name for name, _ in options]
        expected = ["husk"]
        for name, value in options:
            setattr(h, name, value)
            expected += intended_words(name, value)
        expected.append(usd_file)
        line = h.command_line
        assert shlex.split(line) == expected
        with tempfile.TemporaryDirectory() as folder:
            assert shell_words(line, folder) == expected
            assert os.listdir(folder) == []

    check()


def shell_words(line, folder):
    """The words that a POSIX shell run in `folder` passes to the program for a command line (texts
    taken as UTF-8 with lone surrogates passed through, both ways)."""
    shell = shutil.which("sh")
    if shell is None:
        pytest.skip("no POSIX shell")
    command = ('printf "%s\\0" ' + line[len("husk "):]).encode("utf-8", "surrogatepass")
    out = subprocess.run([shell.encode(), b"-c", command], check=True, stdout=subprocess.PIPE, cwd=folder).stdout
    return ["husk"] + out.decode("utf-8", "surrogatepass").split("\0")[:-1]


class ViewedHusk(L.husk):
    """A husk whose __dict__ is a read-only view of its attributes, not a dictionary."""

    @property
    def __dict__(self):
        return types.MappingProxyType(ViewedHusk.__mro__[1].__dict__["__dict__"].__get__(self))


def test_an_attribute_dictionary_that_is_no_dict_is_read_as_a_mapping(stage, monkeypatch):
    plain = new_husk(stage)
    h = new_husk(stage)
    h.__class__ = ViewedHusk
    assert str(h) == str(plain)
    assert list(vars(copy.copy(h)).items()) == list(vars(plain).items())
    monkeypatch.setattr(L, "husk", ViewedHusk)
    assert h.command_args == plain.command_args
    assert h.clear() is h and list(vars(h)) == ["argument_dict"]


def test_a_value_that_grows_the_argument_dictionary_fails_as_python_does(stage, monkeypatch):
    made = []

    class Recorded(L.husk):
        def __init__(self, stage):
            super().__init__(stage)
            made.append(self)

    class Growing(object):
        def __str__(self):
            setattr(made[-1], "grown-%d" % len(vars(made[-1])), 1)
            return "g"

    h = new_husk(stage, slap_comp=Growing())
    monkeypatch.setattr(L, "husk", Recorded)
    with pytest.raises(RuntimeError, match="dictionary changed size during iteration"):
        h.command_args


# ---- stage queries -------------------------------------------------------------------------------------

@pytest.fixture
def render_stage():
    """Cameras of several kinds and a settings prim whose products include a non-product target."""
    s = Usd.Stage.CreateInMemory()
    UsdGeom.Camera.Define(s, "/World/cam_a")
    s.DefinePrim("/World/rig", "CameraRig")
    s.DefinePrim("/World/camera", "Xform")
    s.OverridePrim("/World/over_cam").SetTypeName("Camera")
    s.OverridePrim("/Render/over").SetTypeName("RenderSettings")
    settings = UsdRender.Settings.Define(s, "/Render/first")
    UsdRender.Settings.Define(s, "/Render/second").CreateProductsRel().AddTarget("/Render/Products/deep")
    beauty = UsdRender.Product.Define(s, "/Render/Products/beauty")
    beauty.CreateProductNameAttr("/r/beauty.exr")
    deep = UsdRender.Product.Define(s, "/Render/Products/deep")
    deep.CreateProductNameAttr("/r/deep.exr")
    deep.CreateProductTypeAttr("deepRaster")
    aov = UsdRender.Product.Define(s, "/Render/Products/aov")
    aov.CreateProductNameAttr("/r/aov.exr")
    aov.CreateProductTypeAttr("raster")
    rel = settings.CreateProductsRel()
    for target in ("/Render/Products/beauty", "/World/cam_a", "/Render/Products/deep", "/Render/Products/aov"):
        rel.AddTarget(target)
    return s


def test_stage_queries(render_stage):
    h = L.husk(render_stage)
    assert h.cameras == [pathlib.Path("/World/cam_a"), pathlib.Path("/World/over_cam")]
    assert h.rendersettings == render_stage.GetPrimAtPath("/Render/over")
    render_stage.RemovePrim("/Render/over")
    assert h.rendersettings == render_stage.GetPrimAtPath("/Render/first")
    products = h.renderProducts
    assert [type(p) for p in products] == [UsdRender.Product] * 3
    assert [str(p.GetPath()) for p in products] == ["/Render/Products/beauty", "/Render/Products/deep",
                                                     "/Render/Products/aov"]
    assert h.renderOutputs == ["/r/beauty.exr", "/r/deep.exr", "/r/aov.exr"]
    assert [str(p.GetPath()) for p in h.rasterProducts] == ["/Render/Products/beauty", "/Render/Products/aov"]
    assert [str(p.GetPath()) for p in h._iterPrimType("CameraRig")] == ["/World/rig"]


def test_stage_without_cameras_or_products(stage):
    UsdRender.Settings.Define(stage, "/Render/s")
    h = L.husk(stage)
    assert h.cameras == [] and h.renderProducts == [] and h.renderOutputs == [] and h.rasterProducts == []


def test_a_product_target_that_names_no_prim_fails(render_stage):
    render_stage.RemovePrim("/Render/over")
    render_stage.GetPrimAtPath("/Render/first").GetRelationship("products").AddTarget("/Render/Products/gone")
    with pytest.raises(RuntimeError, match="invalid"):
        L.husk(render_stage).renderProducts


@pytest.mark.parametrize("read", ["rendersettings", "renderProducts", "renderOutputs", "rasterProducts"])
def test_stage_without_settings_prim(stage, read):
    UsdGeom.Camera.Define(stage, "/cam")
    with pytest.raises(StopIteration):
        getattr(L.husk(stage), read)


class RecordingStage(object):
    """Stands for a stage: records when the traversal starts and which prims are tested."""

    def __init__(self, type_names):
        self.type_names = type_names
        self.log = []

    def TraverseAll(self):
        self.log.append("traverse")
        return iter([self._prim(i, n) for i, n in enumerate(self.type_names)])

    def _prim(self, index, type_name):
        log = self.log

        class Info(object):
            def GetTypeName(self):
                log.append(index)
                return type_name

        def IsA(schema):
            log.append(index)
            return type_name == "RenderSettings" and schema is UsdRender.Settings

        return types.SimpleNamespace(index=index, GetPrimTypeInfo=Info, IsA=IsA)


def test_iter_prim_type_is_lazy():
    fake = RecordingStage(["Xform", "Camera", "Mesh", "Camera"])
    found = L.husk(fake)._iterPrimType("Camera")
    assert fake.log == ["traverse"]
    assert next(found).index == 1 and fake.log == ["traverse", 0, 1]
    assert [p.index for p in found] == [3]


def test_rendersettings_stops_at_the_first_settings_prim():
    fake = RecordingStage(["Xform", "RenderSettings", "Mesh", "RenderSettings"])
    assert L.husk(fake).rendersettings.index == 1
    assert fake.log == ["traverse", 0, 1]


@pytest.mark.parametrize("name", ["husk_arguments", "command_args", "command_line", "cameras", "rendersettings",
                                  "renderProducts", "renderOutputs", "rasterProducts"])
def test_derived_values_are_read_only(stage, name):
    h = L.husk(stage)
    with pytest.raises(AttributeError):
        setattr(h, name, 1)
    with pytest.raises(AttributeError):
        delattr(h, name)


# ---- fill_arguments --------------------------------------------------------------------------------------

FRAME = 12


@pytest.fixture
def scene():
    s = houscene.new_scene(hip="/shots/a/scene.hip")
    s.set_frame(FRAME)
    return s


def settings_stage(engine="XPU"):
    """A render-settings prim with a camera, two products and properties of every kind."""
    s = Usd.Stage.CreateInMemory()
    UsdGeom.Camera.Define(s, "/cams/main")
    thing = UsdGeom.Xform.Define(s, "/World/thing").GetPrim()
    thing.CreateAttribute("size", Sdf.ValueTypeNames.Float).Set(1.0)
    settings = UsdRender.Settings.Define(s, "/Render/rendersettings")
    prim = settings.GetPrim()
    for name, path in (("beauty", "/r/beauty.%04d.exr" % FRAME), ("deep", "/r/deep.%04d.exr" % FRAME)):
        UsdRender.Product.Define(s, "/Render/Products/" + name).CreateProductNameAttr(path)
        settings.CreateProductsRel().AddTarget("/Render/Products/" + name)
    settings.CreateCameraRel().AddTarget("/cams/main")
    settings.CreateResolutionAttr(Gf.Vec2i(1920, 1080))
    prim.CreateAttribute("test:engine", Sdf.ValueTypeNames.Token).Set(engine)
    prim.CreateAttribute("test:purpose", Sdf.ValueTypeNames.String).Set("Geometry,Render")
    prim.CreateAttribute("test:comp", Sdf.ValueTypeNames.String).Set("/comp/a.cmp")
    prim.CreateAttribute("test:novalue", Sdf.ValueTypeNames.String)
    prim.CreateRelationship("test:dicing").SetTargets(["/World/thing", "/World/thing.size"])
    prim.CreateRelationship("test:empty")
    prim.CreateRelationship("test:plain").SetTargets(["/World/thing"])
    return s


def engine_table(name, parameters=None, attributes=None, hydra=None, **extra):
    body = {"parameters": parameters if parameters is not None else {"renderSettingsPrim": ("primpath", str)},
            "attributes": attributes if attributes is not None else {},
            "hydra": hydra if hydra is not None else {"cpu": name + "_delegate"}}
    body.update(extra)
    return type(name, (object,), body)


def husk_controls(*folders, direct=()):
    return houscene.folder("Husk Controls", list(direct) + list(folders))


KINDS = {"k_karma": "karma", "k_arnold": "arnold", "k_rendersettings": "rendersettings", "k_orvanta": "orvanta",
         "k_mantra": "mantra"}


class Rig(object):
    """A LOP node on a settings stage, a submitter node and the engine tables they are read with.

    The general node kind comes from the node type name (KINDS); tests change the fields before
    the first fill.
    """

    def __init__(self, scene, monkeypatch):
        self.scene = scene
        self.monkeypatch = monkeypatch
        self.stage = settings_stage()
        self.tables = [engine_table(kind) for kind in ("karma", "arnold", "rendersettings", "orvanta")]
        self.submitter_table = {"parameters": {}, "exclusion": {}}
        self.lop_type = "k_karma"
        self.lop_parms = {"primpath": "/Render/rendersettings"}
        self.inputs = []          # a chain of inputs, nearest first
        self.side_inputs = []     # further direct inputs, each without inputs of its own
        self.ref_inputs = ()
        self.submitter_parms = [husk_controls()]
        self.lop = None

    def table(self, kind):
        return next(t for t in self.tables if t.__name__ == kind)

    def build(self):
        if self.lop is not None:
            return
        husk_ns = {t.__name__: t for t in self.tables}
        husk_ns["submitter"] = type("submitter", (object,), self.submitter_table)
        self.monkeypatch.setattr(constants, "HUSK", type("HUSK", (object,), husk_ns))
        self.monkeypatch.setattr(constants.NODETYPES, "general_type",
                                 staticmethod(lambda node: KINDS.get(node.type().name())))
        previous = None
        for i, entry in enumerate(reversed(self.inputs)):
            type_name, parms = entry if isinstance(entry, tuple) else (entry, {})
            previous = self.scene.add("/stage/in%d" % i, type_name, parms=parms,
                                      inputs=[previous] if previous else ()).name()
        direct = [previous] if previous else []
        direct += [self.scene.add("/stage/side%d" % i, t).name() for i, t in enumerate(self.side_inputs)]
        self.lop = self.scene.add("/stage/lop", self.lop_type, parms=self.lop_parms, stage=self.stage,
                                  inputs=direct, ref_inputs=self.ref_inputs)
        self.submitter = self.scene.add("/stage/submit", "orvanta::submit_lop", parms=self.submitter_parms)

    def fill(self, h=None):
        self.build()
        h = h if h is not None else L.husk(self.stage)
        assert h.fill_arguments(types.SimpleNamespace(node=self.lop), self.submitter) is None
        return h


@pytest.fixture
def rig(scene, monkeypatch):
    return Rig(scene, monkeypatch)


def test_fill_with_the_real_tables_end_to_end(scene):
    stage = settings_stage()
    prim = stage.GetPrimAtPath("/Render/rendersettings")
    prim.CreateAttribute("karma:global:engine", Sdf.ValueTypeNames.Token).Set("XPU")
    prim.CreateAttribute("karma:global:pathtracedsamples", Sdf.ValueTypeNames.Int).Set(64)
    prim.GetRelationship("products").SetTargets(["/Render/Products/beauty"])
    lop = scene.add("/stage/karma1", "karmarendersettings", stage=stage,
                    parms={"primpath": "/Render/rendersettings", "camera": "/lop/cam"})
    submitter = scene.add("/stage/submit", "orvanta::submit_lop", parms=[husk_controls(houscene.folder("Render", [
        ("husk_engine", "cpu"),
        ("husk_renderer", "BRAY_HdKarmaXPU"),
        ("husk_camera", "/sub/cam"),
        ("husk_threads", 8),
        ("husk_disable_motionblur", True),
        ("husk_snapshot_path", "$HIP/snap"),
    ]))])
    h = L.husk(stage)
    h.usd_file = USD_FILE
    h.fill_arguments(types.SimpleNamespace(node=lop), submitter)

    assert h.included_args == ["make-output-path", "no-mplay", "engine", "camera", "output", "res",
                               "pixel-samples", "threads", "disable-motionblur", "snapshot-path"]
    assert h.renderer == "token"
    snapshot_path, expected = getattr(h, "snapshot-path"), pathlib.PurePath("/shots/a/snap")
    assert (type(snapshot_path), str(snapshot_path), snapshot_path.parts) == (type(expected), str(expected),
                                                                               expected.parts)
    assert h.command_line == (
        "husk --make-output-path  --no-mplay  --engine cpu --camera '/sub/cam' --output '/r/beauty.$F4.exr' "
        "--res 1920 1080 --pixel-samples 64 --threads 8 --disable-motionblur  --snapshot-path '/shots/a/snap' "
        "'/shots/a/usd/shot.usd'")


@pytest.mark.parametrize("chain, table", [
    (["k_karma", "k_arnold"], "karma"),
    (["k_arnold", "k_karma"], "arnold"),
    (["k_rendersettings", "k_arnold"], "arnold"),
    (["null", "null"], "karma"),
    (["null", "k_rendersettings"], "rendersettings"),
    ([], "rendersettings"),
    (["null", ("k_orvanta", {"delegate": "arnold_delegate"})], "orvanta"),
], ids=["karma-arnold", "arnold-karma", "rendersettings-arnold", "none-none", "none-rendersettings",
        "no inputs", "none-submitter"])
def test_render_settings_lop_takes_the_kind_of_its_ancestors(rig, chain, table):
    rig.lop_type = "k_rendersettings"
    rig.inputs = chain
    for t in rig.tables:
        t.parameters["picked-" + t.__name__] = ("primpath", "raw")
    h = rig.fill()
    assert [a for a in h.included_args if a.startswith("picked-")] == ["picked-" + table]
    assert "renderer" not in h.included_args and h.renderer == "token"


def test_reference_inputs_are_not_followed(rig):
    rig.lop_type = "k_rendersettings"
    rig.side_inputs, rig.ref_inputs = ["k_arnold", "k_karma"], (0,)
    for t in rig.tables:
        t.parameters["picked-" + t.__name__] = ("primpath", "raw")
    assert [a for a in rig.fill().included_args if a.startswith("picked-")] == ["picked-karma"]


@pytest.mark.parametrize("delegate, table", [
    ({"delegate": "arnold_delegate"}, "arnold"),
    ({"delegate": houscene.disabled("arnold_delegate")}, "orvanta"),
    ({}, "orvanta"),
])
def test_submitter_lop_takes_its_delegate(rig, delegate, table):
    rig.lop_type = "k_orvanta"
    rig.lop_parms.update(delegate)
    for t in rig.tables:
        t.parameters["picked-" + t.__name__] = ("primpath", "raw")
    h = rig.fill()
    assert [a for a in h.included_args if a.startswith("picked-")] == ["picked-" + table]
    if table == "arnold":
        assert h.renderer == "arnold_delegate" and h.included_args[2] == "renderer"
    else:
        assert h.renderer == "token" and "renderer" not in h.included_args


def test_first_table_with_the_delegate_wins_and_a_second_fill_lists_renderer_again(rig):
    rig.lop_type = "k_orvanta"
    rig.lop_parms["delegate"] = "shared"
    rig.lop_parms.update(p1="first", p2="second")
    rig.tables = [engine_table("first", hydra={"gpu": "shared"}, parameters={"picked": ("p1", "raw")}),
                  engine_table("second", hydra={"cpu": "shared"}, parameters={"picked": ("p2", "raw")})]
    h = rig.fill()
    assert h.included_args == ["make-output-path", "no-mplay", "renderer", "picked"]
    assert h.picked == "first"
    rig.fill(h)
    assert h.included_args == ["make-output-path", "no-mplay", "renderer", "picked", "renderer"]
    assert [a for a in h.command_args if a.startswith("--renderer")] == ["--renderer shared"]


def test_unknown_delegate_fails_after_writing_renderer(rig):
    rig.lop_type = "k_orvanta"
    rig.lop_parms["delegate"] = "HdStormRendererPlugin"
    h = L.husk(rig.stage)
    with pytest.raises(StopIteration):
        rig.fill(h)
    assert h.renderer == "HdStormRendererPlugin" and h.included_args[-1] == "renderer"


@pytest.mark.parametrize("attributes, hydra, renderer", [
    ({"engine": ("test:engine", str)}, {"cpu": "cpu_d", "xpu": "xpu_d"}, "xpu_d"),
    ({}, {"gpu": "gpu_d", "cpu": "cpu_d"}, "cpu_d"),
    ({}, {"gpu": "gpu_d"}, "gpu_d"),
], ids=["engine of the prim", "fallback cpu", "fallback gpu"])
def test_renderer_from_hydra_only_without_renderer(rig, attributes, hydra, renderer):
    rig.tables = [engine_table("karma", attributes=attributes, hydra=hydra)]
    assert rig.fill().renderer == "token"

    h = L.husk(rig.stage)
    h.clear()
    h.included_args, h.stage = [], rig.stage
    rig.fill(h)
    assert h.renderer == renderer and h.included_args[0] == "renderer"


def test_options_from_the_settings_prim(rig):
    rig.tables = [engine_table("karma", attributes={
        "engine": ("test:engine", str),
        "output": ("products", str),
        "camera": ("camera", pathlib.Path),
        "dicingcamera": ("test:dicing", pathlib.Path),
        "settings": ("test:empty", pathlib.Path),
        "usd-chrome-file": ("test:plain", str),
        "slap-comp": ("test:comp", pathlib.Path),
        "purpose": ("test:purpose", str),
        "res": ("resolution", tuple),
        "fps": ("test:missing", int),
    }, renderproducts={"output": ("productName",)})]
    h = rig.fill()
    assert h.included_args == ["make-output-path", "no-mplay", "engine", "output", "camera", "dicingcamera",
                               "slap-comp", "purpose", "res"]
    assert typed((name, getattr(h, name)) for name in h.included_args[2:]) == typed([
        ("engine", "xpu"), ("output", "/r/deep.$F4.exr"), ("camera", pathlib.Path("/cams/main")),
        ("dicingcamera", pathlib.Path("/World/thing")), ("slap-comp", pathlib.Path("/comp/a.cmp")),
        ("purpose", "geometry,render"), ("res", Gf.Vec2i(1920, 1080))])
    assert h.settings is Sdf.Path and getattr(h, "usd-chrome-file") == "" and h.fps == 24


@pytest.mark.parametrize("renderproducts", [None, {}], ids=["absent", "empty"])
def test_product_targets_need_the_product_table(rig, renderproducts):
    extra = {} if renderproducts is None else {"renderproducts": renderproducts}
    rig.tables = [engine_table("karma", attributes={"output": ("products", str)}, **extra)]
    h = rig.fill()
    assert "output" not in h.included_args and h.output == "file_path"


def test_options_from_the_lop_parameters(rig):
    rig.lop_parms.update({
        "cam": houscene.expr('chs("../cam")', value="/evaluated", type=str),
        "picture": "$HIP/render/beauty.$F4.exr",
        "comp": "$HIP/comp/`padzero(3, 7)`.$F4.cmp",
    })
    rig.tables = [engine_table("karma", parameters={
        "camera": ("cam", str),
        "renderSettingsPrim": ("primpath", str),
        "output": ("picture", pathlib.Path),
        "slap-comp": ("comp", "unexpanded_path"),
    })]
    h = rig.fill()
    assert h.included_args == ["make-output-path", "no-mplay", "camera", "output", "slap-comp"]
    assert h.camera == 'chs("../cam")'
    assert h.output == pathlib.Path("/shots/a/render/beauty.%04d.exr" % FRAME)
    assert getattr(h, "slap-comp") == pathlib.Path("/shots/a/comp/007.$F4.cmp")


@pytest.mark.parametrize("raw, backticks, replacement", [
    ("$HIP/a.$F2.b.$F4.exr", False, "$F2"),
    ("$HIP/`$OS`/${F4}.exr", True, "${F4}"),
    ("abc", False, "a"),
])
def test_unexpanded_path_replacement(rig, monkeypatch, raw, backticks, replacement):
    calls = []

    def expand(text, pattern, replacement, parm):
        calls.append(("expand", text, pattern, replacement, parm))
        return ["/first", "/second"]

    monkeypatch.setattr(L, "expandHoudiniVariables", expand)
    monkeypatch.setattr(L, "_expandBackticks", lambda text, parm: calls.append(("backticks", parm)) or text)
    rig.lop_parms["comp"] = raw
    rig.tables = [engine_table("karma", parameters={"slap-comp": ("comp", "unexpanded_path")})]
    h = rig.fill()
    parm = rig.lop.parm("comp")
    assert calls == [("backticks", parm)] * backticks + [("expand", raw, constants.RE.perFrameSpec, replacement, parm)]
    assert getattr(h, "slap-comp") == pathlib.Path("/first")


SUBMITTER_TABLE = {
    "parameters": {
        "husk_threads": ("threads", int),
        "husk_mb": ("disable-motionblur", bool),
        "husk_camera": ("camera", str),
        "husk_snap": ("snapshot-path", pathlib.Path),
        "husk_scale": ("res-scale", float),
        "husk_bad": ("verbose",),
        "husk_engine": ("engine", str),
        "husk_renderer": ("renderer", str),
        "husk_direct": ("frame-inc", int),
        "husk_threads_toggle": ("lock-random", int),
        "husk_off": ("tile-index", int),
        "husk_nested": ("ocio", int),
        "husk_top": ("fps", int),
    },
    "exclusion": {"husk_renderer": ["husk_engine"], "husk_camera": ["husk_off", "husk_top"]},
}


def submitter_parms(engine=None):
    engine = engine if engine is not None else "xpu"
    return [("husk_top", 30), husk_controls(
        houscene.folder("Render", [
            ("husk_threads", 8),
            houscene.separator(),
            ("husk_mb", True),
            ("husk_camera", houscene.expr('chs("cam")', value="/eval/cam", type=str)),
            ("husk_threads_toggle", 99),
            ("husk_off", houscene.disabled(7)),
            houscene.folder("Nested", [("husk_nested", 9)]),
        ]),
        houscene.folder("Output", [
            ("husk_snap", "$HIP/snap"),
            ("husk_scale", 0.5),
            ("husk_unknown", 1),
            ("husk_bad", 1),
            ("husk_renderer", "BRAY_HdKarma"),
            ("husk_engine", engine),
        ]),
        direct=[("husk_direct", 5)])]


@pytest.mark.parametrize("engine_enabled", [True, False])
def test_options_from_the_husk_controls(rig, engine_enabled):
    rig.submitter_table = SUBMITTER_TABLE
    rig.submitter_parms = submitter_parms(engine=None if engine_enabled else houscene.disabled("xpu"))
    h = rig.fill()
    options = ["threads", "disable-motionblur", "camera", "snapshot-path"] + \
        (["engine"] if engine_enabled else ["renderer"])
    assert h.included_args == ["make-output-path", "no-mplay"] + options
    assert typed((name, getattr(h, name)) for name in options[:4]) == typed([
        ("threads", 8), ("disable-motionblur", True), ("camera", 'chs("cam")'),
        ("snapshot-path", pathlib.PurePath("/shots/a/snap"))])
    assert (h.engine, h.renderer) == (("xpu", "token") if engine_enabled else ("cpu", "BRAY_HdKarma"))
    untouched = ["frame-inc", "lock-random", "tile-index", "ocio", "fps", "res-scale", "verbose"]
    assert [getattr(h, n) for n in untouched] == [1, 1234, 1, 0, 24, 100, "A"]


@pytest.mark.parametrize("value, expected", [(0, False), (1, True), (2, False)])
def test_bool_controls_are_true_only_at_one(rig, value, expected):
    rig.submitter_table = SUBMITTER_TABLE
    rig.submitter_parms = [husk_controls(houscene.folder("Render", [("husk_mb", value)]))]
    assert getattr(rig.fill(), "disable-motionblur") is expected


def test_later_sources_win_and_keep_the_first_place(rig):
    rig.tables = [engine_table("karma", attributes={
        "camera": ("camera", str), "res": ("resolution", tuple), "purpose": ("test:purpose", str),
    }, parameters={"res": ("resval", str), "camera": ("cam", str)})]
    rig.lop_parms.update(cam="/lop/cam", resval="800x600")
    rig.submitter_table = {"parameters": {"husk_camera": ("camera", str), "husk_purpose": ("purpose", str)},
                           "exclusion": {}}
    rig.submitter_parms = [husk_controls(houscene.folder("Render", [("husk_purpose", "proxy"),
                                                                    ("husk_camera", "/sub/cam")]))]
    h = rig.fill()
    assert h.included_args == ["make-output-path", "no-mplay", "camera", "res", "purpose"]
    assert (h.camera, h.res, h.purpose) == ("/sub/cam", "800x600", "proxy")

    rig.submitter.parm("husk_purpose").set("render")
    rig.fill(h)
    assert h.included_args == ["make-output-path", "no-mplay", "camera", "res", "purpose"]
    assert h.purpose == "render"


def test_no_settings_prim_fails_before_anything_is_written(rig):
    rig.stage = Usd.Stage.CreateInMemory()
    rig.tables = [engine_table("karma", attributes={"camera": ("camera", str)},
                               parameters={"camera": ("primpath", str)})]
    h = L.husk(rig.stage)
    before = list(vars(h).items())
    with pytest.raises(StopIteration):
        rig.fill(h)
    assert list(vars(h).items()) == before


def _cleared(rig):
    h = L.husk(rig.stage)
    h.clear()
    h.included_args, h.stage = [], rig.stage
    return h


FAILURES = {
    "LOP of no kind": (TypeError, lambda r: setattr(r, "lop_type", "null")),
    "kind without table": (AttributeError, lambda r: setattr(r, "lop_type", "k_mantra")),
    "table without hydra": (AttributeError, lambda r: delattr(r.table("karma"), "hydra")),
    "table without attributes": (AttributeError, lambda r: delattr(r.table("karma"), "attributes")),
    "attributes entry of three": (ValueError, lambda r: r.table("karma").attributes.update(
        camera=("camera", str, 1))),
    "parameters entry of one": (ValueError, lambda r: r.table("karma").parameters.update(camera=("primpath",))),
    "str of no value": (AttributeError, lambda r: r.table("karma").attributes.update(mask=("test:novalue", str))),
    "path of no value": (TypeError, lambda r: r.table("karma").attributes.update(
        mask=("test:novalue", pathlib.Path))),
    "engine property missing": (AttributeError, lambda r: r.table("karma").attributes.update(
        engine=("test:nothing", str))),
    "product option missing": (KeyError, lambda r: (r.table("karma").attributes.update(
        mask=("products", str)), setattr(r.table("karma"), "renderproducts", {"output": ("productName",)}))),
    "LOP parameter missing": (AttributeError, lambda r: r.table("karma").parameters.update(camera=("nope", str))),
    "empty unexpanded path": (IndexError, lambda r: (r.lop_parms.update(comp=""), r.table("karma").parameters.update(
        comp=("comp", "unexpanded_path")))),
    "no Husk Controls": (AttributeError, lambda r: setattr(r, "submitter_parms", [("husk_threads", 1)])),
    "target naming no prim": (RuntimeError, lambda r: (r.table("karma").attributes.update(camera=("camera", str)),
                                                       r.stage.GetPrimAtPath("/Render/rendersettings")
                                                       .GetRelationship("camera").SetTargets(["/cams/gone"]))),
}


@pytest.mark.parametrize("case", list(FAILURES))
def test_failures_reach_the_caller(rig, case):
    error, change = FAILURES[case]
    change(rig)
    with pytest.raises(error):
        rig.fill()


class Raising(dict):
    """A table whose every lookup raises the given exception."""

    def __init__(self, error):
        super().__init__()
        self.error = error

    def __getitem__(self, key):
        raise self.error()

    def copy(self):
        return self


@pytest.mark.parametrize("error", [MemoryError, KeyboardInterrupt])
@pytest.mark.parametrize("where", ["engine read", "submitter table"])
def test_what_the_fill_catches_never_holds_back_an_interrupt(rig, error, where):
    if where == "engine read":
        rig.table("karma").attributes = Raising(error)
    else:
        rig.submitter_table = dict(SUBMITTER_TABLE, parameters=Raising(error))
        rig.submitter_parms = submitter_parms()
    with pytest.raises(error):
        rig.fill()


def test_repeated_use_keeps_no_memory(rig):
    rig.tables = [engine_table("karma", attributes={
        "engine": ("test:engine", str), "output": ("products", str), "camera": ("camera", pathlib.Path),
        "dicingcamera": ("test:dicing", pathlib.Path), "res": ("resolution", tuple),
    }, parameters={"slap-comp": ("comp", "unexpanded_path")}, renderproducts={"output": ("productName",)})]
    rig.lop_parms["comp"] = "$HIP/comp/a.$F4.cmp"
    rig.submitter_table = SUBMITTER_TABLE
    rig.submitter_parms = submitter_parms()
    h = rig.fill()
    h.usd_file = USD_FILE

    def use():
        rig.fill(h)
        h.command_line
        copy.copy(h)
        str(h)
        h.cameras
        h.rasterProducts

    shared = [rig.stage, rig.lop, rig.submitter, h, h.argument_dict, h.included_args, L.husk, rig.tables[0],
              rig.tables[0].attributes, rig.tables[0].parameters, getattr(h, "slap-comp"), h.camera]
    for _ in range(500):  # fills the caches of the bindings and the interpreter
        use()
    gc.collect()
    # The method cache holds attribute names and may refill during the windows (more often under
    # a sanitizer's allocator): start from an empty one.
    sys._clear_type_cache()
    refs = [sys.getrefcount(o) for o in shared]
    tracemalloc.start()
    try:
        marks = []
        for _ in range(4):
            for _ in range(1000):
                use()
            gc.collect()
            marks.append(tracemalloc.get_traced_memory()[0])
    finally:
        tracemalloc.stop()
    assert [sys.getrefcount(o) for o in shared] == refs
    # A leak grows every window: one leaked object per use adds well over 1000 * 28 bytes to each.
    # Caches of the bindings and the interpreter may still grow once in a while (a table that
    # doubles), which shows in one window, not in all of them.
    growth = [b - a for a, b in zip(marks, marks[1:])]
    assert min(growth) < 16 * 1024, growth


def test_engine_missing_from_hydra_fails_on_a_cleared_husk(rig):
    rig.tables = [engine_table("karma", attributes={"engine": ("test:engine", str)}, hydra={"cpu": "c"})]
    rig.build()
    with pytest.raises(KeyError, match="xpu"):
        rig.fill(_cleared(rig))
