"""Node bases of the submitter's node wrappers.

``ov_node`` is the base of every node wrapper (SOP, ROP, LOP, TOP). Its constructor stores the
Houdini node as ``node`` and nothing else, so that a wrapper may define any other member (``frames``,
``operation``, ``output_parm`` ...) as a read-only property. Everything the base offers is computed
from ``node`` when it is read; nothing is cached, so a wrapper always sees the scene as it is.
"""

import os

import hou

import constants
from utility.func_library import dictByPath, expandHoudiniVariables, leafFromParm, nodeKeyPath, update

#: Kinds that every ``NodeGroups`` has as attributes, empty lists when no node is of that kind.
GROUP_KINDS = ("objectMerge", "filecache", "allImport")

#: Key under a node's path where ``mapTreeForPaths`` puts the files of a kind.
DEPENDENCIES = "dependencies"


class NodeGroups(object):
    """Houdini nodes grouped by general node kind (``constants.NODETYPES.general_type``).

    One attribute per kind, each a list of nodes in the order given. "objectMerge", "filecache" and
    "allImport" are always present; any other kind only when a node of that kind was given, so an
    absent kind raises ``AttributeError`` (read it with ``getattr(groups, kind, [])``). Nodes of no
    kind are left out.
    """

    def __init__(self, nodes):
        for kind in GROUP_KINDS:
            setattr(self, kind, [])
        for node in nodes:
            kind = constants.NODETYPES.general_type(node)
            if kind:
                self.__dict__.setdefault(kind, []).append(node)

    def __repr__(self):
        return "NodeGroups(%s)" % ", ".join(
            "%s=[%s]" % (kind, ", ".join(node.path() for node in nodes)) for kind, nodes in vars(self).items())


class ov_node(object):
    """Base of the node wrappers.

    - ``ancestors``: the node's input ancestors (``inputAncestors()``) grouped by kind;
    - ``children``: every node inside the node, at any depth (``allSubChildren()``), grouped by kind;
    - ``_nodesToCheckForWarnings_iter(kinds)`` and ``_discoverWarnings(nodes, kinds)``: warning
      discovery with the checks of a ``WarningTypes`` tuple;
    - ``_parseFileTree()``: (file set, file tree) of the existing files named by the node's own file
      parameters, its output parameter excluded; wrappers that know their inputs override it;
    - ``mapTreeForPaths(paths, kind)``: a file tree of paths under the node.
    """

    def __init__(self, node):
        if node is None:
            raise TypeError("a node wrapper needs a Houdini node, not None")
        self.node = node

    @property
    def ancestors(self):
        return NodeGroups(self.node.inputAncestors())

    @property
    def children(self):
        return NodeGroups(self.node.allSubChildren())

    def _nodesToCheckForWarnings_iter(self, kinds):
        """The node itself, then its ancestors and children of the kinds that the checks ask for.

        Each check of ``kinds`` names in ``node_kinds`` the general node kinds that it wants to see
        beside the wrapped node. Each node is given once.
        """
        wanted = set()
        for check in kinds:
            wanted.update(getattr(check, "node_kinds", ()))
        yield self.node
        seen = {self.node.path()}
        if not wanted:
            return
        for groups in (self.ancestors, self.children):
            for kind in sorted(wanted):
                for node in getattr(groups, kind, ()):
                    if node.path() not in seen:
                        seen.add(node.path())
                        yield node

    def _discoverWarnings(self, nodes, kinds):
        """The warnings that the checks of ``kinds`` find on ``nodes``, lazily, node by node."""
        for node in nodes:
            for check in kinds:
                warning = check(node)
                if warning is not None:
                    yield warning

    def _parseFileTree(self):
        output = constants.NODETYPES.output_parm(self.node)
        output_path = (output.node().path(), output.name()) if output else None
        file_set, file_tree = set(), {}
        for parm, path in self.node.fileReferences(recurse=False):
            if parm is not None and (parm.node().path(), parm.name()) == output_path:
                continue
            for file in expandHoudiniVariables(path, constants.RE.perFrameSpec, parm=parm):
                if os.path.isfile(file):
                    file_set.add(file)
                    file_tree = update(file_tree, dictByPath(leafFromParm(parm), file))
        return file_set, file_tree

    def mapTreeForPaths(self, paths, kind):
        """A file tree holding the distinct ``paths`` (path objects or texts, POSIX text in the tree)
        as one list at the node's path, "dependencies", ``kind``; an empty tree for no paths."""
        files = []
        for path in paths:
            text = path.as_posix() if hasattr(path, "as_posix") else str(path)
            if text not in files:
                files.append(text)
        if not files:
            return {}
        return dictByPath(nodeKeyPath(self.node) + (DEPENDENCIES, kind), files)


class basic_node(ov_node):
    """A plain wrapper for nodes that need no wrapper of their own.

    ``editables``: the SOP nodes directly inside the node (for a SOP Create LOP, its SOP network):
    those with the display flag when any has it, else all of them.
    """

    @property
    def editables(self):
        sops = [child for child in self.node.children()
                if child.type().category() == hou.sopNodeTypeCategory()]
        shown = [child for child in sops if child.isGenericFlagSet(hou.nodeFlag.Display)]
        return shown or sops
