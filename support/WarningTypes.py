"""Warning kinds: the checks that a node wrapper runs over the nodes of its submission.

``SOPNodeWarningTypes``, ``ROPNodeWarningTypes``, ``LOPNodeWarningTypes`` and ``TOPNodeWarningTypes``
are tuples of checks. A check is called with one Houdini node and gives a ``Warning`` or None; its
``node_kinds`` names the general node kinds (``constants.NODETYPES.general_type``) that it wants to
see among the wrapped node's ancestors and children besides the wrapped node itself
(``utility.node.ov_node._nodesToCheckForWarnings_iter``).
"""

import pathlib

import hou

import constants


class Warning(object):
    """One warning: ``kind`` (the check's name), ``node`` (the node's path) and ``message``."""

    __slots__ = ("kind", "node", "message")

    def __init__(self, kind, node, message):
        self.kind = kind
        self.node = node
        self.message = message

    def to_dict(self):
        return {"kind": self.kind, "node": self.node, "message": self.message}

    def __eq__(self, other):
        if not isinstance(other, Warning):
            return NotImplemented
        return self.to_dict() == other.to_dict()

    def __ne__(self, other):
        result = self.__eq__(other)
        return result if result is NotImplemented else not result

    def __hash__(self):
        return hash((self.kind, self.node, self.message))

    def __getstate__(self):
        return self.to_dict()

    def __setstate__(self, state):
        for name in self.__slots__:
            setattr(self, name, state[name])

    def __repr__(self):
        return "Warning(%r, %r, %r)" % (self.kind, self.node, self.message)


class Check(object):
    """Base of the checks: ``kind`` names the warning, ``node_kinds`` the relatives to check."""

    kind = "check"
    node_kinds = ()

    def __call__(self, node):
        message = self.test(node)
        return Warning(self.kind, node.path(), message) if message else None

    def test(self, node):
        """The warning's message for ``node``, or None when the node passes."""
        raise NotImplementedError

    def __repr__(self):
        return "%s()" % type(self).__name__


class BypassedNode(Check):
    """A bypassed node: the submitted node itself, or a file cache, object merge or import node
    that it reads through, so that its files or geometry are missing on the farm."""

    kind = "bypassed"
    node_kinds = ("filecache", "objectMerge", "allImport")

    def test(self, node):
        if node.isGenericFlagSet(hou.nodeFlag.Bypass):
            return "%s is bypassed: the farm will not cook it." % node.path()
        return None


def _project_directory():
    """The scene's project: $JOB when it is set, else the scene's directory $HIP."""
    job = hou.text.expandString("$JOB")
    if job and not job.startswith("$"):
        return job
    return hou.text.expandString("$HIP")


def _is_inside(path, directory):
    try:
        pathlib.PurePath(path).relative_to(pathlib.PurePath(directory))
        return True
    except ValueError:
        return False


class OutputOutsideProject(Check):
    """An output path outside the scene's project ($JOB, else $HIP): render nodes cannot always
    reach it and the artist may not find the results."""

    kind = "output_outside_project"

    def test(self, node):
        parm = constants.NODETYPES.output_parm(node)
        if not parm:
            return None
        output = parm.evalAsString()
        if not output or not pathlib.PurePath(output).is_absolute():
            return None
        project = _project_directory()
        if _is_inside(output, project):
            return None
        return "The output %s of %s lies outside the project %s." % (output, parm.name(), project)


class FileCacheNotLoading(Check):
    """A File Cache that does not load from disk: the farm cooks its input again instead of
    reading the cache."""

    kind = "filecache_not_loading"
    node_kinds = ("filecache",)

    def test(self, node):
        if constants.NODETYPES.general_type(node) != "filecache":
            return None
        parm = node.parm("loadfromdisk")
        if parm is not None and not parm.eval():
            return "%s does not load from disk: its input is cooked again on the farm." % node.path()
        return None


class MissingCamera(Check):
    """A render node whose "camera" parameter names no node."""

    kind = "missing_camera"

    def test(self, node):
        if node.type().category() != hou.ropNodeTypeCategory():
            return None
        parm = node.parm("camera")
        if parm is None or not parm.evalAsString():
            return None
        if parm.evalAsNode() is None:
            return "The camera %s of %s does not exist." % (parm.evalAsString(), node.path())
        return None


SOPNodeWarningTypes = (BypassedNode(), FileCacheNotLoading(), OutputOutsideProject())
ROPNodeWarningTypes = (BypassedNode(), OutputOutsideProject(), MissingCamera())
LOPNodeWarningTypes = (BypassedNode(), OutputOutsideProject())
TOPNodeWarningTypes = (BypassedNode(), OutputOutsideProject())
