"""husk.findAssetDependencies on a stage whose layers reach many layer files and textures.

The scene, written to a temporary folder: an in-memory stage (as a LOP stage is) whose root
layer has SUBLAYERS file sublayers, each referencing asset layers, and references further asset
layers itself; every layer holds two texture attributes. The disk scan reaches the sublayers
and their assets, the reference scan the root layer's assets; the husk's usd_file is left unset.

floor: UsdUtils.ComputeAllDependencies alone, called with the same arguments as the scan calls
it (recorded once, replayed in a plain loop). own = wall - floor is the share of the scan itself:
pathlib, the usdz pattern, the sets and lists. Growth: the time at 2N over the time at N.
"""
import pathlib
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "support"), str(ROOT / "hostsim"), str(ROOT / "bench")]

import harness  # noqa: E402

SUBLAYERS = 10
REPEAT = 7


def build_scene(folder, layers):
    """A stage reaching `layers` layer files and 2 * `layers` textures under `folder`."""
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


class RecordingUsdUtils:
    def __init__(self, real):
        self.real = real
        self.calls = []

    def ComputeAllDependencies(self, path):
        self.calls.append(path)
        return self.real.ComputeAllDependencies(path)


def measure(layers):
    from pxr import UsdUtils

    import lops.LOPUtility as L

    with tempfile.TemporaryDirectory() as folder:
        stage = build_scene(folder, layers)
        h = L.husk(stage)
        file_set, usd_files, texture_files = h.findAssetDependencies()
        assert len(usd_files) == layers and len(texture_files) == 2 * layers, (len(usd_files), len(texture_files))
        assert len(file_set) == 3 * layers

        recorder = RecordingUsdUtils(UsdUtils)
        L.UsdUtils = recorder
        try:
            h.findAssetDependencies()
        finally:
            L.UsdUtils = UsdUtils
        calls = recorder.calls
        compute = UsdUtils.ComputeAllDependencies

        def floor():
            for path in calls:
                compute(path)

        # Interleaved, best of REPEAT each, so that drift of the machine falls on both.
        walls, floors = [], []
        for _ in range(REPEAT):
            walls.append(harness.best_of(h.findAssetDependencies, 1))
            floors.append(harness.best_of(floor, 1))
        return min(walls), min(floors), len(calls)


def main(n=1000):
    import lops.LOPUtility  # noqa: F401  (fails here, not inside a scene, when the build is missing)

    rows = []
    for layers in (n, 2 * n):
        t0 = time.perf_counter()
        wall, floor, calls = measure(layers)
        rows.append((layers, calls, wall, floor, time.perf_counter() - t0))
    print("findAssetDependencies: layer files / textures, ComputeAllDependencies calls, times in ms")
    print("%8s %8s %6s %10s %10s %10s %8s" % ("layers", "textures", "calls", "wall", "floor", "own", "over"))
    for layers, calls, wall, floor, _ in rows:
        print("%8d %8d %6d %10.2f %10.2f %10.2f %7.1f%%" % (layers, 2 * layers, calls, wall * 1e3, floor * 1e3,
                                                         (wall - floor) * 1e3, 100.0 * (wall - floor) / floor))
    (_, _, wall1, floor1, _), (_, _, wall2, floor2, _) = rows
    print("growth 2N/N: wall %.2fx, floor %.2fx" % (wall2 / wall1, floor2 / floor1))


if __name__ == "__main__":
    main()
