"""Stand-in for Houdini's ``pdg`` module: PDG nodes, work items and files.

- ``pdg.Node.workItems`` is a property giving a new list of the node's ``pdg.WorkItem`` objects (empty,
  so false, until the node's TOP node generated them). ``staticWorkItems`` is the same list.
- ``pdg.WorkItem``: ``index`` (int, position in the node unless the generator gave one), ``id`` (int,
  unique in the scene), ``name`` (``<node name>_<index + 1>`` unless given), ``frame`` (float; 0.0 and
  ``hasFrame`` False when the generator gave none), ``node`` (the ``pdg.Node``),
  ``expectedOutputFiles`` (list of ``pdg.File``), ``outputFiles`` (the expected files once the work item
  is cooked, with type Generated), ``attribValue(name, index=0)``.
- Attributes are only those the generator listed: ``attribValue("frame")`` is None unless "frame" is
  among them (``WorkItem.frame`` is separate; whether Houdini's work items answer
  ``attribValue("frame")`` is unverified, see hostsim/README.md). A value that is a list or tuple is an array attribute;
  ``attribValue`` gives item ``index`` of it, or None when the index is out of range. ``work_item[name]``
  gives the attribute's values as a list (KeyError when absent).
- ``pdg.File``: ``path``, ``tag``, ``hash``, ``type`` (``pdg.fileType``); files compare by (path, tag).
"""

from __future__ import annotations

import enum


class fileType(enum.IntEnum):
    Expected = 0
    Generated = 1
    Runtime = 2
    RuntimeExpected = 3


class workItemState(enum.IntEnum):
    Undefined = 0
    Uncooked = 1
    Waiting = 2
    Scheduled = 3
    Cooking = 4
    CookedSuccess = 5
    CookedCache = 6
    CookedFail = 7
    CookedCancel = 8


class File(object):
    """A file of a work item."""

    def __init__(self, path="", tag="", hash=0, own=False, type=fileType.Expected):
        self.path = str(path)
        self.tag = tag
        self.hash = hash
        self.own = own
        self.type = type

    @property
    def local_path(self):
        return self.path

    def __eq__(self, other):
        return isinstance(other, File) and (self.path, self.tag) == (other.path, other.tag)

    def __ne__(self, other):
        return not self.__eq__(other)

    def __hash__(self):
        return hash((self.path, self.tag))

    def __repr__(self):
        return "<pdg.File path=%r tag=%r>" % (self.path, self.tag)


class WorkItem(object):
    """A PDG work item."""

    def __init__(self, node, index, id, name, frame=None, attribs=None, outputs=()):
        self._node = node
        self._index = index
        self._id = id
        self._name = name
        self._has_frame = frame is not None
        self._frame = float(frame) if frame is not None else 0.0
        self._attribs = {}
        for key, value in (attribs or {}).items():
            self._attribs[key] = list(value) if isinstance(value, (list, tuple)) else [value]
        self._expected = []
        for out in outputs:
            if isinstance(out, File):
                self._expected.append(out)
            elif isinstance(out, (list, tuple)):
                self._expected.append(File(*out))
            else:
                self._expected.append(File(out))
        self._outputs = []
        self._state = workItemState.Uncooked

    index = property(lambda self: self._index)
    id = property(lambda self: self._id)
    name = property(lambda self: self._name)
    frame = property(lambda self: self._frame)
    hasFrame = property(lambda self: self._has_frame)
    node = property(lambda self: self._node)
    state = property(lambda self: self._state)
    isStatic = property(lambda self: True)

    @property
    def expectedOutputFiles(self):
        return list(self._expected)

    @property
    def outputFiles(self):
        return list(self._outputs)

    @property
    def attribNames(self):
        return list(self._attribs)

    def attribValue(self, name, index=0):
        values = self._attribs.get(name)
        if values is None or not 0 <= index < len(values):
            return None
        return values[index]

    def attribArray(self, name):
        values = self._attribs.get(name)
        return None if values is None else list(values)

    def stringAttribValue(self, name, index=0):
        value = self.attribValue(name, index)
        return None if value is None else str(value)

    def intAttribValue(self, name, index=0):
        value = self.attribValue(name, index)
        return None if value is None else int(value)

    def floatAttribValue(self, name, index=0):
        value = self.attribValue(name, index)
        return None if value is None else float(value)

    def hasAttrib(self, name):
        return name in self._attribs

    def __getitem__(self, name):
        return list(self._attribs[name])

    def __repr__(self):
        return "<pdg.WorkItem %s index=%d>" % (self._name, self._index)


class Node(object):
    """The PDG node of a TOP node."""

    def __init__(self, name, top_node=None):
        self._name = name
        self._top_node = top_node
        self._work_items = []
        self._generated = False

    name = property(lambda self: self._name)

    @property
    def workItems(self):
        return list(self._work_items)

    staticWorkItems = workItems

    @property
    def isGenerated(self):
        return self._generated

    def topNode(self):
        """Stand-in helper: the hou.TopNode this PDG node belongs to."""
        return self._top_node

    def _set_work_items(self, entries):
        """Make work items from generator dicts (see houscene) and mark the node generated."""
        from hou._session import S
        items = []
        for position, entry in enumerate(entries):
            if isinstance(entry, WorkItem):
                items.append(entry)
                continue
            entry = dict(entry)
            index = entry.pop("index", position)
            name = entry.pop("name", None) or "%s_%d" % (self._name, index + 1)
            wi = WorkItem(self, index, S.next_work_item_id, name, entry.pop("frame", None),
                          entry.pop("attribs", None), entry.pop("outputs", ()))
            if entry:
                raise TypeError("unknown work item keys: %s" % ", ".join(sorted(entry)))
            S.next_work_item_id += 1
            items.append(wi)
        self._work_items = items
        self._generated = True

    def _cook(self):
        for wi in self._work_items:
            wi._outputs = [File(f.path, f.tag, f.hash, f.own, fileType.Generated) for f in wi._expected]
            wi._state = workItemState.CookedSuccess

    def _dirty(self):
        self._work_items = []
        self._generated = False

    def __repr__(self):
        return "<pdg.Node %s>" % self._name
