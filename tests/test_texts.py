"""Texts are handled as Python handles them: names and node paths may hold any code point that a
Python text holds, lone surrogates ('\\udcff', as os.fsdecode gives for undecodable bytes) among
them. Where the Python steps give a result or their own error, so do the packages; none of them
fails with UnicodeEncodeError."""
import subprocess
import sys

import pytest

import hou
import houscene
import sops
import sops.SOPJob
from sops.SOPJob import SOPJob

ODD = "geo\udcff\u00e9\U0001f600"  # a lone surrogate, a Latin-1 letter, an astral character

needs_tops = pytest.mark.skipif(sys.version_info < (3, 10), reason="the TOP wrapper and job need Python 3.10")


@pytest.fixture
def scene(tmp_path):
    return houscene.new_scene(hip=str(tmp_path / "scene.hip"))


def top_submitter(scene, parent="/tasks/topnet1", cook_target=True):
    sub = scene.add(parent + "/submit", "orvanta::submit_top")
    if cook_target:
        scene.add(parent + "/submit/cook_target", "null")
    return sub


@needs_tops
def test_default_top_job_name_keeps_the_node_name_as_written(scene):
    from tops.TOPJob import TOPJob
    from tops.TOPNode import TOPNode
    node = scene.add("/tasks/topnet1/" + ODD, "ropgeometry", parms={"framegeneration": 3})
    assert TOPJob(TOPNode(node), top_submitter(scene)).name == "[" + ODD + "][PDG]"


def _top_missing_pdg_node(scene):
    from tops.TOPNode import TOPNode
    node = scene.add("/tasks/topnet1/" + ODD, "ropgeometry", parms={"framegeneration": 2}, pdg=False)
    TOPNode(node).frames


def _top_no_cook_target(scene):
    from tops.TOPJob import TOPJob
    from tops.TOPNode import TOPNode
    node = scene.add("/tasks/topnet1/rop1", "ropgeometry", parms={"framegeneration": 3})
    TOPJob(TOPNode(node), top_submitter(scene, "/tasks/" + ODD, cook_target=False))._jobDefinition()


def _top_watch_files_without_pdg_node(scene):
    from tops.TOPJob import TOPJob
    from tops.TOPNode import TOPNode
    node = scene.add("/tasks/topnet1/" + ODD, "ropgeometry", parms={"framegeneration": 3}, pdg=False)
    TOPJob(TOPNode(node), top_submitter(scene)).setWatchFiles()


def _top_fetch_loop(scene):
    from tops.TOPNode import TOPNode
    path = "/tasks/topnet1/" + ODD
    scene.add(path, "ropfetch", parms={"roppath": houscene.nodepath(path), "outputsfrom": 0,
                                       "customoutput": houscene.disabled("")})
    TOPNode(hou.node(path)).operation


def _top_frame_range_parm_missing(scene):
    from tops.TOPNode import TOPNode
    TOPNode(scene.add("/tasks/topnet1/" + ODD, "ropgeometry", parms={"framegeneration": 1})).frames


@needs_tops
@pytest.mark.parametrize("run, error, text", [
    (_top_missing_pdg_node, hou.NodeError,
     "/tasks/topnet1/%s has no PDG node, so its work items cannot give a frame range." % ODD),
    (_top_no_cook_target, hou.NodeError, "/tasks/%s/submit has no cook target" % ODD),
    (_top_watch_files_without_pdg_node, hou.NodeError,
     "/tasks/topnet1/%s has no PDG node, so it has no work items to watch." % ODD),
    (_top_fetch_loop, hou.NodeError,
     "The ROP Fetch chain /tasks/topnet1/{0} -> /tasks/topnet1/{0} leads back".format(ODD)),
    (_top_frame_range_parm_missing, ValueError,
     "{0} at /tasks/topnet1/{0} does not have a valid frame range parm.".format(ODD)),
])
def test_error_messages_hold_node_names_as_written(scene, run, error, text):
    with pytest.raises(error) as info:
        run(scene)
    assert text in str(info.value)


def test_an_unexpected_keyword_is_a_type_error_with_the_interpreters_text(scene):
    def _setWatchFiles(self, project=None):
        pass

    with pytest.raises(TypeError) as python:
        _setWatchFiles(None, **{ODD: 1})
    with pytest.raises(TypeError) as ours:
        SOPJob._setWatchFiles(object.__new__(SOPJob), **{ODD: 1})
    # The interpreter names a Python function by its qualified name: compare what follows it.
    assert str(ours.value) == "SOPJob._setWatchFiles() " + str(python.value).split("() ", 1)[1]


IMPORTS = r'''
import importlib, sys
import sops, rops, lops, tops
results = []
for name in ("missing_%s" % ODD, "sops.%s" % ODD, "%s.SOPNode" % ODD, "sops.SOPNode.%s" % ODD, "sops" + ODD):
    try:
        importlib.import_module(name)
        results.append("imported")
    except ModuleNotFoundError as e:
        results.append(e.name in (name, name.split(".")[0]))  # a missing parent is named alone
    except BaseException as e:
        results.append(type(e).__name__)
finder = [f for f in sys.meta_path if getattr(f, "_package", None) == "sops"][0]
results.append(finder.find_spec(ODD) is None and finder.find_spec("sops." + ODD) is None)
import sops.SOPNode
results.append(sops.SOPNode.__name__)
print(results)
'''


def test_imports_of_missing_modules_with_any_name_fail_as_the_import_system_says():
    # A fresh interpreter: the packages' finders are the only ones added to sys.meta_path.
    import os, pathlib
    root = pathlib.Path(__file__).resolve().parents[1]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(root / "support"), str(root / "hostsim")]))
    script = "ODD = %a\n" % ODD + IMPORTS
    proc = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True)
    assert proc.stdout.strip() == str([True] * 5 + [True, "sops.SOPNode"]), proc.stdout + proc.stderr
