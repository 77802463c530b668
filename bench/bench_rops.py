"""ROP jobs: a submission of every ROP of an /out network.

The scene: N ROPs in /out, in turn a Geometry ROP writing a SOP network with a File Cache, a
Mantra ROP and a Karma ROP, each with its frame range; one submitter whose frame range and take
come from its own parameters. Each ROP is submitted as the job base does it: the wrapper and the
job are built, then the job's hooks and the wrapper's members are read.
"""
import contextlib

import houscene
from harness import Scenario
from bench_sops import file_cache


def rop_network(n):
    scene = houscene.new_scene(hip="/shots/bench/scene.hip")
    rops = []
    for i in range(n):
        kind = i % 3
        frames = {"trange": 1, "f": (1001, 1100 + i % 7, 1)}
        if kind == 0:
            file_cache(scene, "/obj/geo%d" % i, "$HIP/cache/geo%d.$F4.bgeo.sc" % i)
            rops.append(scene.add("/out/geometry%d" % i, "geometry", parms=dict(
                frames, soppath=houscene.nodepath("/obj/geo%d/OUT" % i), sopoutput="$HIP/geo/geo%d.$F4.bgeo.sc" % i)))
        elif kind == 1:
            rops.append(scene.add("/out/mantra%d" % i, "ifd", parms=dict(
                frames, vm_picture="$HIP/render/m%d.$F4.exr" % i, take="_current_")))
        else:
            rops.append(scene.add("/out/karma%d" % i, "karma", parms=dict(frames, picture="$HIP/render/k%d.$F4.exr" % i)))
    submitter = scene.add("/out/orvanta1", "orvanta::submit_rop", parms={
        "frame_range_source": 1, "trange": 1, "f": (1001, 1100, 1), "take": 1})
    return rops, submitter


@contextlib.contextmanager
def build(n):
    from rops.ROPJob import ROPJob
    from rops.ROPNode import ROPNode
    rops, submitter = rop_network(n)

    def submit_all():
        for rop in rops:
            wrapper = ROPNode(rop)
            job = ROPJob(wrapper, submitter)
            job._jobDefinition()
            job._setWatchFiles()
            job._serialize()
            job._upload_files
            job.plugins_list
            wrapper._parseFileTree()
            wrapper.frames
            wrapper.operation
            wrapper.warnings
            wrapper.valid

    yield submit_all


SCENARIOS = [
    Scenario("ROP jobs", "a submission of each of N ROPs of /out (ROPNode, ROPJob: job definition, watch files, "
             "plug-ins with the SOP job of a Geometry ROP, file tree, frames, operation, warnings, valid)",
             "%d ROPs", build, 300),
]
