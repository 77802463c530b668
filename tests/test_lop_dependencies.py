"""lops.LOPUtility: the stage dependency scan (husk.findAssetDependencies, _diskLayers,
_referenceLayers), the import finders of relevant_parms, and what loading the module builds.

The scans run on real USD: layer files, textures and usdz packages are written to tmp_path. Where
a case needs dependency texts that USD would not report on this host (Windows drives, network
paths, texts that the usdz rule empties), UsdUtils is replaced in the module's namespace by a
stand-in that reports the given texts for a real file stage.
"""
import importlib
import os
import pathlib
import re
import sys
import types

import pytest

import constants
import hou
import houscene
import utility.node
from pxr import Sdf, Usd, UsdUtils

import lops.LOPUtility as L


# ---- scene files --------------------------------------------------------------------------

def write_layer(path, sublayers=(), references=(), payloads=(), textures=()):
    """A .usda layer at `path`: sublayers, then prims /Ref<i> and /Pay<i> with a reference or
    payload each, then /Tex with one asset attribute per texture. Gives the path as text."""
    path = pathlib.Path(path)
    layer = Sdf.Layer.CreateNew(str(path))
    layer.subLayerPaths[:] = [str(p) for p in sublayers]
    for i, ref in enumerate(references):
        spec = Sdf.CreatePrimInLayer(layer, "/Ref%d" % i)
        spec.referenceList.Append(Sdf.Reference(str(ref)))
    for i, pay in enumerate(payloads):
        spec = Sdf.CreatePrimInLayer(layer, "/Pay%d" % i)
        spec.payloadList.Append(Sdf.Payload(str(pay)))
    if textures:
        spec = Sdf.CreatePrimInLayer(layer, "/Tex")
        for i, tex in enumerate(textures):
            attr = Sdf.AttributeSpec(spec, "tex%d" % i, Sdf.ValueTypeNames.Asset)
            attr.default = Sdf.AssetPath(str(tex))
    layer.Save()
    return str(path)


def write_file(path):
    path = pathlib.Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(b"\x89PNG")
    return str(path)


def rooted(path):
    """The file-set form of an absolute POSIX path: two leading slashes."""
    return "/" + pathlib.PurePath(path).as_posix()


def as_sets(result):
    file_set, usd_files, texture_files = result
    return file_set, set(usd_files), set(texture_files)


def no_duplicates(result):
    _, usd_files, texture_files = result
    return len(usd_files) == len(set(usd_files)) and len(texture_files) == len(set(texture_files))


@pytest.fixture
def shot(tmp_path):
    """root.usda: sublayer sub.usda, a reference, a payload, and textures (one shared with sub)."""
    tex = tmp_path / "tex"
    shared, own, leaf = write_file(tex / "shared.png"), write_file(tex / "own.png"), write_file(tex / "leaf.exr")
    asset = write_layer(tmp_path / "asset.usda", textures=[leaf])
    heavy = write_layer(tmp_path / "heavy.usda")
    sub = write_layer(tmp_path / "sub.usda", textures=[shared])
    root = write_layer(tmp_path / "root.usda", sublayers=[sub], references=[asset], payloads=[heavy],
                       textures=[shared, own])
    return types.SimpleNamespace(root=root, layers={root, sub, asset, heavy}, textures={shared, own, leaf})


class FakeUsdUtils:
    """Stands in for UsdUtils: records each ComputeAllDependencies argument and gives the real
    result, or (layers, assets, []) with `assets` replaced when they are given."""

    def __init__(self, assets=None, result=None):
        self.calls = []
        self.assets = assets
        self.result = result

    def ComputeAllDependencies(self, path):
        self.calls.append(path)
        if self.result is not None:
            return self.result
        layers, assets, unresolved = UsdUtils.ComputeAllDependencies(path)
        return layers, list(self.assets) if self.assets is not None else assets, unresolved


@pytest.fixture
def file_stage(tmp_path):
    """A stage on one empty layer file: its only scan is that file's."""
    return Usd.Stage.Open(write_layer(tmp_path / "plain.usda"))


def texture_texts_of(monkeypatch, stage, texts):
    """findAssetDependencies of `stage` with the scan reporting `texts` as its assets."""
    monkeypatch.setattr(L, "UsdUtils", FakeUsdUtils(assets=texts))
    return L.husk(stage).findAssetDependencies()


# ---- the scan on real layers ----------------------------------------------------------------

def test_file_stage_lists_every_layer_and_texture_once(shot):
    stage = Usd.Stage.Open(shot.root)
    result = L.husk(stage).findAssetDependencies()
    file_set, usd_files, texture_files = as_sets(result)
    assert usd_files == {pathlib.Path(p) for p in shot.layers}
    assert texture_files == {pathlib.Path(p) for p in shot.textures}
    assert file_set == {rooted(p) for p in shot.layers | shot.textures}
    assert no_duplicates(result)  # root and sub are scanned both, and share a texture
    assert all(isinstance(p, pathlib.Path) for p in result[1] + result[2])


def test_stage_argument_and_usd_file_are_scanned(shot, tmp_path):
    other = write_layer(tmp_path / "other.usda", textures=[write_file(tmp_path / "o.png")])
    h = L.husk(Usd.Stage.Open(other))
    h.usd_file = shot.root
    stage = Usd.Stage.Open(shot.root)
    # The argument replaces the object's stage; usd_file reaches the same files again.
    result = h.findAssetDependencies(stage)
    assert as_sets(result)[1] == {pathlib.Path(p) for p in shot.layers} and no_duplicates(result)
    # Without an argument the object's stage is scanned, and usd_file as well.
    file_set, usd_files, _ = as_sets(h.findAssetDependencies())
    assert usd_files == {pathlib.Path(p) for p in shot.layers | {other}}
    assert rooted(tmp_path / "o.png") in file_set
    assert h.usd_file == shot.root and h.stage is not stage


def test_anonymous_layer_references_are_followed_as_authored(shot, tmp_path, monkeypatch):
    stage = Usd.Stage.CreateInMemory()
    root = stage.GetRootLayer()
    missing = str(tmp_path / "missing.usda")
    # Only the third entry names an existing file; the directory is no regular file.
    for i, ref in enumerate([missing, str(tmp_path), shot.root]):
        Sdf.CreatePrimInLayer(root, "/R%d" % i).referenceList.Append(Sdf.Reference(ref))
    fake = FakeUsdUtils()
    monkeypatch.setattr(L, "UsdUtils", fake)
    result = L.husk(stage).findAssetDependencies()
    assert fake.calls == [shot.root]
    assert as_sets(result)[1:] == ({pathlib.Path(p) for p in shot.layers}, {pathlib.Path(p) for p in shot.textures})


def test_relative_reference_of_an_anonymous_layer_is_tested_against_the_current_directory(shot, tmp_path,
                                                                                          monkeypatch):
    stage = Usd.Stage.CreateInMemory()
    Sdf.CreatePrimInLayer(stage.GetRootLayer(), "/R").referenceList.Append(Sdf.Reference("root.usda"))
    monkeypatch.chdir(tmp_path.parent)
    assert L.husk(stage).findAssetDependencies() == (set(), [], [])
    monkeypatch.chdir(tmp_path)
    assert pathlib.Path("root.usda") in L.husk(stage).findAssetDependencies()[1]


def test_file_layers_are_scanned_through_their_resolved_path(shot, monkeypatch):
    stage = Usd.Stage.Open(shot.root)
    # An anonymous sublayer with no existing file is not scanned either.
    stage.GetSessionLayer().subLayerPaths.append(Sdf.Layer.CreateAnonymous().identifier)
    fake = FakeUsdUtils()
    monkeypatch.setattr(L, "UsdUtils", fake)
    h = L.husk(stage)
    usd, textures = h._diskLayers(stage)
    stack = [layer for layer in stage.GetLayerStack() if not layer.anonymous]
    assert fake.calls == [layer.resolvedPath for layer in stack]
    assert [layer.identifier for layer in usd].count(stack[1].identifier) == 2  # duplicates kept
    assert h._referenceLayers(stage) == ([], [])


@pytest.mark.parametrize("usd_file", [None, ""])
def test_memory_stage_without_files_gives_nothing(usd_file):
    stage = Usd.Stage.CreateInMemory()
    Sdf.CreatePrimInLayer(stage.GetRootLayer(), "/R").referenceList.Append(Sdf.Reference("/no/such/file.usda"))
    h = L.husk(stage)
    h.usd_file = usd_file
    assert h.findAssetDependencies() == (set(), [], [])


def test_missing_referenced_file_is_left_out(tmp_path):
    root = write_layer(tmp_path / "root.usda", references=[tmp_path / "gone.usda"],
                       textures=[tmp_path / "gone.png"])
    file_set, usd_files, texture_files = L.husk(Usd.Stage.Open(root)).findAssetDependencies()
    assert file_set == {rooted(root)} and usd_files == [pathlib.Path(root)] and texture_files == []


def test_usdz_package_is_listed_without_its_embedded_part(tmp_path):
    inner = write_layer(tmp_path / "inner.usda", textures=["./skin.png"])
    write_file(tmp_path / "skin.png")
    package = str(tmp_path / "char.usdz")
    assert UsdUtils.CreateNewUsdzPackage(Sdf.AssetPath(inner), package)
    root = write_layer(tmp_path / "root.usda", references=[package])
    file_set, usd_files, texture_files = as_sets(L.husk(Usd.Stage.Open(root)).findAssetDependencies())
    assert pathlib.Path(package) in texture_files  # char.usdz[skin.png]
    assert pathlib.Path(package) in usd_files
    assert all("[" not in p for p in file_set) and rooted(package) in file_set


@pytest.mark.parametrize("text, expected", [
    ("/a/b.usdz[tex/c.png]", "/a/b.usdz"),
    ("/a/B.USDZ[c.png]", "/a/B.USDZ"),
    ("/x/[c.png]/b.usdz[c.png]", "/x//b.usdz"),  # every occurrence of the match text goes
    ("/a/b.usd[c.png]", "/a/b.usd[c.png]"),
], ids=["embedded", "upper-case suffix", "twice", "not a package"])
def test_embedded_part_removal(file_stage, monkeypatch, text, expected):
    _, _, texture_files = texture_texts_of(monkeypatch, file_stage, [text])
    assert texture_files == [pathlib.Path(expected)]


def test_another_embedded_part_pattern_is_applied(file_stage, monkeypatch):
    monkeypatch.setattr(constants.RE, "usdzEmbed", re.compile(r"(?<=\.usdz)<.*>$"))
    _, _, texture_files = texture_texts_of(monkeypatch, file_stage, ["/a/b.usdz<c.png>", "/a/b.usdz[c.png]"])
    assert sorted(texture_files) == [pathlib.Path("/a/b.usdz"), pathlib.Path("/a/b.usdz[c.png]")]


def test_text_that_the_removal_empties_is_left_out(file_stage, monkeypatch):
    monkeypatch.setattr(constants.RE, "usdzEmbed", re.compile(r"^\[.*\]$"))
    file_set, usd_files, texture_files = texture_texts_of(monkeypatch, file_stage, ["[x.png]", "y.png", ""])
    assert texture_files == [pathlib.Path("y.png")]
    assert file_set == {"y.png", rooted(file_stage.GetRootLayer().identifier)}


# ---- the file-set form of each path ----------------------------------------------------------

POSIX_CASES = [
    (["/mnt/show/a.png"], {"//mnt/show/a.png"}),
    (["textures/a.png"], {"textures/a.png"}),
    (["tex/a.png", "TEX/a.png"], {"tex/a.png", "TEX/a.png"}),
    (["c:/Shots/tex.png"], {"C:/Shots/tex.png"}),
    (["cd:/x.png", "c:x/y.png"], {"cd:/x.png", "c:x/y.png"}),
    (["//server/share/t.png"], {"//server/share/t.png"}),
    (["a//b/./c.png", "a/b/c.png"], {"a/b/c.png"}),
]


@pytest.mark.parametrize("texts, expected", POSIX_CASES,
                         ids=["absolute", "relative", "case kept", "drive", "no drive", "network", "normalised"])
def test_file_set_form_on_a_posix_host(file_stage, monkeypatch, texts, expected):
    file_set, _, texture_files = texture_texts_of(monkeypatch, file_stage, texts)
    assert file_set - {rooted(file_stage.GetRootLayer().identifier)} == expected
    # The lists hold the host's paths of the texts, not the file-set form.
    assert set(texture_files) == {pathlib.Path(t) for t in texts}


def reference_form(text, pure_path=pathlib.PurePath, windows=False):
    """The file-set form of one dependency text, written with pathlib."""
    text = pure_path(text).as_posix()
    if text.startswith("//"):
        return text
    first = pathlib.PurePosixPath(text).parts[0]
    if windows:
        first = first.capitalize()
    elif re.fullmatch("[A-Za-z]:", first):
        first = first.upper()
    return "/".join([first, *pure_path(text).parts[1:]])


TRICKY = ["/", "//", "///", "////a//b/", "//a", "///a/./b", "///a/b.png", "a/", "./a", "a/./b/.", "../a/..", "a/../b", ".a/b",
          "c:", "C:/", "c:/x/", "c:x", "Z:/a//b", "é/ü.png", "a b/c d.png", "a\\b.png"]


def path_facts(path):
    return type(path), str(path), path.parts, hash(path), path.parent, path.name, path.is_absolute()


@pytest.mark.parametrize("text", TRICKY)
def test_file_set_form_and_paths_agree_with_pathlib(file_stage, monkeypatch, text):
    file_set, usd_files, texture_files = texture_texts_of(monkeypatch, file_stage, [text])
    assert file_set == {reference_form(text), rooted(file_stage.GetRootLayer().identifier)}
    # The listed paths behave as pathlib.Path of the text in every respect.
    assert [path_facts(p) for p in texture_files] == [path_facts(pathlib.Path(text))]
    assert texture_files == [pathlib.Path(text)] and texture_files[0].exists() == pathlib.Path(text).exists()
    assert [path_facts(p) for p in usd_files] == [path_facts(pathlib.Path(file_stage.GetRootLayer().identifier))]


def test_paths_in_one_folder_are_independent(file_stage, monkeypatch):
    # Folders of one length, more folders than are remembered at a time, the same names under
    # other roots.
    texts = ["/show/tex/a.png", "/show/tex/b.png", "/show/tex/c/d.png", "/show/a.png", "show/tex/a.png",
             "/show/xyz/a.png", "//show/tex/a.png", "/s1/t/a.png", "/s2/t/a.png", "/s3/t/a.png", "/s4/t/a.png",
             "/s5/t/a.png", "/show/tex/e.png"]
    _, _, texture_files = texture_texts_of(monkeypatch, file_stage, texts)
    assert sorted(map(path_facts, texture_files), key=str) == sorted(map(path_facts, map(pathlib.Path, texts)), key=str)


def test_reference_entries_are_tested_as_pathlib_tests_them(tmp_path, monkeypatch):
    layer = write_layer(tmp_path / "a.usda")
    (tmp_path / "dir.usda").mkdir()
    os.symlink(layer, tmp_path / "link.usda")
    os.symlink(tmp_path / "gone.usda", tmp_path / "broken.usda")
    os.symlink(tmp_path / "loop.usda", tmp_path / "loop.usda")
    entries = [layer + "/", layer + "/.", str(tmp_path / "link.usda"), str(tmp_path / "broken.usda"),
               str(tmp_path / "loop.usda"), str(tmp_path / "dir.usda"), str(tmp_path / "dir.usda/../a.usda"),
               str(tmp_path / "a.usda/x.usda"), str(tmp_path) + "//./a.usda", "a.usda",
               "./" * 2100 + "a.usda"]  # longer than a path may be, until pathlib shortens it
    stage = Usd.Stage.CreateInMemory()
    for i, entry in enumerate(entries):
        Sdf.CreatePrimInLayer(stage.GetRootLayer(), "/R%d" % i).referenceList.Append(Sdf.Reference(entry))
    monkeypatch.chdir(tmp_path)
    fake = FakeUsdUtils(result=([], [], []))
    monkeypatch.setattr(L, "UsdUtils", fake)
    L.husk(stage).findAssetDependencies()
    listed = stage.GetRootLayer().GetCompositionAssetDependencies()
    expected = [entry for entry in listed if pathlib.Path(entry).is_file()]
    assert fake.calls == expected
    assert sorted(expected) == sorted(entries[i] for i in (0, 1, 2, 6, 8, 9, 10))


def test_file_test_errors_reach_the_caller(tmp_path, monkeypatch):
    stage = Usd.Stage.CreateInMemory()
    Sdf.CreatePrimInLayer(stage.GetRootLayer(), "/R").referenceList.Append(
        Sdf.Reference(str(tmp_path / ("x" * 300 + ".usda"))))
    monkeypatch.setattr(L, "UsdUtils", FakeUsdUtils(result=([], [], [])))
    with pytest.raises(OSError, match="too long"):
        L.husk(stage).findAssetDependencies()


def test_direct_pathlib_forms_follow_the_module_pathlib(monkeypatch, windows_host_namespace):
    if not hasattr(L, "_direct_paths"):
        pytest.skip("lops built without its test probe (OV_TESTING)")
    posix = os.name == "posix"
    parsed = posix and sys.version_info < (3, 12)
    assert L._direct_paths() == {"file_tests": posix, "Path": parsed, "PurePath": parsed}
    monkeypatch.setattr(os, "stat", virtual_stat(os.stat, "/"))
    assert L._direct_paths() == {"file_tests": False, "Path": parsed, "PurePath": parsed}
    monkeypatch.undo()
    original_new = pathlib.Path.__new__
    monkeypatch.setattr(pathlib.Path, "__new__", lambda cls, *args, **kwargs: original_new(cls, *args, **kwargs))
    assert L._direct_paths() == {"file_tests": posix, "Path": False, "PurePath": parsed}
    monkeypatch.undo()
    assert L._direct_paths() == {"file_tests": posix, "Path": parsed, "PurePath": parsed}
    monkeypatch.setattr(L, "pathlib", windows_host_namespace)
    assert L._direct_paths() == {"file_tests": False, "Path": False, "PurePath": False}


FIRST_SCAN_WITH_A_STAND_IN = """
import os, pathlib, sys
sys.path[:0] = sys.argv[1:3]
from pxr import Sdf, Usd
import lops.LOPUtility as L
folder = sys.argv[3]
Sdf.Layer.CreateNew(os.path.join(folder, "real.usda")).Save()
stage = Usd.Stage.CreateInMemory()
for i, name in enumerate(["real.usda", "virtual.usda"]):
    Sdf.CreatePrimInLayer(stage.GetRootLayer(), "/R%d" % i).referenceList.Append(
        Sdf.Reference(os.path.join(folder, name)))
class Compute:
    calls = []
    def ComputeAllDependencies(self, path):
        self.calls.append(path)
        return [], [], []
L.UsdUtils = Compute()
real_stat = os.stat
os.stat = lambda path, *args, **kwargs: real_stat(folder, *args, **kwargs)
pathlib.Path.stat = lambda self, **kwargs: real_stat(folder, **kwargs)
listed = stage.GetRootLayer().GetCompositionAssetDependencies()
expected = [entry for entry in listed if pathlib.Path(entry).is_file()]
L.husk(stage).findAssetDependencies()
assert Compute.calls == expected, (Compute.calls, expected)
if hasattr(L, "_direct_paths"):
    print(L._direct_paths()["file_tests"])
"""


def test_stand_ins_in_place_at_the_first_scan_are_honoured(tmp_path):
    import subprocess
    root = pathlib.Path(__file__).resolve().parents[1]
    run = subprocess.run([sys.executable, "-c", FIRST_SCAN_WITH_A_STAND_IN, str(root / "support"),
                          str(root / "hostsim"), str(tmp_path)], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr[-3000:]
    assert run.stdout.split() == (["False"] if hasattr(L, "_direct_paths") else [])


def virtual_stat(real_stat, virtual):
    """os.stat that gives the stat of `virtual` for every path, so that only it exists."""
    return lambda path, *args, **kwargs: real_stat(virtual, *args, **kwargs)


@pytest.mark.parametrize("replace", ["is_file", "os.stat"])
def test_a_replaced_file_test_is_used(tmp_path, monkeypatch, replace):
    stage = Usd.Stage.CreateInMemory()
    for i, name in enumerate(["real.usda", "virtual.usda"]):
        Sdf.CreatePrimInLayer(stage.GetRootLayer(), "/R%d" % i).referenceList.Append(
            Sdf.Reference(str(tmp_path / name)))
    write_layer(tmp_path / "real.usda")
    fake = FakeUsdUtils(result=([], [], []))
    monkeypatch.setattr(L, "UsdUtils", fake)
    if replace == "is_file":
        monkeypatch.setattr(pathlib.Path, "is_file", lambda self: self.name == "virtual.usda")
        expected = [str(tmp_path / "virtual.usda")]
    else:
        # pathlib reads os.stat when it tests (3.11 and later) or kept it from its import.
        monkeypatch.setattr(os, "stat", virtual_stat(os.stat, str(tmp_path)))
        listed = stage.GetRootLayer().GetCompositionAssetDependencies()
        expected = [entry for entry in listed if pathlib.Path(entry).is_file()]
    L.husk(stage).findAssetDependencies()
    assert fake.calls == expected


def test_text_without_a_component_fails_the_scan(file_stage, monkeypatch):
    with pytest.raises(IndexError):
        texture_texts_of(monkeypatch, file_stage, ["./"])


@pytest.fixture
def windows_host_namespace():
    """A pathlib with Windows path rules (concrete paths stand in as pure ones)."""
    return types.SimpleNamespace(PurePath=pathlib.PureWindowsPath, PurePosixPath=pathlib.PurePosixPath,
                                 PureWindowsPath=pathlib.PureWindowsPath, Path=pathlib.PureWindowsPath)


@pytest.fixture
def windows_host(monkeypatch, windows_host_namespace):
    """The module's pathlib with Windows path rules."""
    monkeypatch.setattr(L, "pathlib", windows_host_namespace)


@pytest.mark.parametrize("texts, expected", [
    (["c:/Shots/tex.png"], {"C:/Shots/tex.png"}),
    (["c:\\Shots\\tex.png"], {"C:/Shots/tex.png"}),
    (["textures/a.png"], {"Textures/a.png"}),
    (["tex/a.png", "TEX/a.png"], {"Tex/a.png"}),
    (["/mnt/show/a.png"], {"//mnt/show/a.png"}),
    (["//server/share/dir/t.png"], {"//server/share/dir/t.png"}),
    (["\\\\server\\share\\t.png"], {"//server/share/t.png"}),
], ids=["drive", "backslashes", "relative", "case merged", "rooted", "network", "network backslashes"])
def test_file_set_form_on_a_windows_host(file_stage, monkeypatch, windows_host, texts, expected):
    root = file_stage.GetRootLayer().identifier
    file_set, usd_files, texture_files = texture_texts_of(monkeypatch, file_stage, texts)
    assert file_set == expected | {rooted(root)}
    assert usd_files == [pathlib.PureWindowsPath(root)]
    assert set(texture_files) == {pathlib.PureWindowsPath(t) for t in texts}


# ---- failures reach the caller ----------------------------------------------------------------

def test_missing_usd_file_fails_the_scan(file_stage, tmp_path):
    h = L.husk(file_stage)
    h.usd_file = str(tmp_path / "absent.usda")
    with pytest.raises(Exception, match="absent.usda"):
        h.findAssetDependencies()


@pytest.mark.parametrize("result", [([], []), ([], [], [], [])], ids=["two", "four"])
def test_dependency_result_of_another_length_fails(file_stage, monkeypatch, result):
    monkeypatch.setattr(L, "UsdUtils", FakeUsdUtils(result=result))
    with pytest.raises(ValueError, match="unpack"):
        L.husk(file_stage).findAssetDependencies()


def test_layer_scan_of_another_length_fails(file_stage):
    class Husk(L.husk):
        def _referenceLayers(self, stage):
            return [], [], []

    with pytest.raises(ValueError, match="too many values to unpack"):
        Husk(file_stage).findAssetDependencies()


# ---- relevant_parms ---------------------------------------------------------------------------

FINDERS = ["_relevant_parms__soppath", "_relevant_parms__sceneimport", "_relevant_parms__sopcharacterimport",
           "_relevant_parms__sopcreate"]
TABLE = [("sopimport", "soppath"), ("sceneimport::2.0", "sceneimport"), ("sceneimport", "sceneimport"),
         ("kinefx::sopcharacterimport", "sopcharacterimport"), ("sopcrowdimport", "soppath"),
         ("sopcreate", "sopcreate")]


def test_class_layout():
    members = [k for k in vars(L.husk) if not (k.startswith("__") and k.endswith("__"))]
    assert members[:6] == ["fill_arguments", "clear", "findAssetDependencies", "_setDefault", "_iterPrimType",
                           "_diskLayers"]
    assert members[6] == "_referenceLayers" and members[7] == "husk_arguments"

    R = L.relevant_parms
    assert R.__bases__ == (object,) and R.__module__ == "lops.LOPUtility" and R.__qualname__ == "relevant_parms"
    assert [k for k in vars(R) if not k.startswith("__")] == FINDERS + ["import_nodes"]
    assert all(isinstance(vars(R)[name], staticmethod) for name in FINDERS)
    assert not hasattr(R, "__soppath")
    lop_nodes = constants.NODETYPES.lop_nodes
    assert list(R.import_nodes) == [lop_nodes[key] for key, _ in TABLE]
    for key, finder in TABLE:
        assert R.import_nodes[lop_nodes[key]] is vars(R)["_relevant_parms__" + finder].__func__


@pytest.fixture
def scene():
    scene = houscene.new_scene(hip="/shots/a/scene.hip")
    for name in ("geo1", "geo2", "cam1"):
        scene.add("/obj/" + name, "geo")
    scene.add("/obj/geo1/OUT", "null")
    return scene


def find(node):
    return L.relevant_parms.import_nodes[node.type()](node)


@pytest.mark.parametrize("type_name", ["sopimport", "sopcrowdimport"])
def test_soppath_finder(scene, type_name):
    named = scene.add("/stage/a", type_name, parms={"soppath": houscene.nodepath("/obj/geo1/OUT")})
    empty = scene.add("/stage/b", type_name, parms={"soppath": houscene.nodepath("/obj/nothing")})
    assert find(named) == [hou.node("/obj/geo1/OUT")] and find(empty) == []


@pytest.mark.parametrize("type_name", ["sceneimport", "sceneimport::2.0"])
@pytest.mark.parametrize("objects, expected", [
    ("geo2 geo1", ["geo2", "geo1"]),
    ("geo*  ^geo1", ["geo1", "geo2"]),  # two blanks glob the empty pattern; "^geo1" alone takes nothing away
    ("geo1 geo1", ["geo1", "geo1"]),
    ("", []),
])
def test_sceneimport_finder(scene, type_name, objects, expected):
    node = scene.add("/stage/imp", type_name, parms={"rootobject": "/obj//", "objects": objects})
    assert find(node) == [hou.node("/obj/" + name) for name in expected]


def test_sceneimport_globs_each_pattern_on_the_root(scene, monkeypatch):
    node = scene.add("/stage/imp", "sceneimport", parms={"rootobject": "/obj", "objects": "a  b"})
    globbed = []
    monkeypatch.setattr(hou.OpNode, "glob", lambda self, pattern: globbed.append((self.path(), pattern)) or ())
    assert find(node) == [] and globbed == [("/obj", "a"), ("/obj", ""), ("/obj", "b")]


def test_sopcharacterimport_finder(scene):
    node = scene.add("/stage/char", "kinefx::sopcharacterimport", parms={
        "skelpath": houscene.nodepath("/obj/geo2"),
        "animpath": houscene.nodepath(""),
        "restpath": houscene.nodepath("/obj/geo1/OUT"),
        "setpath": houscene.nodepath("/obj/cam1"),
        "savepath": houscene.nodepath("/obj/cam1"),
        "primpath": houscene.nodepath("/obj/cam1"),
        "other": houscene.nodepath("/obj/cam1"),
    })
    assert find(node) == [hou.node("/obj/geo2"), hou.node("/obj/geo1/OUT")]


def test_sopcreate_finder_gives_the_editables(scene):
    node = scene.add("/stage/create", "sopcreate")
    scene.add("/stage/create/box", "box", category="Sop")
    scene.add("/stage/create/OUT", "null", category="Sop", flags={"display": True})
    assert find(node) == utility.node.basic_node(node).editables == [hou.node("/stage/create/OUT")]


@pytest.mark.parametrize("type_name, parms", [
    ("sopimport", {}),
    ("sceneimport", {"objects": "*"}),
    ("sceneimport", {"rootobject": "/nowhere", "objects": "*"}),
    ("sceneimport", {"rootobject": "/obj"}),
], ids=["no soppath", "no rootobject", "root names no node", "no objects"])
def test_finders_fail_with_attribute_error(scene, type_name, parms):
    node = scene.add("/stage/bad", type_name, parms=parms)
    with pytest.raises(AttributeError):
        find(node)


def test_other_node_type_is_not_in_the_table(scene):
    with pytest.raises(KeyError):
        find(scene.add("/stage/x", "null"))


# ---- loading ----------------------------------------------------------------------------------

def reload_fails(exc, match, patch):
    """Importing the module anew with `patch()` applied fails with exc; the loaded module stays."""
    module = sys.modules["lops.LOPUtility"]
    undo = patch()
    try:
        del sys.modules["lops.LOPUtility"]
        with pytest.raises(exc, match=match):
            importlib.import_module("lops.LOPUtility")
        assert "lops.LOPUtility" not in sys.modules
    finally:
        undo()
        sys.modules["lops.LOPUtility"] = module
        importlib.reload(module)
    assert list(L.relevant_parms.import_nodes) == [constants.NODETYPES.lop_nodes[k] for k, _ in TABLE]


def remove(owner, name, mapping=False):
    def patch():
        saved = owner[name] if mapping else getattr(owner, name)
        if mapping:
            del owner[name]
        else:
            delattr(owner, name)

        def undo():
            if mapping:
                owner[name] = saved
            else:
                setattr(owner, name, saved)
        return undo
    return patch


@pytest.mark.parametrize("key", [key for key, _ in TABLE])
def test_missing_table_key_fails_the_load(key):
    lop_nodes = constants.NODETYPES.lop_nodes
    order = list(lop_nodes)

    def patch():
        undo = remove(lop_nodes, key, mapping=True)()

        def restore():
            undo()
            items = [(k, lop_nodes.pop(k)) for k in order]
            lop_nodes.update(items)
        return restore
    reload_fails(KeyError, re.escape(key), patch)


@pytest.mark.parametrize("owner, name", [(hou, "OpNode"), (constants.NODETYPES, "lop_nodes"),
                                         (constants, "NODETYPES")], ids=["hou.OpNode", "lop_nodes", "NODETYPES"])
def test_missing_name_fails_the_load(owner, name):
    reload_fails(AttributeError, name, remove(owner, name))

