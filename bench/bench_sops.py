"""SOPNode.parse() on networks of N file caches reached through object-merge fan-ins."""
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "support"), str(ROOT / "hostsim"), str(ROOT / "bench")]

import houscene  # noqa: E402
from harness import wall_and_floor  # noqa: E402

FAN = 10


def merge(scene, path, targets):
    instances = [{"enable#": 1, "objpath#": houscene.nodepath(t), "xform#": 0} for t in targets]
    return scene.add(path, "object_merge", parms={"numobj": houscene.multiparm(instances)})


def fan_in_scene(n):
    """n source networks with one file cache each, merged by hubs of FAN entries, all merged by the root."""
    scene = houscene.new_scene(hip="/shots/bench/scene.hip")
    sources = []
    for i in range(n):
        scene.add("/obj/src%d/filecache1" % i, "filecache::2.0", parms={
            "filemethod": houscene.menu(("constructed", "explicit"), value="explicit"),
            "file": "$HIP/cache/src%d.$F4.bgeo.sc" % i,
            "sopoutput": "$HIP/cache/src%d.$F4.bgeo.sc" % i})
        scene.add("/obj/src%d/OUT" % i, "null", inputs=["filecache1"])
        sources.append("/obj/src%d/OUT" % i)
    hubs = []
    for h in range(0, n, FAN):
        merge(scene, "/obj/hub%d/merge1" % h, sources[h:h + FAN])
        scene.add("/obj/hub%d/OUT" % h, "null", inputs=["merge1"])
        hubs.append("/obj/hub%d/OUT" % h)
    merge(scene, "/obj/root/merge1", hubs)
    return scene.add("/obj/root/OUT", "null", inputs=["merge1"])


def chain_scene(depth):
    scene = houscene.new_scene(hip="/shots/bench/scene.hip")
    for i in range(depth):
        if i < depth - 1:
            merge(scene, "/obj/geo%d/merge1" % i, ["/obj/geo%d/OUT" % (i + 1)])
            scene.add("/obj/geo%d/OUT" % i, "null", inputs=["merge1"])
        else:
            scene.add("/obj/geo%d/filecache1" % i, "filecache::2.0", parms={
                "filemethod": houscene.menu(("constructed", "explicit"), value="explicit"),
                "file": "$HIP/deep.$F4.bgeo.sc", "sopoutput": "$HIP/deep.$F4.bgeo.sc"})
            scene.add("/obj/geo%d/OUT" % i, "null", inputs=["filecache1"])
    return scene.node("/obj/geo0/OUT")


def measure(node):
    from sops.SOPNode import SOPNode
    result = {}

    def run():
        result["pair"] = SOPNode(node).parse()

    wall, floor, calls = wall_and_floor(run)
    return wall, floor, calls, len(result["pair"][0])


def main():
    rows = []
    print("SOPNode.parse()  (times in ms; own = wall - floor)")
    print("%-22s %9s %9s %9s %7s %9s %8s %7s" % ("scene", "wall", "floor", "own", "own %", "calls", "files", "growth"))
    previous = None
    for n in (1000, 2000, 4000):
        wall, floor, calls, files = measure(fan_in_scene(n))
        growth = "" if previous is None else "%.2fx" % (wall / previous)
        previous = wall
        rows.append((n, wall, floor))
        print("%-22s %9.1f %9.1f %9.1f %6.1f%% %9d %8d %7s" % (
            "fan-in N=%d" % n, wall * 1e3, floor * 1e3, (wall - floor) * 1e3, 100 * (wall - floor) / floor,
            calls, files, growth))
    wall, floor, calls, files = measure(chain_scene(5000))
    print("%-22s %9.1f %9.1f %9.1f %6.1f%% %9d %8d %7s" % (
        "chain depth 5000", wall * 1e3, floor * 1e3, (wall - floor) * 1e3, 100 * (wall - floor) / floor,
        calls, files, ""))
    return rows


if __name__ == "__main__":
    main()
