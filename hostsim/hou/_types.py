"""Node type categories and node types.

There is one ``NodeTypeCategory`` object per category name and one ``NodeType`` object per
(category, type name) pair, for the whole process: scene resets keep them, so tables built at import
time (``constants``) stay valid. Both compare by identity and are hashable.

Deviation from Houdini: ``hou.nodeType(category, name)`` never returns None; an unknown name
creates the type on first request (real Houdini only knows installed types).

``NodeType.name()`` is the full internal name, namespace and version included (``filecache::2.0``).
``nameComponents()`` splits ``[scope::][namespace::]core[::version]`` into the 4-tuple
(scope network type, namespace, core name, version): components holding ``/`` are the scope
(``Sop/subnet``), a last component made of digits and dots is the version, the last remaining
component is the core name and any remaining before it form the namespace (``labs::x::1.0`` ->
``('', 'labs', 'x', '1.0')``).

``isManager()`` is True for types of the Manager category (the types of /obj, /out, /stage, /tasks)
unless set otherwise. ``description()`` defaults to the core name.
``childTypeCategory()`` is the category of the nodes that a node of this type holds: managers by
their name (obj Object, out Driver, stage Lop, tasks TopNet, ...), the networks ropnet, lopnet,
topnet, sopnet, geo, matnet, dopnet, ... by theirs, any other Object-level type Sop (an Object
``subnet``: Object), and None for other types (the scene builder then keeps the parent's category).
"""

from __future__ import annotations

import re

CATEGORY_NAMES = ("Object", "Sop", "Driver", "Dop", "Vop", "VopNet", "Chop", "ChopNet", "Cop2",
                  "CopNet", "Cop", "Shop", "Manager", "Director", "Lop", "Top", "TopNet", "Data")

_VERSION = re.compile(r"^[0-9]+(\.[0-9]+)*$")


class NodeTypeCategory(object):
    """A node type category (``Sop``, ``Driver``, ``Lop``, ...)."""

    def __init__(self, name, label=None):
        self._name = name
        self._label = label or name
        self._types = {}

    def name(self):
        return self._name

    def label(self):
        return self._label

    def typeName(self):
        return self._name

    def nodeTypes(self):
        """The types of this category that the process has used so far, by name."""
        return dict(self._types)

    def nodeType(self, type_name):
        return node_type(self, type_name)

    def __repr__(self):
        return "<hou.NodeTypeCategory for %s>" % self._name


NodeTypeCategory.__module__ = "hou"

_categories = dict((name, NodeTypeCategory(name)) for name in CATEGORY_NAMES)


def category(name_or_category):
    if isinstance(name_or_category, NodeTypeCategory):
        return name_or_category
    cat = _categories.get(name_or_category)
    if cat is None:
        cat = _categories[name_or_category] = NodeTypeCategory(name_or_category)
    return cat


def categories():
    return dict(_categories)


def split_name(name):
    parts = name.split("::")
    version = ""
    if len(parts) > 1 and _VERSION.match(parts[-1]):
        version = parts.pop()
    scope = []
    while len(parts) > 1 and "/" in parts[0]:
        scope.append(parts.pop(0))
    core = parts.pop() if parts else ""
    return ("::".join(scope), "::".join(parts), core, version)


# What a node of a given type holds. Managers by type name; other networks by type name; the rest
# follow their own category (see houscene / NodeType.childTypeCategory).
MANAGER_CHILDREN = {"obj": "Object", "out": "Driver", "stage": "Lop", "tasks": "TopNet",
                    "mat": "Vop", "shop": "Shop", "img": "CopNet", "ch": "ChopNet", "vex": "VopNet"}
NETWORK_CHILDREN = {"ropnet": "Driver", "lopnet": "Lop", "topnet": "Top", "sopnet": "Sop",
                    "geo": "Sop", "matnet": "Vop", "dopnet": "Dop", "chopnet": "Chop",
                    "cop2net": "Cop2", "copnet": "Cop", "shopnet": "Shop", "vopnet": "Vop"}


class NodeType(object):
    """A node type: one object per (category, name)."""

    def __init__(self, cat, name):
        self._category = cat
        self._name = name
        self._components = split_name(name)
        self._manager = cat._name == "Manager"
        self._description = None
        self._child_category = None

    def name(self):
        return self._name

    def nameComponents(self):
        return self._components

    def nameWithCategory(self):
        return "%s/%s" % (self._category._name, self._name)

    def category(self):
        return self._category

    def isManager(self):
        return self._manager

    def description(self):
        return self._description if self._description is not None else self._components[2]

    def childTypeCategory(self):
        if self._child_category is not None:
            return category(self._child_category)
        core = self._components[2]
        if self._category._name == "Manager":
            name = MANAGER_CHILDREN.get(core)
        else:
            name = NETWORK_CHILDREN.get(core)
            if name is None and self._category._name == "Object":
                name = "Object" if core == "subnet" else "Sop"
        return category(name) if name else None

    def instances(self):
        """The nodes of this type in the current scene, in tree order."""
        from . import _nodes
        return tuple(n for n in _nodes.root().allSubChildren() if n._type is self)

    def __repr__(self):
        return "<hou.NodeType for %s %s>" % (self._category._name, self._name)


NodeType.__module__ = "hou"


def node_type(cat, name=None):
    """``hou.nodeType(category, name)`` or ``hou.nodeType("Sop/filecache::2.0")``."""
    if name is None:
        cat, _, name = cat.partition("/")
    cat = category(cat)
    nt = cat._types.get(name)
    if nt is None:
        nt = cat._types[name] = NodeType(cat, name)
    return nt
