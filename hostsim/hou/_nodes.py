"""Nodes, parameters and parameter tuples of the stand-in scene.

Node tree: one root ``/`` (type ``root``, category Director) holding the managers /obj /out /ch
/shop /img /vex /mat /stage /tasks, whose types are named after them (``obj``, ``out``, ``stage``,
``tasks``, ...) in category Manager; they are ``hou.OpNode`` objects and their types answer
``isManager()`` True.

Node classes: ``hou.Node`` is the base of every node class and holds the whole node API (the
stand-in does not split it between ``Node`` and ``OpNode``); ``hou.OpNode`` derives from it and
``ObjNode``, ``SopNode``, ``RopNode``, ``LopNode``, ``TopNode``, ``DopNode``, ``VopNode``, ``ChopNode``,
``Cop2Node``, ``ShopNode`` from ``OpNode``. Only ``LopNode`` has ``stage()`` and only ``TopNode`` has
``getPDGNode()`` and the work-item calls. The class is set apart from the category.

Orders and misses:
- ``children()`` is in creation order; ``allSubChildren()`` is depth first, parents before children.
- ``node(path)``, ``parm(name)``, ``parmTuple(name)``, ``input(i)`` and ``evalAsNode()`` give None on a
  miss. ``parm()`` of a parm tuple's name gives its first parm, ``parmTuple()`` of a parm's name the
  tuple holding it (SideFX's examples show both; unverified beyond them). ``node("")`` is None.
- ``parms()`` is in interface order: template order, a multiparm's instance parms right after its
  count parm (instance 1's parms first, each in template order), tuple components in order.
- ``inputs()`` keeps None for an empty slot that precedes a connected one and stops after the last
  connected slot.
- ``inputAncestors()`` is breadth first from input 0 (each node's inputs in slot order), each node
  once, the node itself excluded. ``include_ref_inputs=False`` skips the inputs that the builder marked
  as reference inputs, ``only_used_inputs=True`` skips those marked unused; ``follow_subnets=True``
  also walks from the output node (display-flag child, else the last child) of every ancestor that
  holds children.
- ``references(include_children=True)``: the nodes named by the node's node-reference parms (in
  ``parms()`` order) then the builder's extra references; with ``include_children`` also those of the
  nodes inside it, leaving out the node itself and nodes inside it; each node once.
  ``dependents(include_children=True)`` is the reverse relation.
- ``fileReferences(recurse=True, project_dir_variable='HIP', include_all_refs=True)``: tuples of
  (parm, unexpanded text) for every non-empty file-reference string parm, then the builder's extra
  references ((None, text) or (parm, text)); node by node (the node, then with ``recurse`` the nodes
  inside it, depth first). A text starting with the project variable's value followed by ``/`` is
  rewritten to start with ``$VAR``. ``include_all_refs`` is accepted and has no effect.
- ``isInsideLockedHDA()``: True when some ancestor of the node (not the node itself) is a locked
  digital asset.

Parameter evaluation (``eval()``): Int, count and folder parms give int, Float float, Toggle int 0/1,
ordered menus the int index, String and string menus the expanded text (see ``_expand``), Button 0,
Separator and Label "". ``evalAsString()`` gives the token of an ordered menu, ``str()`` of ints and
Houdini's number text of floats (``1`` for 1.0, ``12.5``). ``evalAsInt()`` truncates floats toward zero
and raises TypeError on string parms (string menus included); ``evalAsFloat()`` the same.
``rawValue()`` gives the expression source when the parm has an expression, else the literal text:
the token of a menu (unverified: Houdini may give an ordered menu's index; see hostsim/README.md),
the number text of numeric parms (toggles ``0``/``1``). ``unexpandedString()``
raises ``hou.OperationFailed`` on non-string parms. An expression result is converted to the parm's
type (int parms truncate). ``evalAsNodes()`` splits the text at whitespace and resolves each path
from the parm's node; a path term holding ``* ? [`` is globbed in its parent.
``set(value)`` replaces any expression; on a multiparm count parm it adds instances (template
defaults) or removes the last ones. ``pressButton(arguments={})`` works on any parm: it records the
press and runs the parm's callback (a callable gets one ``kwargs`` dict; a string is run as Python with
``kwargs`` and ``hou`` in its namespace). ``multiParmInstanceIndices()`` gives the instance number as in
the name (1-based by default). Parms, parm tuples and nodes compare by identity (one object each).
"""

from __future__ import annotations

import re

from ._session import S
from . import _errors, _expand, _pattern, _types
from ._enums import nodeFlag, parmTemplateType, folderType, stringParmType
from ._templates import (FolderParmTemplate, FolderSetParmTemplate, MenuParmTemplate, StringParmTemplate,
                         ParmTemplateGroup)

_MISSING = object()
_GLOB_CHARS = re.compile(r"[*?\[]")

_MULTI_TYPES = (folderType.MultiparmBlock, folderType.ScrollingMultiparmBlock, folderType.TabbedMultiparmBlock)


def _kind_of(template):
    t = template._type
    if t is parmTemplateType.String:
        return "strmenu" if template._menu_items else "str"
    if t is parmTemplateType.Int:
        return "int"
    if t is parmTemplateType.Float:
        return "float"
    if t is parmTemplateType.Toggle:
        return "toggle"
    if t is parmTemplateType.Menu:
        return "menu"
    if t is parmTemplateType.Button:
        return "button"
    if t is parmTemplateType.Folder:
        return "count" if template._folder_type in _MULTI_TYPES else "folder"
    if t is parmTemplateType.FolderSet:
        return "folder"
    if t is parmTemplateType.Separator:
        return "sep"
    if t is parmTemplateType.Label:
        return "label"
    if t is parmTemplateType.Ramp:
        return "ramp"
    return "data"


_NUMERIC_KINDS = frozenset(("int", "float", "toggle", "menu", "count", "folder", "button", "ramp"))
_STRING_KINDS = frozenset(("str", "strmenu"))


def _convert(kind, value, template):
    """Store ``value`` the way a parm of ``kind`` holds it."""
    if kind == "str" or kind == "strmenu":
        return "" if value is None else str(value)
    if kind == "float":
        return float(value)
    if kind == "toggle":
        return 1 if value else 0
    if kind == "menu":
        if isinstance(value, str):
            items = template._menu_items
            if value in items:
                return items.index(value)
            raise ValueError("%r is not an item of the menu %s %r" % (value, template._name, items))
        return int(value)
    if kind in ("int", "count", "folder", "button", "ramp"):
        if isinstance(value, str):
            return int(float(value))
        return int(value)
    return value


class Parm(object):
    """One parameter of a node."""

    __slots__ = ("_node", "_name", "_template", "_kind", "_tuple", "_index", "_value", "_expr",
                 "_disabled", "_hidden", "_callback", "_instances", "_multi_parent", "_multi_index",
                 "_file_ref", "_node_ref", "_label")

    def __init__(self, node, name, template, index, settings):
        self._node = node
        self._name = name
        self._template = template
        self._kind = kind = _kind_of(template)
        self._tuple = None
        self._index = index
        self._expr = None
        self._instances = None
        self._multi_parent = None
        self._multi_index = None
        st = template._type is parmTemplateType.String and template._string_type
        self._file_ref = st is stringParmType.FileReference
        self._node_ref = st is stringParmType.NodeReference or st is stringParmType.NodeReferenceList
        self._label = template._label
        default = template._default_value
        value = default[index] if index < len(default) else None
        if value is None:
            value = "" if kind in _STRING_KINDS else 0
        settings = settings or {}
        self._disabled = bool(settings.get("disabled", False))
        self._hidden = bool(settings.get("hidden", template._is_hidden))
        self._callback = settings.get("callback", template._script_callback)
        value = settings.get("value", value)
        self._value = _convert(kind, value, template)
        expr = settings.get("expr")
        if expr is not None:
            self._expr = expr

    # --- identity ---------------------------------------------------------------------------
    def name(self):
        return self._name

    def path(self):
        return self._node._path + "/" + self._name

    def node(self):
        return self._node

    def tuple(self):
        return self._tuple

    def parmTemplate(self):
        return self._template

    def label(self):
        return self._label

    description = label

    def componentIndex(self):
        return self._index

    def __repr__(self):
        return "<hou.Parm %s in %s>" % (self._name, self._node._path)

    # --- evaluation -------------------------------------------------------------------------
    def _expr_value(self):
        source, language, value = self._expr
        if value is not _MISSING:
            return value(self) if callable(value) else value
        if language == "python":
            return _expand.evaluate_python(source, self._node)
        return _expand.evaluate(source, S.frame, self._node)

    def eval(self):
        kind = self._kind
        if self._expr is not None:
            value = self._expr_value()
            if kind in _STRING_KINDS:
                return _expand.to_text(value)
            if kind == "float":
                return float(value)
            if kind == "toggle":
                return 1 if value else 0
            if kind in _NUMERIC_KINDS:
                return _convert(kind, value, self._template) if isinstance(value, str) else int(value)
            return value
        value = self._value
        if kind == "str" or kind == "strmenu":
            if "$" in value or "`" in value or "\\" in value:
                return _expand.expand(value, None, self._node)
            return value
        if kind == "sep" or kind == "label":
            return ""
        return value

    def evalAsInt(self):
        kind = self._kind
        if kind in _STRING_KINDS or kind == "sep" or kind == "label":
            raise TypeError("Parameter %s is a string parameter and cannot be evaluated as an integer" % self.path())
        value = self.eval()
        return int(value)

    def evalAsFloat(self):
        kind = self._kind
        if kind in _STRING_KINDS or kind == "sep" or kind == "label":
            raise TypeError("Parameter %s is a string parameter and cannot be evaluated as a float" % self.path())
        return float(self.eval())

    def evalAsString(self):
        kind = self._kind
        value = self.eval()
        if kind == "menu":
            items = self._template._menu_items
            return items[value] if 0 <= value < len(items) else str(value)
        if isinstance(value, str):
            return value
        if kind == "button":
            return ""
        return _expand.format_number(value)

    def evalAsNode(self):
        path = self.evalAsString()
        if not path:
            return None
        return self._node.node(path.strip())

    def evalAsNodes(self):
        out = []
        for term in self.evalAsString().split():
            if _GLOB_CHARS.search(term):
                parent_path, sep, base = term.rpartition("/")
                if parent_path:
                    parent = self._node.node(parent_path)
                else:
                    parent = S.root if sep else self._node
                if parent is not None:
                    out.extend(n for n in parent.glob(base) if n not in out)
            else:
                node = self._node.node(term)
                if node is not None and node not in out:
                    out.append(node)
        return tuple(out)

    def _at_frame(self, frame, method):
        saved = S.frame
        S.frame = float(frame)
        try:
            return method()
        finally:
            S.frame = saved

    def evalAtFrame(self, frame):
        return self._at_frame(frame, self.eval)

    def evalAsStringAtFrame(self, frame):
        return self._at_frame(frame, self.evalAsString)

    def evalAsIntAtFrame(self, frame):
        return self._at_frame(frame, self.evalAsInt)

    def evalAsFloatAtFrame(self, frame):
        return self._at_frame(frame, self.evalAsFloat)

    def rawValue(self):
        if self._expr is not None:
            return self._expr[0]
        kind = self._kind
        value = self._value
        if kind == "str" or kind == "strmenu":
            return value
        if kind == "menu":
            items = self._template._menu_items
            return items[value] if 0 <= value < len(items) else str(value)
        if kind in ("button", "sep", "label"):
            return ""
        return _expand.format_number(value)

    def unexpandedString(self):
        if self._kind not in _STRING_KINDS:
            raise _errors.OperationFailed("Parameter %s is not a string parameter" % self.path())
        return self.rawValue()

    def expression(self):
        if self._expr is None:
            raise _errors.OperationFailed("Parameter %s has no expression" % self.path())
        return self._expr[0]

    def expressionLanguage(self):
        from . import _enums
        if self._expr is None:
            raise _errors.OperationFailed("Parameter %s has no expression" % self.path())
        return _enums.exprLanguage.Python if self._expr[1] == "python" else _enums.exprLanguage.Hscript

    def setExpression(self, expression, language=None, replace_expression=True):
        lang = "python" if (language is not None and language.name() == "Python") else "hscript"
        self._expr = (expression, lang, _MISSING)

    def deleteAllKeyframes(self):
        self._expr = None

    def set(self, value, language=None, follow_parm_reference=True):
        if self._kind == "count":
            self._node._resize_multiparm(self, int(value))
            return
        self._expr = None
        self._value = _convert(self._kind, value, self._template)

    # --- state --------------------------------------------------------------------------------
    def isDisabled(self):
        return self._disabled

    def disable(self, on):
        self._disabled = bool(on)

    def isHidden(self):
        return self._hidden

    def hide(self, on):
        self._hidden = bool(on)

    def menuItems(self):
        return getattr(self._template, "_menu_items", ())

    def menuLabels(self):
        return getattr(self._template, "_menu_labels", ())

    def pressButton(self, arguments={}):
        S.record("pressButton", self.path(), arguments=dict(arguments))
        callback = self._callback
        if not callback:
            return None
        kwargs = {"node": self._node, "parm": self, "parm_name": self._name, "script_parm": self._name,
                  "script_value": self.rawValue(), "script_value0": self.rawValue()}
        kwargs.update(arguments)
        if callable(callback):
            return callback(kwargs)
        import hou
        exec(compile(callback, "<callback %s>" % self.path(), "exec"), {"hou": hou, "kwargs": kwargs})
        return None

    # --- multiparms ---------------------------------------------------------------------------
    def multiParmInstances(self):
        if self._instances is None:
            return ()
        return tuple(p for instance in self._instances for p in instance)

    def multiParmInstancesPerItem(self):
        if self._kind != "count":
            return 0
        return sum(t._num_components for t in self._template._parm_templates)

    def multiParmInstancesCount(self):
        return len(self._instances) if self._instances is not None else 0

    def isMultiParmInstance(self):
        return self._multi_parent is not None

    def isMultiParmParent(self):
        return self._kind == "count"

    def multiParmInstanceIndices(self):
        return (self._multi_index,) if self._multi_parent is not None else ()

    def parentMultiParm(self):
        return self._multi_parent


class ParmTuple(object):
    """A tuple of parms made by one template (``t`` -> tx ty tz, ``f`` -> f1 f2 f3)."""

    __slots__ = ("_node", "_name", "_template", "_parms")

    def __init__(self, node, name, template, parms):
        self._node = node
        self._name = name
        self._template = template
        self._parms = tuple(parms)
        for p in self._parms:
            p._tuple = self

    def name(self):
        return self._name

    def node(self):
        return self._node

    def parmTemplate(self):
        return self._template

    def label(self):
        return self._template._label

    description = label

    def __len__(self):
        return len(self._parms)

    def __iter__(self):
        return iter(self._parms)

    def __getitem__(self, index):
        return self._parms[index]

    def eval(self):
        return tuple(p.eval() for p in self._parms)

    def evalAsFloats(self):
        return tuple(p.evalAsFloat() for p in self._parms)

    def evalAsInts(self):
        return tuple(p.evalAsInt() for p in self._parms)

    def evalAsStrings(self):
        return tuple(p.evalAsString() for p in self._parms)

    def evalAtFrame(self, frame):
        return tuple(p.evalAtFrame(frame) for p in self._parms)

    def rawValue(self):
        return tuple(p.rawValue() for p in self._parms)

    def set(self, values):
        for p, v in zip(self._parms, values):
            p.set(v)

    def isDisabled(self):
        return any(p._disabled for p in self._parms)

    def disable(self, on):
        for p in self._parms:
            p.disable(on)

    def __repr__(self):
        return "<hou.ParmTuple %s in %s>" % (self._name, self._node._path)


Parm.__module__ = ParmTuple.__module__ = "hou"


# --- nodes -------------------------------------------------------------------------------------

_FLAG_NAMES = {"bypass": nodeFlag.Bypass, "display": nodeFlag.Display, "render": nodeFlag.Render,
               "template": nodeFlag.Template, "lock": nodeFlag.Lock, "footprint": nodeFlag.Footprint,
               "highlight": nodeFlag.Highlight, "export": nodeFlag.Export, "selectable": nodeFlag.Selectable}


def flag_value(flag):
    if isinstance(flag, str):
        try:
            return _FLAG_NAMES[flag.lower()]
        except KeyError:
            return getattr(nodeFlag, flag)
    return flag


class Node(object):
    """A node of the scene (the whole node API; see the module docstring)."""

    def __init__(self, name, parent, node_type):
        self._name = name
        self._parent = parent
        self._type = node_type
        self._path = "/" if parent is None else (parent._path.rstrip("/") + "/" + name)
        self._children = {}
        self._child_category = None
        self._parms = {}
        self._parm_tuple_list = []
        self._tuples = {}
        self._parms_cache = None
        self._templates = ParmTemplateGroup()
        self._settings = {}
        self._inputs = []
        self._outputs = []
        self._ref_inputs = frozenset()
        self._unused_inputs = frozenset()
        self._flags = set()
        self._locked_hda = False
        self._extra_references = []
        self._extra_file_references = []
        self._messages = {"errors": (), "warnings": (), "messages": ()}
        if parent is not None:
            parent._children[name] = self

    # --- identity and tree --------------------------------------------------------------------
    def name(self):
        return self._name

    def path(self):
        return self._path

    def __repr__(self):
        if self._parent is None:
            return "<hou.Node at />"
        return "<hou.%s of type %s at %s>" % (type(self).__name__, self._type._name, self._path)

    def sessionId(self):
        return id(self) & 0x7FFFFFFF

    def setName(self, name, unique_name=False):
        if self._parent is None:
            raise _errors.OperationFailed("The root node cannot be renamed")
        siblings = self._parent._children
        if name == self._name:
            return
        if name in siblings:
            if not unique_name:
                raise _errors.OperationFailed("Name already exists: %s" % name)
            name = _unique_name(self._parent, name)
        # keep creation order: rebuild the parent's dict with the new key in place
        items = [(name if k == self._name else k, v) for k, v in siblings.items()]
        siblings.clear()
        siblings.update(items)
        self._name = name
        self._reset_path()

    def _reset_path(self):
        self._path = self._parent._path.rstrip("/") + "/" + self._name
        for child in self._children.values():
            child._reset_path()

    def type(self):
        return self._type

    def childTypeCategory(self):
        if self._child_category is not None:
            return _types.category(self._child_category)
        return self._type.childTypeCategory()

    def parent(self):
        return self._parent

    def children(self):
        return tuple(self._children.values())

    def isNetwork(self):
        return bool(self._children) or self.childTypeCategory() is not None

    def allSubChildren(self, top_down=True, recurse_in_locked_nodes=True):
        out = []

        def walk(node):
            for child in node._children.values():
                if top_down:
                    out.append(child)
                if recurse_in_locked_nodes or not child._locked_hda:
                    walk(child)
                if not top_down:
                    out.append(child)
        walk(self)
        return tuple(out)

    def node(self, path):
        if not path:
            return None
        if path[0] == "/":
            cur = S.root
            parts = path.split("/")
        else:
            cur = self
            parts = path.split("/")
        for part in parts:
            if not part or part == ".":
                continue
            if part == "..":
                cur = cur._parent
                if cur is None:
                    return None
                continue
            cur = cur._children.get(part)
            if cur is None:
                return None
        return cur

    def item(self, path):
        return self.node(path)

    def glob(self, pattern, ignore_case=False):
        if "/" not in pattern:
            return _pattern.filter_items(self._children.values(), pattern, _node_name, ignore_case)
        found = []
        for remove, term in _pattern.split_pattern(pattern):
            parent_path, _, base = term.rpartition("/")
            parent = self.node(parent_path) if parent_path else (S.root if term.startswith("/") else self)
            hits = () if parent is None else _pattern.filter_items(parent._children.values(), base,
                                                                    _node_name, ignore_case)
            if remove:
                found = [n for n in found if n not in hits]
            else:
                found.extend(n for n in hits if n not in found)
        return tuple(found)

    def recursiveGlob(self, pattern, filter=None, include_subnets=True):
        return _pattern.filter_items(self.allSubChildren(), pattern, _node_name)

    def createNode(self, node_type_name, node_name=None, run_init_scripts=True, load_contents=True,
                   exact_type_name=False, force_valid_node_name=False):
        cat = self.childTypeCategory()
        if cat is None:
            raise _errors.OperationFailed("%s cannot contain nodes" % self._path)
        if node_name is None:
            node_name = _unique_name(self, _types.split_name(node_type_name)[2] + "1")
        elif node_name in self._children:
            raise _errors.OperationFailed("Name already exists: %s" % node_name)
        return create_node(self, node_name, _types.node_type(cat, node_type_name))

    def destroy(self, disable_safety_checks=False):
        for child in list(self._children.values()):
            child.destroy()
        for i, inp in enumerate(self._inputs):
            if inp is not None:
                inp._outputs.remove(self)
        for out in list(self._outputs):
            out._inputs = [None if n is self else n for n in out._inputs]
            out._trim_inputs()
        self._outputs = []
        del self._parent._children[self._name]

    # --- parameters ---------------------------------------------------------------------------
    def parm(self, parm_path):
        """The parm of that name; a parm tuple's name gives the tuple's first parm (as in SideFX's
        examples, ``parm("t")`` is ``tx``); "path/name" looks the name up on the node at path."""
        node, name = self, parm_path
        if name not in self._parms and "/" in name:
            node_path, _, name = parm_path.rpartition("/")
            node = self.node(node_path)
            if node is None:
                return None
        p = node._parms.get(name)
        if p is None:
            tup = node._tuples.get(name)
            p = tup._parms[0] if tup is not None and tup._parms else None
        return p

    def parms(self):
        cache = self._parms_cache
        if cache is None:
            cache = self._parms_cache = tuple(self._parms.values())
        return cache

    def parmTuple(self, name):
        """The parm tuple of that name; a parm's name gives the tuple that holds it (as in
        SideFX's examples, ``parmTuple("tx")`` is ``t``)."""
        tup = self._tuples.get(name)
        if tup is None:
            p = self._parms.get(name)
            tup = p._tuple if p is not None else None
        return tup

    def parmTuples(self):
        return tuple(self._parm_tuple_list)

    def evalParm(self, name):
        p = self.parm(name)
        if p is None:
            raise _errors.OperationFailed("Invalid parameter name: %s" % name)
        return p.eval()

    def evalParmTuple(self, name):
        t = self.parmTuple(name)
        if t is None:
            raise _errors.OperationFailed("Invalid parameter tuple name: %s" % name)
        return t.eval()

    def setParms(self, parm_dict):
        # A parm's name sets that parm, a tuple's name the whole tuple.
        for name, value in parm_dict.items():
            p = self._parms.get(name)
            if p is not None:
                p.set(value)
            else:
                t = self._tuples.get(name)
                if t is None:
                    raise _errors.OperationFailed("Invalid parameter name: %s" % name)
                t.set(value)

    def globParms(self, pattern, ignore_case=False, search_label=False, single_pattern=False):
        labels = (lambda p: (p._label,)) if search_label else None
        return _pattern.filter_items(self.parms(), pattern, _parm_name, ignore_case, single_pattern, labels)

    def parmTemplateGroup(self):
        return self._templates.clone()

    def parmsInFolder(self, folder_names):
        folder = self._templates.findFolder(tuple(folder_names))
        if folder is None:
            raise _errors.OperationFailed("Folder not found: %s" % (folder_names,))
        names = set()

        def collect(templates):
            for t in templates:
                if isinstance(t, FolderParmTemplate) and t.isActualFolder():
                    collect(t._parm_templates)
                else:
                    names.update(t.componentNames())
        collect(folder._parm_templates)
        return tuple(p for p in self.parms() if p._name in names or
                     (p._multi_parent is not None and p._multi_parent._name in names))

    # building the interface (used by houscene)
    def _set_interface(self, templates, settings):
        self._templates = ParmTemplateGroup(templates)
        self._settings = settings
        self._parms = {}
        self._tuples = {}
        self._parm_tuple_list = []
        self._build_parms(self._templates._templates, None)
        self._parms_cache = None
        self._settings = {}

    def _add_template_parms(self, template, multi_parent=None, multi_index=None):
        settings = self._settings
        if isinstance(template, FolderParmTemplate) and template.isActualFolder():
            if template._folder_type in (folderType.Tabs, folderType.RadioButtons):
                set_template = FolderSetParmTemplate(template._name, (template._label,), template._folder_type)
                p = Parm(self, template._name, set_template, 0, settings.get(template._name))
                self._register(set_template, [p], multi_parent, multi_index)
            self._build_parms(template._parm_templates, None)
            return
        names = template.componentNames()
        parms = [Parm(self, name, template, i, settings.get(name)) for i, name in enumerate(names)]
        self._register(template, parms, multi_parent, multi_index)
        if isinstance(template, FolderParmTemplate):  # multiparm block: count parm
            count_parm = parms[0]
            count_parm._instances = []
            self._resize_multiparm(count_parm, count_parm._value, rebuild=False)

    def _register(self, template, parms, multi_parent, multi_index):
        tup = ParmTuple(self, template._name, template, parms)
        self._tuples[template._name] = tup
        self._parm_tuple_list.append(tup)
        for p in parms:
            p._multi_parent = multi_parent
            p._multi_index = multi_index
            self._parms[p._name] = p

    def _build_parms(self, templates, _unused):
        for template in templates:
            self._add_template_parms(template)

    def _resize_multiparm(self, count_parm, count, rebuild=True):
        count = max(0, int(count))
        instances = count_parm._instances
        start = int(count_parm._template._tags.get("multistartoffset", 1))
        while len(instances) > count:
            instances.pop()
        while len(instances) < count:
            number = start + len(instances)
            before = set(self._parms)
            for inst_template in count_parm._template._parm_templates:
                t = inst_template.clone()
                t._name = t._name.replace("#", str(number))
                t._label = t._label.replace("#", str(number))
                self._add_template_parms(t, count_parm, number)
            instances.append([self._parms[n] for n in self._parms if n not in before])
        count_parm._value = count
        count_parm._expr = None
        if rebuild:
            self._reorder_parms()

    def _reorder_parms(self):
        """Put the parms back in interface order after multiparm instances changed."""
        ordered = {}
        tuples = []

        def add_tuple(tup):
            tuples.append(tup)
            for p in tup._parms:
                ordered[p._name] = p
            count = tup._parms[0] if tup._parms else None
            if count is not None and count._instances is not None:
                for instance in count._instances:
                    for p in instance:
                        if p._tuple not in tuples:
                            add_tuple(p._tuple)

        for tup in self._parm_tuple_list:
            first = tup._parms[0] if tup._parms else None
            if first is None:
                continue
            if first._multi_parent is not None:
                continue
            add_tuple(tup)
        self._parms = ordered
        self._parm_tuple_list = tuples
        self._tuples = dict((t._name, t) for t in tuples)
        self._parms_cache = None

    # --- wiring -------------------------------------------------------------------------------
    def inputs(self):
        return tuple(self._inputs)

    def input(self, input_index):
        inputs = self._inputs
        return inputs[input_index] if 0 <= input_index < len(inputs) else None

    def outputs(self):
        return tuple(self._outputs)

    def setInput(self, input_index, item_to_become_input, output_index=0):
        inputs = self._inputs
        while len(inputs) <= input_index:
            inputs.append(None)
        old = inputs[input_index]
        if old is not None and old is not item_to_become_input:
            if self not in [n for i, n in enumerate(inputs) if i != input_index and n is old]:
                old._outputs.remove(self)
        inputs[input_index] = item_to_become_input
        if item_to_become_input is not None and self not in item_to_become_input._outputs:
            item_to_become_input._outputs.append(self)
        self._trim_inputs()

    def setFirstInput(self, item_to_become_input, output_index=0):
        self.setInput(0, item_to_become_input)

    def setNextInput(self, item_to_become_input, output_index=0, unordered_only=False):
        self.setInput(len(self._inputs), item_to_become_input)

    def _trim_inputs(self):
        inputs = self._inputs
        while inputs and inputs[-1] is None:
            inputs.pop()

    def inputAncestors(self, include_ref_inputs=True, follow_subnets=False, only_used_inputs=False):
        seen = {self}
        out = []
        queue = [self]
        i = 0
        while i < len(queue):
            node = queue[i]
            i += 1
            ref, unused = node._ref_inputs, node._unused_inputs
            for slot, inp in enumerate(node._inputs):
                if inp is None or inp in seen:
                    continue
                if not include_ref_inputs and slot in ref:
                    continue
                if only_used_inputs and slot in unused:
                    continue
                seen.add(inp)
                out.append(inp)
                queue.append(inp)
            if follow_subnets and node is not self and node._children:
                inner = node._output_node()
                if inner is not None and inner not in seen:
                    seen.add(inner)
                    out.append(inner)
                    queue.append(inner)
        return tuple(out)

    def _output_node(self):
        children = list(self._children.values())
        for child in children:
            if nodeFlag.Display in child._flags:
                return child
        return children[-1] if children else None

    def displayNode(self):
        return self._output_node()

    # --- flags ----------------------------------------------------------------------------------
    def isGenericFlagSet(self, flag):
        return flag in self._flags

    def setGenericFlag(self, flag, value):
        if value:
            self._flags.add(flag)
        else:
            self._flags.discard(flag)

    def isBypassed(self):
        return nodeFlag.Bypass in self._flags

    def bypass(self, on):
        self.setGenericFlag(nodeFlag.Bypass, on)

    def isDisplayFlagSet(self):
        return nodeFlag.Display in self._flags

    def setDisplayFlag(self, on):
        self.setGenericFlag(nodeFlag.Display, on)

    def isRenderFlagSet(self):
        return nodeFlag.Render in self._flags

    def setRenderFlag(self, on):
        self.setGenericFlag(nodeFlag.Render, on)

    def isTemplateFlagSet(self):
        return nodeFlag.Template in self._flags

    def setTemplateFlag(self, on):
        self.setGenericFlag(nodeFlag.Template, on)

    def isHardLocked(self):
        return nodeFlag.Lock in self._flags

    # --- digital assets -------------------------------------------------------------------------
    def isInsideLockedHDA(self):
        node = self._parent
        while node is not None:
            if node._locked_hda:
                return True
            node = node._parent
        return False

    def isLockedHDA(self):
        return self._locked_hda

    def matchesCurrentDefinition(self):
        return self._locked_hda

    # --- references -------------------------------------------------------------------------------
    def _own_references(self):
        out = []
        for p in self.parms():
            if p._node_ref:
                for n in p.evalAsNodes():
                    if n is not self and n not in out:
                        out.append(n)
        for ref in self._extra_references:
            n = self.node(ref) if isinstance(ref, str) else ref
            if n is not None and n is not self and n not in out:
                out.append(n)
        return out

    def references(self, include_children=True):
        out = self._own_references()
        if include_children:
            inside = set(self.allSubChildren())
            for child in self.allSubChildren():
                for n in child._own_references():
                    if n is not self and n not in inside and n not in out:
                        out.append(n)
        return tuple(out)

    def dependents(self, include_children=True):
        targets = {self}
        if include_children:
            targets.update(self.allSubChildren())
        out = []
        for node in S.root.allSubChildren():
            if node in targets:
                continue
            if any(n in targets for n in node._own_references()):
                out.append(node)
        return tuple(out)

    def fileReferences(self, recurse=True, project_dir_variable="HIP", include_all_refs=True):
        nodes = (self,) + (self.allSubChildren() if recurse else ())
        prefix = None
        if project_dir_variable:
            value = _expand.variable(project_dir_variable, S.frame)
            if value:
                prefix = value.rstrip("/") + "/"
        out = []

        def collapse(text):
            if prefix is not None and text.startswith(prefix):
                return "$" + project_dir_variable + "/" + text[len(prefix):]
            return text
        for node in nodes:
            for p in node.parms():
                if p._file_ref:
                    raw = p.rawValue()
                    if raw:
                        out.append((p, collapse(raw)))
            for parm_name, text in node._extra_file_references:
                out.append((node.parm(parm_name) if parm_name else None, collapse(text)))
        return tuple(out)

    # --- messages -------------------------------------------------------------------------------
    def errors(self):
        return self._messages["errors"]

    def warnings(self):
        return self._messages["warnings"]

    def messages(self):
        return self._messages["messages"]

    def cook(self, force=False, frame_range=()):
        S.record("cook", self._path, force=force)


class OpNode(Node):
    """The classic (OP) node class; base of the context node classes."""


class ObjNode(OpNode):
    pass


class SopNode(OpNode):
    pass


class RopNode(OpNode):
    def render(self, frame_range=(), res=(), output_file=None, output_format=None, to_flipbook=False,
               quality=2, ignore_inputs=False, method=None, ignore_bypass_flags=False,
               ignore_lock_flags=False, verbose=False, output_progress=False):
        S.record("render", self._path, frame_range=tuple(frame_range))


class LopNode(OpNode):
    """A LOP node; ``stage()`` gives the stage the builder attached (see houscene)."""

    _stage_source = None
    _stage_cache = None

    def stage(self, apply_viewport_overrides=False, apply_post_layers=False, ignore_errors=False,
              use_last_cook_context_options=True, apply_network_overrides=True, output_index=-1):
        S.record("stage", self._path)
        if self._stage_cache is not None:
            return self._stage_cache
        from pxr import Usd
        source = self._stage_source
        if source is None:
            stage = Usd.Stage.CreateInMemory()
        elif isinstance(source, BaseException):
            raise source
        elif isinstance(source, Usd.Stage):
            stage = source
        else:
            stage = source(self)
        self._stage_cache = stage
        return stage


class TopNode(OpNode):
    """A TOP node (also a TOP network node).

    ``getPDGNode()`` gives this node's ``pdg.Node`` (one per node, made on first use, cooked or not),
    or None when the builder said the node or its network has no PDG context (``pdg=False``).

    Work items come from the builder's generator. ``cookWorkItems(...)`` and
    ``generateStaticWorkItems(...)`` generate the work items of their targets (``nodes`` when given,
    else this node; a network node stands for its output node, the display-flag child or else the last
    child) and of the TOP nodes upstream of them, upstream first. A node that was generated before
    keeps its work items (``dirtyAllWorkItems()`` drops them). ``cookWorkItems`` without
    ``generate_only`` also marks the work items cooked: their expected outputs become their
    ``outputFiles``. Both calls are recorded (``scene.calls``) and block (``block`` changes nothing).

    ``setSelectedWorkItem(index)`` selects the work item of this node with that ``index`` (raises
    ``hou.OperationFailed`` when there is none; -1 or None clears the selection). Selecting moves the
    current frame to the work item's frame (when it has one), so ``hou.frame()``, ``hou.intFrame()``
    and ``$F`` give it; clearing moves the frame back. ``getSelectedWorkItem()`` gives the index of the
    work item selected on this node, or -1.

    Unverified against Houdini (hostsim/README.md lists what to check): that the selection takes the
    ``index`` (public TOP tools pass the ``id``), that it moves the frame, and that ``getPDGNode()``
    is there before a cook.
    """

    _pdg_enabled = True
    _generator = None
    _pdg_node = None

    def _has_context(self):
        node = self
        while node is not None and isinstance(node, TopNode):
            if not node._pdg_enabled:
                return False
            node = node._parent
        return True

    def getPDGNode(self):
        if not self._has_context():
            return None
        if self._pdg_node is None:
            import pdg
            self._pdg_node = pdg.Node(self._name, self)
        return self._pdg_node

    def _targets(self, nodes):
        out = []
        for node in (list(nodes) if nodes else [self]):
            if node._children:
                node = node._output_node()
            if node is not None:
                out.append(node)
        return out

    def _generate(self):
        pdg_node = self.getPDGNode()
        if pdg_node is None or pdg_node._generated:
            return
        entries = self._generator(self) if self._generator is not None else []
        pdg_node._set_work_items(entries)

    def _generate_targets(self, nodes):
        targets = self._targets(nodes)
        for target in targets:
            upstream = [n for n in target.inputAncestors() if isinstance(n, TopNode)]
            for node in reversed(upstream):
                node._generate()
            target._generate()
        return targets

    def cookWorkItems(self, block=False, generate_only=False, tops_only=False, save_prompt=False, nodes=[]):
        S.record("cookWorkItems", self._path, block=block, generate_only=generate_only,
                 tops_only=tops_only, save_prompt=save_prompt, nodes=[n.path() for n in nodes])
        targets = self._generate_targets(nodes)
        if not generate_only:
            for target in targets:
                pdg_node = target.getPDGNode()
                if pdg_node is not None:
                    pdg_node._cook()
        return None

    def generateStaticWorkItems(self, block=False, nodes=[]):
        S.record("generateStaticWorkItems", self._path, block=block, nodes=[n.path() for n in nodes])
        self._generate_targets(nodes)
        return None

    def dirtyAllWorkItems(self, remove_outputs=False):
        pdg_node = self.getPDGNode()
        if pdg_node is not None:
            pdg_node._dirty()
        if S.selected is not None and S.selected[0] is self:
            self.setSelectedWorkItem(-1)

    def setSelectedWorkItem(self, idx):
        S.record("setSelectedWorkItem", self._path, idx=idx)
        if idx is None or idx < 0:
            if S.selected is not None:
                S.selected = None
                if S.frame_before_selection is not None:
                    S.frame = S.frame_before_selection
                    S.frame_before_selection = None
            return
        pdg_node = self.getPDGNode()
        found = None
        if pdg_node is not None:
            items = pdg_node._work_items
            # Work items usually sit at their own index: look there first, so that selecting
            # every item of a big node in turn stays linear.
            if isinstance(idx, int) and idx < len(items) and items[idx].index == idx:
                found = items[idx]
            else:
                for wi in items:
                    if wi.index == idx:
                        found = wi
                        break
        if found is None:
            raise _errors.OperationFailed("%s has no work item with index %s" % (self._path, idx))
        if S.frame_before_selection is None:
            S.frame_before_selection = S.frame
        S.selected = (self, found)
        if found.hasFrame:
            S.frame = float(found.frame)

    def getSelectedWorkItem(self):
        if S.selected is not None and S.selected[0] is self:
            return S.selected[1].index
        return -1

    def displayNode(self):
        return self._output_node()

    outputNode = displayNode


class DopNode(OpNode):
    pass


class VopNode(OpNode):
    pass


class ChopNode(OpNode):
    pass


class Cop2Node(OpNode):
    pass


class ShopNode(OpNode):
    pass


NODE_CLASSES = (Node, OpNode, ObjNode, SopNode, RopNode, LopNode, TopNode, DopNode, VopNode, ChopNode,
                Cop2Node, ShopNode)
for _cls in NODE_CLASSES:
    _cls.__module__ = "hou"
del _cls

CLASS_BY_CATEGORY = {"Object": ObjNode, "Sop": SopNode, "Driver": RopNode, "Lop": LopNode, "Top": TopNode,
                     "TopNet": TopNode, "Dop": DopNode, "Vop": VopNode, "Chop": ChopNode, "Cop2": Cop2Node,
                     "Shop": ShopNode}

MANAGERS = ("obj", "out", "ch", "shop", "img", "vex", "mat", "stage", "tasks")


def _node_name(node):
    return node._name


def _parm_name(parm):
    return parm._name


def _unique_name(parent, name):
    if name not in parent._children:
        return name
    m = re.match(r"^(.*?)(\d*)$", name)
    base, number = m.group(1), int(m.group(2) or 0)
    while True:
        number += 1
        candidate = "%s%d" % (base, number)
        if candidate not in parent._children:
            return candidate


def create_node(parent, name, node_type, cls=None):
    if cls is None:
        cls = CLASS_BY_CATEGORY.get(node_type._category._name, OpNode)
    return cls(name, parent, node_type)


def root():
    return S.root


def reset():
    """Replace the node tree by an empty scene with the managers."""
    root_node = OpNode("", None, _types.node_type("Director", "root"))
    S.root = root_node
    S.pwd = root_node
    for name in MANAGERS:
        create_node(root_node, name, _types.node_type("Manager", name))
