"""Enumeration namespaces of hou (``hou.parmTemplateType``, ``hou.nodeFlag``, ...).

Houdini's enumeration values are opaque objects compared by identity; their repr is the dotted name,
for example ``hou.parmTemplateType.Folder``. The stand-in gives each value a ``name()`` as well.
"""

from __future__ import annotations


class EnumValue(object):
    """One value of a hou enumeration; compared by identity, hashable."""

    __slots__ = ("_namespace", "_name")

    def __init__(self, namespace, name):
        self._namespace = namespace
        self._name = name

    def name(self):
        return self._name

    def __repr__(self):
        return "hou.%s.%s" % (self._namespace, self._name)

    __str__ = __repr__

    def __reduce__(self):
        raise TypeError("hou enumeration values cannot be pickled")


def _namespace(name, values):
    """Make the class ``name`` whose attributes are the EnumValues ``values``."""
    attrs = {"__module__": "hou", "__doc__": "hou.%s enumeration." % name, "__slots__": ()}
    for value in values:
        attrs[value] = EnumValue(name, value)
    cls = type(name, (object,), attrs)
    cls._values = tuple(attrs[v] for v in values)
    return cls


parmTemplateType = _namespace("parmTemplateType", (
    "Int", "Float", "String", "Toggle", "Menu", "Button", "FolderSet", "Folder", "Separator",
    "Label", "Ramp", "Data"))

nodeFlag = _namespace("nodeFlag", (
    "Audio", "Bypass", "ColorDefault", "Compress", "Current", "Debug", "Display", "DisplayComment",
    "DisplayDescriptiveName", "Export", "Expose", "Footprint", "Highlight", "InOutDetailLow",
    "InOutDetailMedium", "InOutDetailHigh", "Lock", "SoftLock", "Material", "Origin", "OutputForDisplay",
    "Pick", "Render", "Selectable", "Template", "Unload", "Visible", "XRay"))

stringParmType = _namespace("stringParmType", (
    "Regular", "FileReference", "NodeReference", "NodeReferenceList"))

folderType = _namespace("folderType", (
    "Collapsible", "Simple", "Tabs", "RadioButtons", "MultiparmBlock", "ScrollingMultiparmBlock",
    "TabbedMultiparmBlock", "ImportBlock"))

menuType = _namespace("menuType", ("Normal", "Mini", "StringReplace", "StringToggle", "ControlNextParameter"))

parmNamingScheme = _namespace("parmNamingScheme", ("Base1", "XYZW", "XYWH", "UVW", "RGBA", "MinMax", "MaxMin", "StartEnd", "BeginEnd"))

severityType = _namespace("severityType", ("Message", "ImportantMessage", "Warning", "Error", "Fatal"))

scriptLanguage = _namespace("scriptLanguage", ("Hscript", "Python"))

exprLanguage = _namespace("exprLanguage", ("Hscript", "Python"))

updateMode = _namespace("updateMode", ("AutoUpdate", "OnMouseUp", "Manual"))
