"""TOP job: the frames and the watch files of a TOP node with N work items.

The scene: a Geometry ROP TOP node (frames from its work items, framegeneration 2) with N work
items, each with its frame and one expected output file; a TOP submitter with a cook target.
A submission builds the wrapper, reads its frames, builds the job and makes its watch files
(setWatchFiles: each work item selected in turn, its outputs turned into file patterns).
"""
import contextlib
import sys

import houscene
from harness import Scenario


@contextlib.contextmanager
def work_items(n):
    from tops.TOPJob import TOPJob
    from tops.TOPNode import TOPNode
    scene = houscene.new_scene(hip="/shots/bench/scene.hip")
    items = [dict(frame=f, attribs={"frame": f}, outputs=["/shots/bench/geo/sim.%04d.bgeo.sc" % f])
             for f in range(1001, 1001 + n)]
    node = scene.add("/tasks/topnet1/ropgeometry1", "ropgeometry", work_items=items, parms={
        "framegeneration": 2, "sopoutput": "$HIP/geo/sim.$F4.bgeo.sc"})
    submitter = scene.add("/tasks/topnet1/submit", "orvanta::submit_top")
    scene.add("/tasks/topnet1/submit/cook_target", "null")

    def submit():
        wrapper = TOPNode(node)
        wrapper.frames
        job = TOPJob(wrapper, submitter)
        job.setWatchFiles()

    yield submit


SCENARIOS = [] if sys.version_info < (3, 10) else [
    Scenario("TOP job", "TOPNode and its frames, TOPJob and setWatchFiles() for a TOP node with N work items",
             "%d work items", work_items, 2500),
]
