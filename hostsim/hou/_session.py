"""The global state of the stand-in Houdini session (one per process, reset by houscene.new_scene).

Frame model: ``frame`` is the playbar's current frame. Selecting a work item on a TOP node moves
the playbar to the work item's frame (as if ``hou.setFrame`` were called) and remembers the previous
frame; clearing the selection (``setSelectedWorkItem(-1)``) moves it back. A later
``hou.setFrame`` simply sets the frame.
"""

from __future__ import annotations

import collections
import os

Call = collections.namedtuple("Call", "name target kwargs")


class Take(object):
    """A take; the root take is "Main"."""

    def __init__(self, name, parent=None):
        self._name = name
        self._parent = parent
        self._children = []
        if parent is not None:
            parent._children.append(self)

    def name(self):
        return self._name

    def parent(self):
        return self._parent

    def children(self):
        return tuple(self._children)

    def path(self):
        names = []
        take = self
        while take is not None:
            names.append(take._name)
            take = take._parent
        return "/".join(reversed(names))

    def addChildTake(self, name=None):
        from . import _errors
        if name is None:
            i = 1
            while find_take("take%d" % i) is not None:
                i += 1
            name = "take%d" % i
        if find_take(name) is not None:
            raise _errors.OperationFailed("A take named %s already exists" % name)
        return Take(name, self)

    def isCurrent(self):
        return S.current_take is self

    def __repr__(self):
        return "<hou.Take %s>" % self._name


Take.__module__ = "hou"


def all_takes():
    out = []
    stack = [S.root_take]
    while stack:
        take = stack.pop(0)
        out.append(take)
        stack[0:0] = take._children
    return out


def find_take(name):
    for take in all_takes():
        if take._name == name:
            return take
    return None


class Session(object):
    def __init__(self):
        self.clipboard = []          # texts given to hou.ui.copyTextToClipboard
        self.dialogs = []            # dicts recorded by hou.ui.displayMessage
        self.dialog_answers = []     # queued button indices
        self.calls = []              # Call records
        self.reset()

    def reset(self, hip=None, frame=1.0, frame_range=(1.0, 240.0), playback_range=None, fps=24.0,
              version=(20, 5, 410), ui_available=True):
        if hip is None:
            hip = os.path.join(os.getcwd(), "untitled.hip")
        hip = str(hip).replace("\\", "/")
        if not (hip.startswith("/") or (len(hip) > 2 and hip[1] == ":" and hip[2] == "/")):
            hip = os.path.join(os.getcwd(), hip).replace("\\", "/")
        self.hip = hip
        self.frame = float(frame)
        self.frame_range = (float(frame_range[0]), float(frame_range[1]))
        self.playback_range = (tuple(float(f) for f in playback_range) if playback_range
                               else self.frame_range)
        self.fps = float(fps)
        self.version = tuple(version)
        self.ui_available = ui_available
        self.vars = {}
        self.root_take = Take("Main")
        self.current_take = self.root_take
        del self.clipboard[:]
        del self.dialogs[:]
        del self.dialog_answers[:]
        del self.calls[:]
        self.selected = None         # (TopNode, pdg.WorkItem) or None
        self.frame_before_selection = None
        self.pwd = None              # set by _nodes.reset to the root node
        self.root = None
        self.expr_node = []          # stack of nodes whose parm expression is being evaluated
        self.next_work_item_id = 1

    def record(self, name, target=None, **kwargs):
        self.calls.append(Call(name, target, kwargs))


S = Session()
