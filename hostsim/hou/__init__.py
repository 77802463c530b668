"""Stand-in for Houdini's ``hou`` module, over an in-memory scene.

Tests build scenes with ``houscene`` (``houscene.new_scene()`` resets everything here). Importing
``hou`` gives an empty scene with the managers, frame 1, the take "Main" and an untitled .hip file in
the working directory.

Global functions:
- ``hou.node(path)``: the node or None; relative paths start at ``hou.pwd()`` (the root ``/`` unless
  changed with ``hou.cd``/``hou.setPwd``; while a Python parm expression runs, its node).
- ``hou.frame(full_precision=False)``: the current frame, rounded to 6 decimals unless
  ``full_precision``; ``hou.intFrame()``: rounded to the nearest integer, halves upward (12.5 -> 13,
  -3.5 -> -3). ``hou.setFrame(f)`` sets it. A selected TOP work item moves it (see hou.TopNode).
- ``hou.text.expandString(s, expand_tilde=True)``, ``hou.expandString(s)``,
  ``hou.expandStringAtFrame(s, f)``: see ``hou._expand`` for the variables and expressions known;
  None raises ``hou.OperationFailed``, another non-text TypeError.
- ``hou.hipFile.path()`` (full path, forward slashes), ``name()`` (the same full path),
  ``basename()`` (file name).
- ``hou.takes``: ``currentTake()``, ``rootTake()`` (named "Main"), ``takes()`` (every take, root
  first, depth first), ``findTake(name)``, ``setCurrentTake(take)``.
- ``hou.playbar``: ``frameRange()`` (global range, $FSTART/$FEND), ``playbackRange()``
  ($RFSTART/$RFEND), their setters, ``setFrame``.
- ``hou.ui.copyTextToClipboard(text)`` records the text (``hou.ui._clipboard``);
  ``hou.ui.displayMessage(text, buttons=("OK",), ...)`` records the dialog and returns the next answer
  queued by the test, else ``default_choice`` (see ``_UI``). When the test made the UI unavailable,
  ``hou.ui`` calls raise ``hou.NotAvailable`` and ``hou.isUIAvailable()`` is False.
- ``hou.applicationVersion()`` (20, 5, 410) unless the scene says otherwise.
"""

from __future__ import annotations

import math

from . import _enums, _errors, _expand, _nodes, _pattern, _session, _templates, _types
from ._session import S, Take
from ._enums import (parmTemplateType, nodeFlag, stringParmType, folderType, menuType, parmNamingScheme,
                     severityType, scriptLanguage, exprLanguage, updateMode, EnumValue)
from ._errors import (Error, OperationFailed, InvalidNodeType, NodeError, NodeWarning, ObjectWasDeleted,
                      NotAvailable, InvalidInput, InvalidSize, PermissionError, LoadWarning, InitScriptFailed,
                      MatchDefinitionError, KeyframeValueNotSet, OperationInterrupted, NameConflict,
                      GeometryPermissionError)
from ._types import NodeType, NodeTypeCategory
from ._templates import (ParmTemplate, IntParmTemplate, FloatParmTemplate, StringParmTemplate,
                         ToggleParmTemplate, MenuParmTemplate, ButtonParmTemplate, SeparatorParmTemplate,
                         LabelParmTemplate, RampParmTemplate, DataParmTemplate, FolderSetParmTemplate,
                         FolderParmTemplate, ParmTemplateGroup)
from ._nodes import (Node, OpNode, ObjNode, SopNode, RopNode, LopNode, TopNode, DopNode, VopNode, ChopNode,
                     Cop2Node, ShopNode, Parm, ParmTuple)

OpNodeType = NodeType
OpNodeTypeCategory = NodeTypeCategory


# --- nodes and types -----------------------------------------------------------------------------

def node(path):
    if not path:
        return None
    base = S.expr_node[-1] if S.expr_node else S.pwd
    return base.node(path)


def item(path):
    return node(path)


def nodes(paths):
    return tuple(node(p) for p in paths)


def root():
    return S.root


def pwd():
    return S.expr_node[-1] if S.expr_node else S.pwd


def setPwd(node_):
    S.pwd = node_


def cd(path):
    target = node(path)
    if target is None:
        raise OperationFailed("Invalid node path: %s" % path)
    S.pwd = target


def parm(path):
    node_path, _, name = path.rpartition("/")
    owner = node(node_path) if node_path else pwd()
    return owner.parm(name) if owner is not None else None


def parmTuple(path):
    node_path, _, name = path.rpartition("/")
    owner = node(node_path) if node_path else pwd()
    return owner.parmTuple(name) if owner is not None else None


def evalParm(path):
    p = parm(path)
    if p is None:
        raise OperationFailed("Invalid parameter path: %s" % path)
    return p.eval()


def nodeType(category, name=None):
    return _types.node_type(category, name)


def nodeTypeCategories():
    return _types.categories()


def objNodeTypeCategory():
    return _types.category("Object")


def sopNodeTypeCategory():
    return _types.category("Sop")


def ropNodeTypeCategory():
    return _types.category("Driver")


def lopNodeTypeCategory():
    return _types.category("Lop")


def topNodeTypeCategory():
    return _types.category("Top")


def topNetNodeTypeCategory():
    return _types.category("TopNet")


def dopNodeTypeCategory():
    return _types.category("Dop")


def vopNodeTypeCategory():
    return _types.category("Vop")


def chopNodeTypeCategory():
    return _types.category("Chop")


def cop2NodeTypeCategory():
    return _types.category("Cop2")


def shopNodeTypeCategory():
    return _types.category("Shop")


def managerNodeTypeCategory():
    return _types.category("Manager")


def rootNodeTypeCategory():
    return _types.category("Director")


def fileReferences(project_dir_variable="HIP", include_all_refs=True):
    return S.root.fileReferences(True, project_dir_variable, include_all_refs)


# --- frames and time -----------------------------------------------------------------------------

def frame(full_precision=False):
    return S.frame if full_precision else round(S.frame, 6)


def intFrame():
    return _expand.int_frame(S.frame)


def setFrame(frame_):
    S.frame = float(frame_)


def fps():
    return S.fps


def setFps(fps_, set_frame_range=True, lock_frame_length=False):
    S.fps = float(fps_)


def time():
    return (S.frame - 1.0) / S.fps


def setTime(t):
    S.frame = t * S.fps + 1.0


def frameToTime(f):
    return (f - 1.0) / S.fps


def timeToFrame(t):
    return t * S.fps + 1.0


# --- text ----------------------------------------------------------------------------------------

def _check_text(s):
    if s is None:
        raise OperationFailed("Cannot expand None")
    if not isinstance(s, str):
        raise TypeError("expected a string, got %s" % type(s).__name__)


class _Text(object):
    """``hou.text``."""

    def expandString(self, input, expand_tilde=True):
        _check_text(input)
        return _expand.expand(input, None, None, expand_tilde)

    def expandStringAtFrame(self, input, frame, expand_tilde=True):
        _check_text(input)
        return _expand.expand(input, float(frame), None, expand_tilde)

    def __repr__(self):
        return "<module 'hou.text'>"


text = _Text()


def expandString(s):
    _check_text(s)
    return _expand.expand(s, None, None, True)


def expandStringAtFrame(s, frame_):
    _check_text(s)
    return _expand.expand(s, float(frame_), None, True)


def hscriptExpression(expression):
    return _expand.evaluate(expression, S.frame, None)


def getenv(name, default_value=None):
    value = _expand.variable(name, S.frame)
    return default_value if value is None else value


def putenv(name, value):
    S.vars[name] = str(value)


def unsetenv(name):
    S.vars.pop(name, None)


# --- hip file, playbar, takes --------------------------------------------------------------------

class _HipFile(object):
    """``hou.hipFile``."""

    def path(self):
        return S.hip

    def name(self):
        return S.hip

    def basename(self):
        return S.hip.rpartition("/")[2]

    def setName(self, file_name):
        S.hip = str(file_name).replace("\\", "/")

    def isNewFile(self):
        return False

    def hasUnsavedChanges(self):
        return False

    def save(self, file_name=None, save_to_recent_files=True):
        if file_name is not None:
            self.setName(file_name)
        S.record("save", S.hip)

    def __repr__(self):
        return "<module 'hou.hipFile'>"


hipFile = _HipFile()


class _Playbar(object):
    """``hou.playbar``."""

    def frameRange(self):
        return S.frame_range

    def setFrameRange(self, start, end):
        S.frame_range = (float(start), float(end))

    def playbackRange(self):
        return S.playback_range

    def setPlaybackRange(self, start, end):
        S.playback_range = (float(start), float(end))

    def setFrame(self, frame_):
        setFrame(frame_)

    def __repr__(self):
        return "<module 'hou.playbar'>"


playbar = _Playbar()


class _Takes(object):
    """``hou.takes``."""

    def currentTake(self):
        return S.current_take

    def rootTake(self):
        return S.root_take

    def takes(self):
        return tuple(_session.all_takes())

    def findTake(self, take_name):
        return _session.find_take(take_name)

    def setCurrentTake(self, take):
        S.current_take = take

    def __repr__(self):
        return "<module 'hou.takes'>"


takes = _Takes()


# --- user interface ------------------------------------------------------------------------------

class _UI(object):
    """``hou.ui``: records what would reach the user.

    ``copyTextToClipboard`` appends to ``_clipboard``. ``displayMessage`` appends a dict (text,
    buttons, title, kwargs, answer) to ``_dialogs`` and returns the next answer the test queued
    (``houscene.Scene.answer_dialogs``), else ``default_choice``. ``displayConfirmation`` returns
    the queued answer as a bool, else True. ``readInput`` returns (queued answer or 0, initial
    contents).
    """

    @property
    def _clipboard(self):
        return S.clipboard

    @property
    def _dialogs(self):
        return S.dialogs

    def _check(self):
        if not S.ui_available:
            raise NotAvailable("hou.ui is not available (no graphical user interface)")

    def copyTextToClipboard(self, text):
        self._check()
        S.record("copyTextToClipboard", None, text=text)
        S.clipboard.append(text)

    def getTextFromClipboard(self):
        self._check()
        return S.clipboard[-1] if S.clipboard else ""

    def _answer(self, default):
        return S.dialog_answers.pop(0) if S.dialog_answers else default

    def displayMessage(self, text, buttons=("OK",), severity=severityType.Message, default_choice=0,
                       close_choice=None, help=None, title=None, details=None, details_label=None,
                       details_expanded=False, suppress=None):
        self._check()
        answer = self._answer(default_choice)
        S.record("displayMessage", None, text=text, buttons=tuple(buttons), title=title)
        S.dialogs.append({"text": text, "buttons": tuple(buttons), "title": title, "answer": answer,
                          "kwargs": {"severity": severity, "default_choice": default_choice,
                                     "close_choice": close_choice, "help": help, "details": details,
                                     "details_label": details_label,
                                     "details_expanded": details_expanded}})
        return answer

    def displayConfirmation(self, text, severity=severityType.Message, help=None, title=None, details=None,
                            details_label=None, suppress=None):
        self._check()
        answer = bool(self._answer(True))
        S.dialogs.append({"text": text, "buttons": ("OK", "Cancel"), "title": title, "answer": answer,
                          "kwargs": {"severity": severity}})
        return answer

    def readInput(self, message, buttons=("OK",), severity=severityType.Message, default_choice=0,
                  close_choice=-1, help=None, title=None, initial_contents=None):
        self._check()
        answer = self._answer(default_choice)
        S.dialogs.append({"text": message, "buttons": tuple(buttons), "title": title, "answer": answer,
                          "kwargs": {"initial_contents": initial_contents}})
        return (answer, initial_contents or "")

    def __repr__(self):
        return "<module 'hou.ui'>"


ui = _UI()


def isUIAvailable():
    return S.ui_available


# --- application ---------------------------------------------------------------------------------

def applicationVersion(include_patch=False):
    return S.version


def applicationVersionString():
    return ".".join(str(v) for v in S.version)


def applicationName():
    return "houdini"


def isApprentice():
    return False


# --- start-up: the empty scene -------------------------------------------------------------------

def _reset(**kwargs):
    """Reset the whole session (used by houscene.new_scene)."""
    S.reset(**kwargs)
    _nodes.reset()


_reset()
