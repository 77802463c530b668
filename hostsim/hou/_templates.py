"""Parameter templates and template groups.

``node.parmTemplateGroup()`` returns a ParmTemplateGroup holding copies of the node's templates:
changing it changes nothing on the node. ``parm.parmTemplate()`` returns the node's own template
object (no copy, for speed): treat it as read-only.

``ParmTemplateGroup.findFolder(label)`` looks folders up by **label**: a string finds the first folder
with that label at any depth (depth first, in template order); a tuple of labels walks nested folders
from the top level. It gives the FolderParmTemplate or None. ``parmTemplates()`` of a group gives its
top-level templates; of a FolderParmTemplate, the folder's own contents (one level).

A multiparm's count parm has a FolderParmTemplate with folder type MultiparmBlock (its
``parmTemplates()`` are the instance templates, names holding ``#``); ``type()`` is Folder as for any
folder, ``isActualFolder()`` is False for it.
"""

from __future__ import annotations

from ._enums import parmTemplateType, folderType, parmNamingScheme, stringParmType, menuType

_SCHEME_SUFFIXES = {
    "XYZW": "xyzw", "XYWH": "xywh", "UVW": "uvw", "RGBA": "rgba",
    "MinMax": ("min", "max"), "MaxMin": ("max", "min"), "StartEnd": ("start", "end"),
    "BeginEnd": ("begin", "end"),
}


class ParmTemplate(object):
    """Base of every parameter template."""

    _type = None

    def __init__(self, name, label=None, num_components=1, default_value=(), naming_scheme=None,
                 disable_when=None, is_hidden=False, is_label_hidden=False, join_with_next=False,
                 help=None, script_callback=None, script_callback_language=None, tags=None,
                 component_names=None):
        self._name = name
        self._label = name if label is None else label
        self._num_components = num_components
        self._default_value = tuple(default_value) if isinstance(default_value, (list, tuple)) else (default_value,)
        self._naming_scheme = naming_scheme or parmNamingScheme.Base1
        self._disable_when = disable_when
        self._is_hidden = is_hidden
        self._is_label_hidden = is_label_hidden
        self._join_with_next = join_with_next
        self._help = help
        self._script_callback = script_callback
        self._script_callback_language = script_callback_language
        self._tags = dict(tags or {})
        self._component_names = tuple(component_names) if component_names else None

    # --- common -----------------------------------------------------------------------------
    def name(self):
        return self._name

    def setName(self, name):
        self._name = name

    def label(self):
        return self._label

    def setLabel(self, label):
        self._label = label

    def type(self):
        return self._type

    def numComponents(self):
        return self._num_components

    def defaultValue(self):
        return self._default_value

    def namingScheme(self):
        return self._naming_scheme

    def isHidden(self):
        return self._is_hidden

    def hide(self, on):
        self._is_hidden = bool(on)

    def disableWhen(self):
        return self._disable_when or ""

    def help(self):
        return self._help or ""

    def scriptCallback(self):
        return self._script_callback if isinstance(self._script_callback, str) else ""

    def tags(self):
        return dict(self._tags)

    def clone(self):
        other = self.__class__.__new__(self.__class__)
        other.__dict__.update(self.__dict__)
        other._tags = dict(self._tags)
        return other

    def componentNames(self):
        """Names of the parms that this template makes (stand-in helper; Houdini's naming schemes)."""
        if self._component_names:
            return self._component_names
        n = self._num_components
        if n == 1 and self._naming_scheme is parmNamingScheme.Base1:
            return (self._name,)
        suffixes = _SCHEME_SUFFIXES.get(self._naming_scheme.name())
        if suffixes is None or n > len(suffixes):
            return tuple("%s%d" % (self._name, i + 1) for i in range(n))
        return tuple(self._name + suffixes[i] for i in range(n))

    def __eq__(self, other):
        return type(self) is type(other) and self.__dict__ == other.__dict__

    def __ne__(self, other):
        return not self.__eq__(other)

    __hash__ = object.__hash__

    def __repr__(self):
        return "<hou.%s name='%s' label='%s'>" % (type(self).__name__, self._name, self._label)


class _MenuMixin(object):
    _menu_items = ()
    _menu_labels = ()
    _menu_type = None

    def menuItems(self):
        return self._menu_items

    def menuLabels(self):
        return self._menu_labels

    def menuType(self):
        return self._menu_type or menuType.Normal


def _menu_init(self, menu_items, menu_labels, menu_type=None):
    self._menu_items = tuple(menu_items or ())
    self._menu_labels = tuple(menu_labels) if menu_labels else self._menu_items
    self._menu_type = menu_type


class IntParmTemplate(_MenuMixin, ParmTemplate):
    _type = parmTemplateType.Int

    def __init__(self, name, label=None, num_components=1, default_value=(), min=0, max=10,
                 menu_items=(), menu_labels=(), **kwargs):
        ParmTemplate.__init__(self, name, label, num_components, default_value, **kwargs)
        self._min, self._max = min, max
        _menu_init(self, menu_items, menu_labels)


class FloatParmTemplate(ParmTemplate):
    _type = parmTemplateType.Float

    def __init__(self, name, label=None, num_components=1, default_value=(), min=0.0, max=10.0, **kwargs):
        ParmTemplate.__init__(self, name, label, num_components, default_value, **kwargs)
        self._min, self._max = min, max


class StringParmTemplate(_MenuMixin, ParmTemplate):
    _type = parmTemplateType.String

    def __init__(self, name, label=None, num_components=1, default_value=(), naming_scheme=None,
                 string_type=None, file_type=None, menu_items=(), menu_labels=(), menu_type=None,
                 **kwargs):
        ParmTemplate.__init__(self, name, label, num_components, default_value, naming_scheme, **kwargs)
        self._string_type = string_type or stringParmType.Regular
        self._file_type = file_type
        _menu_init(self, menu_items, menu_labels, menu_type)

    def stringType(self):
        return self._string_type


class ToggleParmTemplate(ParmTemplate):
    _type = parmTemplateType.Toggle

    def __init__(self, name, label=None, default_value=False, **kwargs):
        ParmTemplate.__init__(self, name, label, 1, default_value, **kwargs)


class MenuParmTemplate(_MenuMixin, ParmTemplate):
    """An ordered menu: the parm's value is the index of the chosen item."""

    _type = parmTemplateType.Menu

    def __init__(self, name, label=None, menu_items=(), menu_labels=(), default_value=0, **kwargs):
        ParmTemplate.__init__(self, name, label, 1, default_value, **kwargs)
        _menu_init(self, menu_items, menu_labels)


class ButtonParmTemplate(ParmTemplate):
    _type = parmTemplateType.Button

    def __init__(self, name, label=None, **kwargs):
        ParmTemplate.__init__(self, name, label, 1, (), **kwargs)


class SeparatorParmTemplate(ParmTemplate):
    _type = parmTemplateType.Separator

    def __init__(self, name, is_hidden=False, tags=None):
        ParmTemplate.__init__(self, name, "", 1, (), is_hidden=is_hidden, tags=tags)


class LabelParmTemplate(ParmTemplate):
    _type = parmTemplateType.Label

    def __init__(self, name, label=None, column_labels=(), **kwargs):
        ParmTemplate.__init__(self, name, label, max(1, len(column_labels)), (), **kwargs)
        self._column_labels = tuple(column_labels)

    def columnLabels(self):
        return self._column_labels


class RampParmTemplate(ParmTemplate):
    _type = parmTemplateType.Ramp

    def __init__(self, name, label=None, ramp_parm_type=None, default_value=2, **kwargs):
        ParmTemplate.__init__(self, name, label, 1, default_value, **kwargs)
        self._ramp_parm_type = ramp_parm_type


class DataParmTemplate(ParmTemplate):
    _type = parmTemplateType.Data

    def __init__(self, name, label=None, num_components=1, **kwargs):
        ParmTemplate.__init__(self, name, label, num_components, (), **kwargs)


class FolderSetParmTemplate(ParmTemplate):
    """The template of a tab folder's folder parm (the parm that holds the chosen tab)."""

    _type = parmTemplateType.FolderSet

    def __init__(self, name, folder_names=(), folder_type=None, tags=None):
        ParmTemplate.__init__(self, name, "", 1, (0,), tags=tags)
        self._folder_names = tuple(folder_names)
        self._folder_type = folder_type or folderType.Tabs

    def folderNames(self):
        return self._folder_names

    def folderType(self):
        return self._folder_type


class FolderParmTemplate(ParmTemplate):
    _type = parmTemplateType.Folder

    def __init__(self, name, label=None, parm_templates=(), folder_type=None, is_hidden=False,
                 ends_tab_group=False, tags=None, default_value=0):
        ParmTemplate.__init__(self, name, label, 1, default_value, is_hidden=is_hidden, tags=tags)
        self._parm_templates = list(parm_templates)
        self._folder_type = folder_type or folderType.Tabs
        self._ends_tab_group = ends_tab_group

    def folderType(self):
        return self._folder_type

    def setFolderType(self, folder_type):
        self._folder_type = folder_type

    def isActualFolder(self):
        return self._folder_type not in (folderType.MultiparmBlock, folderType.ScrollingMultiparmBlock,
                                         folderType.TabbedMultiparmBlock)

    def parmTemplates(self):
        return tuple(self._parm_templates)

    def setParmTemplates(self, templates):
        self._parm_templates = list(templates)

    def addParmTemplate(self, template):
        self._parm_templates.append(template)

    def clone(self):
        other = ParmTemplate.clone(self)
        other._parm_templates = [t.clone() for t in self._parm_templates]
        return other


class ParmTemplateGroup(object):
    """An ordered group of templates; the parameter interface of a node."""

    def __init__(self, parm_templates=()):
        self._templates = list(parm_templates)

    def entries(self):
        return tuple(self._templates)

    def parmTemplates(self):
        return tuple(self._templates)

    def append(self, template):
        self._templates.append(template)

    addParmTemplate = append

    def _walk(self, templates=None):
        for t in self._templates if templates is None else templates:
            yield t
            if isinstance(t, FolderParmTemplate):
                for sub in self._walk(t._parm_templates):
                    yield sub

    def find(self, name):
        for t in self._walk():
            if t._name == name:
                return t
        return None

    def findFolder(self, label_or_labels):
        if isinstance(label_or_labels, str):
            for t in self._walk():
                if isinstance(t, FolderParmTemplate) and t.isActualFolder() and t._label == label_or_labels:
                    return t
            return None
        templates = self._templates
        found = None
        for label in label_or_labels:
            found = None
            for t in templates:
                if isinstance(t, FolderParmTemplate) and t.isActualFolder() and t._label == label:
                    found = t
                    break
            if found is None:
                return None
            templates = found._parm_templates
        return found

    def containingFolder(self, name_or_template):
        name = name_or_template if isinstance(name_or_template, str) else name_or_template._name

        def search(templates):
            for t in templates:
                if isinstance(t, FolderParmTemplate):
                    if any(c._name == name for c in t._parm_templates):
                        return t
                    hit = search(t._parm_templates)
                    if hit is not None:
                        return hit
            return None
        found = search(self._templates)
        if found is None:
            from ._errors import OperationFailed
            raise OperationFailed("Parameter is not in a folder")
        return found

    def clone(self):
        return ParmTemplateGroup([t.clone() for t in self._templates])

    def __repr__(self):
        return "<hou.ParmTemplateGroup>"


for _cls in (ParmTemplate, IntParmTemplate, FloatParmTemplate, StringParmTemplate, ToggleParmTemplate,
             MenuParmTemplate, ButtonParmTemplate, SeparatorParmTemplate, LabelParmTemplate,
             RampParmTemplate, DataParmTemplate, FolderSetParmTemplate, FolderParmTemplate,
             ParmTemplateGroup):
    _cls.__module__ = "hou"
del _cls
