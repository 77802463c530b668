"""SOP node: SOPNode.parse(), the file set and tree of a SOP network and the networks it merges.

Two scenes: N source networks with one File Cache each (explicit path, no files on disk), merged
by hubs of 10 object-merge entries, the hubs merged by the root network that is parsed; and a
chain of N networks, each merging the next, the last one holding the File Cache.
"""
import contextlib

import houscene
from harness import Scenario

FAN = 10


def merge(scene, path, targets):
    instances = [{"enable#": 1, "objpath#": houscene.nodepath(t), "xform#": 0} for t in targets]
    return scene.add(path, "object_merge", parms={"numobj": houscene.multiparm(instances)})


def file_cache(scene, network, path):
    scene.add(network + "/filecache1", "filecache::2.0", parms={
        "filemethod": houscene.menu(("constructed", "explicit"), value="explicit"),
        "file": path, "sopoutput": path})
    scene.add(network + "/OUT", "null", inputs=["filecache1"])


def fan_in_scene(n):
    scene = houscene.new_scene(hip="/shots/bench/scene.hip")
    sources = []
    for i in range(n):
        file_cache(scene, "/obj/src%d" % i, "$HIP/cache/src%d.$F4.bgeo.sc" % i)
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
    for i in range(depth - 1):
        merge(scene, "/obj/geo%d/merge1" % i, ["/obj/geo%d/OUT" % (i + 1)])
        scene.add("/obj/geo%d/OUT" % i, "null", inputs=["merge1"])
    file_cache(scene, "/obj/geo%d" % (depth - 1), "$HIP/deep.$F4.bgeo.sc")
    return scene.node("/obj/geo0/OUT")


def parse(make_scene):
    @contextlib.contextmanager
    def build(n):
        from sops.SOPNode import SOPNode
        node = make_scene(n)
        yield lambda: SOPNode(node).parse()

    return build


SCENARIOS = [
    Scenario("SOP node, merged networks", "SOPNode(node).parse() of a network that merges N networks, "
             "each with a File Cache, through hubs of 10 object merges", "%d networks",
             parse(fan_in_scene), 1000),
    Scenario("SOP node, merge chain", "SOPNode(node).parse() of the first of N networks that each "
             "merge the next, the last with a File Cache", "chain of %d", parse(chain_scene), 2500),
]
