"""Scene builder for the hou stand-in (see README.md for a walk-through).

    scene = houscene.new_scene(hip="/shots/a/scene.hip")
    rop = scene.add("/out/mantra1", "ifd", parms={"trange": houscene.menu(("off", "normal", "on"), value=1),
                                                  "f": (1, 240, 1)})

Choices the builder makes:
- Parameter templates come from the Python value: bool Toggle, int Int, float Float, str String,
  tuple/list a tuple of the element type (String if any element is a str, else Float if any is a
  float, else Int). Tuple components use ``x y z w`` for the names in ``XYZW_NAMES`` and ``1 2 3 ...``
  for every other name; one component gives one parm named like the tuple. The template's default is
  the type's zero value ("" / 0 / 0.0 / off); the value given is the parm's current value.
- Labels default to the parm name.
- Multiparm instances are numbered from ``start`` (1); the instance templates are inferred from the
  first instance holding each key, and their defaults (used when the count is raised later) are the
  type's zero value. Nested multiparms are not supported.
- Folders: the default folder type is Tabs, which also makes a folder parm; names default to
  ``folder0``, ``folder1``, ... per node. Separators are named ``sepparm``, ``sepparm2``, ...; labels
  ``labelparm``, ``labelparm2``, ...
- Missing parents are created: ``geo`` under /obj, ``topnet`` under /tasks, ``subnet`` elsewhere.
- Builder mistakes (a node that exists, an input that names no node, a stage on a node class without
  ``stage()``) raise ValueError/TypeError, not hou exceptions.
"""

from __future__ import annotations

import hou
from hou import _nodes, _session, _types
from hou._session import S
from hou._templates import (FolderParmTemplate, FloatParmTemplate, IntParmTemplate, LabelParmTemplate,
                            MenuParmTemplate, SeparatorParmTemplate, StringParmTemplate, ToggleParmTemplate,
                            ButtonParmTemplate)

Call = _session.Call

XYZW_NAMES = frozenset(("t", "r", "s", "p", "pr", "n", "size", "res", "scale", "dir", "up", "center", "pivot"))

_SCHEMES = {"xyzw": hou.parmNamingScheme.XYZW, "base1": hou.parmNamingScheme.Base1,
            "rgba": hou.parmNamingScheme.RGBA, "uvw": hou.parmNamingScheme.UVW,
            "xywh": hou.parmNamingScheme.XYWH, "minmax": hou.parmNamingScheme.MinMax,
            "startend": hou.parmNamingScheme.StartEnd}
_FOLDER_TYPES = {"tabs": hou.folderType.Tabs, "simple": hou.folderType.Simple,
                 "collapsible": hou.folderType.Collapsible, "radiobuttons": hou.folderType.RadioButtons}
_MISSING = _nodes._MISSING


# --- parameter definitions ---------------------------------------------------------------------

class ParmDef(object):
    """What the builder makes of one parameter (or folder); made by the helpers below."""

    def __init__(self, kind="value", value=None, label=None, disabled=False, hidden=False, callback=None,
                 naming=None, string_type=None, **extra):
        self.kind = kind
        self.value = value
        self.label = label
        self.disabled = disabled
        self.hidden = hidden
        self.callback = callback
        self.naming = naming
        self.string_type = string_type
        self.__dict__.update(extra)

    def __repr__(self):
        return "houscene.ParmDef(%s, %r)" % (self.kind, self.value)


def parm(value, label=None, disabled=False, hidden=False, callback=None, naming=None, string_type=None):
    """A parm from a plain value with options. ``naming``: "xyzw", "base1", "rgba", "uvw" or names."""
    return ParmDef("value", value, label, disabled, hidden, callback, naming, string_type)


def disabled(value, **options):
    """A disabled parm."""
    options["disabled"] = True
    if isinstance(value, ParmDef):
        value.disabled = True
        return value
    return parm(value, **options)


def menu(items, labels=None, value=0, string_menu=False, label=None, disabled=False, hidden=False,
         callback=None):
    """An ordered menu (eval -> index) or, with ``string_menu``, a string menu (eval -> token)."""
    return ParmDef("menu", value, label, disabled, hidden, callback, items=tuple(items),
                labels=tuple(labels) if labels else tuple(items), string_menu=string_menu)


def expr(source, value=None, language="hscript", type=None, label=None, disabled=False, hidden=False,
         callback=None):
    """A parm holding an expression: ``rawValue()`` is ``source``.

    ``eval()`` gives ``value`` when given (``value(parm)`` when it is callable), else the evaluated
    source. ``type`` (int, float, str, bool) fixes the parm type; by default the type of ``value``, else
    float.
    """
    if type is None:
        type = float if value is None or callable(value) else builtin_type(value)
    return ParmDef("expr", value, label, disabled, hidden, callback, source=source, language=language, type=type)


builtin_type = type


def button(callback=None, label=None, disabled=False, hidden=False):
    """A button; ``pressButton()`` calls ``callback(kwargs)`` (or runs it, when it is Python text)."""
    return ParmDef("button", None, label, disabled, hidden, callback)


def nodepath(path, label=None, disabled=False, hidden=False, callback=None, multiple=False):
    """A string parm of node-reference type (``multiple``: a node list)."""
    kind = hou.stringParmType.NodeReferenceList if multiple else hou.stringParmType.NodeReference
    return ParmDef("value", path, label, disabled, hidden, callback, string_type=kind)


node_ref = nodepath


def file(path, label=None, disabled=False, hidden=False, callback=None):
    """A string parm of file-reference type (listed by ``fileReferences()``)."""
    return ParmDef("value", path, label, disabled, hidden, callback, string_type=hou.stringParmType.FileReference)


def multiparm(instances, count_name=None, start=1, label=None, disabled=False, hidden=False):
    """A multiparm: ``instances`` is a list of dicts whose keys hold ``#`` (``"objpath#"``)."""
    return ParmDef("multiparm", [dict(i) for i in instances], label, disabled, hidden, None,
                count_name=count_name, start=start)


def folder(label, contents, name=None, folder_type="Tabs"):
    """A folder of parms: ``contents`` is a dict or a list of folders and (name, pdef) pairs."""
    return ParmDef("folder", contents, label, name=name, folder_type=_FOLDER_TYPES[folder_type.lower()])


def separator(name=None):
    return ParmDef("separator", None, name=name)


def label_parm(text, name=None):
    return ParmDef("labelparm", text, text, name=name)


# --- turning definitions into templates and parm settings ----------------------------------------

class _Interface(object):
    """Collects the templates and per-parm settings of one node."""

    def __init__(self):
        self.settings = {}
        self.counters = {"folder": 0, "sepparm": 0, "labelparm": 0}

    def auto_name(self, base):
        n = self.counters[base]
        self.counters[base] = n + 1
        if base == "folder":
            return "folder%d" % n
        return base if n == 0 else "%s%d" % (base, n + 1)

    def items(self, parms):
        if isinstance(parms, dict):
            return list(parms.items())
        out = []
        for entry in parms:
            if isinstance(entry, ParmDef):
                out.append((None, entry))
            else:
                out.append(tuple(entry))
        return out

    def templates(self, parms):
        out = []
        for name, pdef in self.items(parms):
            out.append(self.template(name, pdef))
        return out

    def template(self, name, pdef):
        if not isinstance(pdef, ParmDef):
            pdef = ParmDef("value", pdef)
        kind = pdef.kind
        if kind == "folder":
            fname = pdef.name or name or self.auto_name("folder")
            children = self.templates(pdef.value)
            self.put(fname, pdef, None)
            return FolderParmTemplate(fname, pdef.label, children, folder_type=pdef.folder_type,
                                      is_hidden=pdef.hidden)
        if kind == "separator":
            return SeparatorParmTemplate(pdef.name or name or self.auto_name("sepparm"))
        if kind == "labelparm":
            return LabelParmTemplate(pdef.name or name or self.auto_name("labelparm"), pdef.label)
        if kind == "multiparm":
            return self.multiparm(pdef.count_name or name, pdef)
        if name is None:
            raise ValueError("parm %r needs a name" % (pdef,))
        label = pdef.label
        if kind == "menu":
            if pdef.string_menu and not isinstance(pdef.value, str):
                pdef.value = pdef.items[pdef.value] if pdef.items else ""
            if pdef.string_menu:
                template = StringParmTemplate(name, label, 1, ("",), menu_items=pdef.items, menu_labels=pdef.labels)
            else:
                template = MenuParmTemplate(name, label, pdef.items, pdef.labels, 0)
            self.put(name, pdef, pdef.value)
            return template
        if kind == "button":
            self.put(name, pdef, None)
            return ButtonParmTemplate(name, label)
        if kind == "expr":
            template = _template_for_type(name, label, pdef.type, 1)
            self.put(name, pdef, None, expr=(pdef.source, pdef.language, _MISSING if pdef.value is None else pdef.value))
            return template
        return self.value_template(name, pdef)

    def value_template(self, name, pdef, register=True):
        value = pdef.value
        label = pdef.label
        if isinstance(value, (tuple, list)):
            elements = list(value)
            inner = [e.value if isinstance(e, ParmDef) and e.kind == "value" else e for e in elements]
            kinds = [(_def_type(e) if isinstance(e, ParmDef) else builtin_type(e)) for e in inner]
            if str in kinds:
                ptype = str
            elif float in kinds:
                ptype = float
            elif kinds and all(k is bool for k in kinds):
                ptype = bool
            else:
                ptype = int
            naming = pdef.naming
            component_names = None
            if isinstance(naming, (tuple, list)):
                component_names, scheme = tuple(naming), None
            elif naming:
                scheme = _SCHEMES[naming.lower()]
            else:
                scheme = hou.parmNamingScheme.XYZW if name.rstrip("#") in XYZW_NAMES and len(elements) <= 4 \
                    else hou.parmNamingScheme.Base1
            template = _template_for_type(name, label, ptype, len(elements), scheme, pdef.string_type,
                                          component_names)
            if register:
                for cname, element in zip(template.componentNames(), inner):
                    if isinstance(element, ParmDef):
                        self.put(cname, pdef, element.value if element.kind != "expr" else None,
                                 expr=_expr_of(element))
                    else:
                        self.put(cname, pdef, element)
            return template
        if isinstance(value, ParmDef):
            raise ValueError("parm %s: nested definition %r" % (name, value))
        template = _template_for_type(name, label, _def_type(value), 1, None, pdef.string_type)
        if register:
            self.put(name, pdef, value)
        return template

    def multiparm(self, count_name, pdef):
        if count_name is None:
            raise ValueError("a multiparm needs a count parm name")
        instances = pdef.value
        keys = []
        for instance in instances:
            for key in instance:
                if key not in keys:
                    keys.append(key)
        templates = []
        for key in keys:
            first = next(i[key] for i in instances if key in i)
            sub = first if isinstance(first, ParmDef) else ParmDef("value", first)
            if sub.kind == "expr":
                templates.append(_template_for_type(key, sub.label, sub.type, 1))
            elif sub.kind == "menu":
                templates.append(MenuParmTemplate(key, sub.label, sub.items, sub.labels, 0) if not sub.string_menu
                                 else StringParmTemplate(key, sub.label, 1, ("",), menu_items=sub.items,
                                                         menu_labels=sub.labels))
            elif sub.kind == "button":
                templates.append(ButtonParmTemplate(key, sub.label))
            elif sub.kind == "value":
                templates.append(self.value_template(key, sub, register=False))
            else:
                raise ValueError("multiparm %s: %s entries are not supported" % (count_name, sub.kind))
        start = pdef.start
        template = FolderParmTemplate(count_name, pdef.label, templates, folder_type=hou.folderType.MultiparmBlock,
                                      tags={"multistartoffset": str(start)})
        self.put(count_name, pdef, len(instances))
        by_key = dict(zip(keys, templates))
        for number, instance in enumerate(instances, start):
            for key, value in instance.items():
                sub = value if isinstance(value, ParmDef) else ParmDef("value", value)
                names = [n.replace("#", str(number)) for n in by_key[key].componentNames()]
                if sub.kind == "value" and isinstance(sub.value, (tuple, list)):
                    for cname, element in zip(names, sub.value):
                        self.put(cname, sub, element)
                elif sub.kind == "expr":
                    self.put(names[0], sub, None, expr=_expr_of(sub))
                else:
                    self.put(names[0], sub, sub.value)
        return template

    def put(self, name, pdef, value, expr=None):
        settings = {"disabled": pdef.disabled, "hidden": pdef.hidden}
        if value is not None:
            settings["value"] = value
        if pdef.callback is not None:
            settings["callback"] = pdef.callback
        if expr is not None:
            settings["expr"] = expr
        self.settings[name] = settings


def _def_type(value):
    if isinstance(value, ParmDef):
        if value.kind == "expr":
            return value.type
        return _def_type(value.value)
    if isinstance(value, bool):
        return bool
    if isinstance(value, int):
        return int
    if isinstance(value, float):
        return float
    if isinstance(value, str):
        return str
    raise TypeError("cannot infer a parm type from %r" % (value,))


def _expr_of(pdef):
    if pdef.kind != "expr":
        return None
    return (pdef.source, pdef.language, _MISSING if pdef.value is None else pdef.value)


def _template_for_type(name, label, ptype, size, scheme=None, string_type=None, component_names=None):
    common = {"naming_scheme": scheme, "component_names": component_names}
    if ptype is bool:
        if size != 1:
            return IntParmTemplate(name, label, size, (0,) * size, **common)
        return ToggleParmTemplate(name, label, False)
    if ptype is int:
        return IntParmTemplate(name, label, size, (0,) * size, **common)
    if ptype is float:
        return FloatParmTemplate(name, label, size, (0.0,) * size, **common)
    if ptype is str:
        return StringParmTemplate(name, label, size, ("",) * size, string_type=string_type, **common)
    raise TypeError("unsupported parm type %r" % (ptype,))


# --- the scene -----------------------------------------------------------------------------------

_DEFAULT_PARENT_TYPES = {"/obj": "geo", "/tasks": "topnet"}


class Scene(object):
    """The current stand-in scene; every method acts on hou's global state."""

    # building ------------------------------------------------------------------------------------
    def add(self, path, type_name, category=None, cls=None, parms=None, inputs=(), flags=None,
            locked_hda=False, references=(), file_references=(), stage=None, generator=None,
            work_items=None, pdg=True, ref_inputs=(), unused_inputs=(), child_category=None,
            description=None, errors=(), warnings=(), messages=()):
        node = self._create(path, type_name, category, cls, description)
        node._child_category = child_category
        if parms:
            interface = _Interface()
            templates = interface.templates(parms)
            node._set_interface(templates, interface.settings)
        for flag, on in (flags or {}).items():
            node.setGenericFlag(_nodes.flag_value(flag), on)
        node._locked_hda = bool(locked_hda)
        node._extra_references = list(references)
        node._extra_file_references = [(None, r) if isinstance(r, str) else (r[0], r[1]) for r in file_references]
        node._messages = {"errors": tuple(errors), "warnings": tuple(warnings), "messages": tuple(messages)}
        if stage is not None:
            if not hasattr(node, "_stage_source"):
                raise TypeError("%s is a %s, which has no stage()" % (node.path(), type(node).__name__))
            node._stage_source = stage
        if generator is not None or work_items is not None or not pdg:
            if not isinstance(node, hou.TopNode):
                raise TypeError("%s is a %s, not a hou.TopNode" % (node.path(), type(node).__name__))
            node._generator = generator
            node._pdg_enabled = bool(pdg)
            if work_items is not None:
                pdg_node = node.getPDGNode()
                if pdg_node is None:
                    raise ValueError("%s has no PDG context (pdg=False) for work items" % node.path())
                pdg_node._set_work_items(work_items)
        node._ref_inputs = frozenset(ref_inputs)
        node._unused_inputs = frozenset(unused_inputs)
        self._wire(node, inputs)
        return node

    def add_parms(self, node, parms):
        """Append parms (same forms as ``add``) to the interface of an existing node."""
        node = self._node_arg(node)
        interface = _Interface()
        interface.counters["folder"] = sum(1 for t in node._templates._walk() if isinstance(t, FolderParmTemplate))
        templates = interface.templates(parms)
        node._settings = interface.settings
        for template in templates:
            if template.name() in node._tuples or template.name() in node._parms:
                raise ValueError("%s already has a parm %s" % (node.path(), template.name()))
            node._templates.append(template)
            node._add_template_parms(template)
        node._settings = {}
        node._parms_cache = None
        return node

    def _create(self, path, type_name, category, cls, description):
        path = "/" + path.strip("/")
        parent_path, _, name = path.rpartition("/")
        parent = self._ensure(parent_path or "/")
        if name in parent._children:
            raise ValueError("node %s already exists" % path)
        if category is None:
            category = self._category_under(parent)
        node_type = hou.nodeType(category, type_name)
        if description is not None:
            node_type._description = description
        return _nodes.create_node(parent, name, node_type, cls)

    def _category_under(self, parent):
        if parent._parent is None:
            return "Manager"
        cat = parent.childTypeCategory()
        return cat.name() if cat is not None else parent._type._category._name

    def _ensure(self, path):
        node = hou.node(path)
        if node is not None:
            return node
        parent_path, _, name = path.rpartition("/")
        parent = self._ensure(parent_path or "/")
        if parent._parent is None:
            type_name = name
        else:
            type_name = _DEFAULT_PARENT_TYPES.get(parent.path(), "subnet")
        return self.add(path, type_name)

    def _resolve(self, node, ref):
        if ref is None or isinstance(ref, hou.Node):
            return ref
        target = node._parent.node(ref)
        if target is None:
            raise ValueError("input %r of %s names no node" % (ref, node.path()))
        return target

    def _wire(self, node, inputs):
        for index, ref in enumerate(inputs):
            target = self._resolve(node, ref)
            if target is not None:
                node.setInput(index, target)

    def connect(self, node, source, index=None):
        """Wire ``source`` into input ``index`` of ``node`` (None: the next free slot)."""
        node = self._node_arg(node)
        source = self._resolve(node, source)
        node.setInput(len(node._inputs) if index is None else index, source)

    def _node_arg(self, node):
        if isinstance(node, str):
            found = hou.node(node)
            if found is None:
                raise ValueError("no node %s" % node)
            return found
        return node

    def build(self, tree, base="/"):
        """Build nodes from a nested dict ``{path: {"type": ..., "children": {...}, ...}}``.

        Keys are absolute paths or names under ``base``; every other key of a node dict is an
        ``add()`` keyword. A dict without "type" refers to an existing node (to add children to it).
        Inputs are wired once every node exists. Returns ``{path: node}`` of the nodes made.
        """
        created = {}
        wiring = []

        def visit(parent_path, mapping):
            for key, pdef in mapping.items():
                path = key if key.startswith("/") else parent_path.rstrip("/") + "/" + key
                pdef = dict(pdef)
                children = pdef.pop("children", None)
                inputs = pdef.pop("inputs", ())
                if "type" in pdef:
                    node = self.add(path, pdef.pop("type"), **pdef)
                    created[node.path()] = node
                else:
                    node = self._node_arg(path)
                if inputs:
                    wiring.append((node, inputs))
                if children:
                    visit(node.path(), children)
        visit(base, tree)
        for node, inputs in wiring:
            self._wire(node, inputs)
        return created

    def node(self, path):
        return hou.node(path)

    # session state ---------------------------------------------------------------------------------
    @property
    def hip(self):
        return S.hip

    def set_frame(self, frame):
        hou.setFrame(frame)

    def set_frame_range(self, start, end):
        S.frame_range = (float(start), float(end))
        S.playback_range = S.frame_range

    def set_playback_range(self, start, end):
        S.playback_range = (float(start), float(end))

    def set_fps(self, fps):
        S.fps = float(fps)

    def set_var(self, name, value):
        hou.putenv(name, value)

    def set_ui_available(self, available):
        S.ui_available = bool(available)

    def add_take(self, name, parent="Main", current=False):
        parent_take = _session.find_take(parent) if isinstance(parent, str) else parent
        if parent_take is None:
            raise ValueError("no take %s" % parent)
        take = parent_take.addChildTake(name)
        if current:
            S.current_take = take
        return take

    def set_current_take(self, name):
        take = _session.find_take(name)
        if take is None:
            raise ValueError("no take %s" % name)
        S.current_take = take
        return take

    # records ---------------------------------------------------------------------------------------
    def answer_dialogs(self, *indices):
        S.dialog_answers.extend(indices)

    @property
    def dialogs(self):
        return S.dialogs

    @property
    def clipboard(self):
        return S.clipboard

    @property
    def calls(self):
        return S.calls

    def count(self, name, target=None):
        return sum(1 for c in S.calls if c.name == name and (target is None or c.target == target))


def new_scene(hip=None, frame=1.0, frame_range=(1, 240), playback_range=None, fps=24.0,
              version=(20, 5, 410), ui_available=True):
    """Reset hou's whole state (nodes, frame, takes, records, variables, hip path) and return the Scene."""
    hou._reset(hip=hip, frame=frame, frame_range=frame_range, playback_range=playback_range, fps=fps,
               version=version, ui_available=ui_available)
    return Scene()


def node_type(category, name, manager=None, description=None, child_category=None):
    """The process-wide ``hou.NodeType``; optionally set its manager flag, description, child category."""
    nt = _types.node_type(category, name)
    if manager is not None:
        nt._manager = bool(manager)
    if description is not None:
        nt._description = description
    if child_category is not None:
        nt._child_category = child_category
    return nt
