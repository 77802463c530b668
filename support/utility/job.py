"""The job base of the submitter.

A job is built from a node wrapper (``source_node``, an ``utility.node.ov_node``), the submitter node
and an optional name. ``definition()`` runs the job's hooks and gives the job definition that the
submitter sends to the farm: a plain dictionary of texts, numbers, booleans, None, lists and
dictionaries, ready for ``json.dumps``.

Hooks that jobs override, in the order in which ``definition()`` runs them:

1. ``_jobDefinition()``: the job sets its attributes (frames, take, ...);
2. ``setWatchFiles(project)``, which in the base calls ``_setWatchFiles(project)``;
3. ``_serialize()``: extra fields, laid over the definition last;
4. ``_upload_files`` (property): the files to upload;
5. ``plugins_list`` (property): (billing entries, versions);
6. ``_file_tree`` (property): (parameter, path) pairs of the job's own files;
7. on the wrapper: ``_parseFileTree()``, then ``frames``, ``operation`` and ``warnings`` where the
   wrapper has them.

The job's context is every attribute that the job set on itself (besides what the base owns), less
the names in ``_context_job_removals``; a name with two leading underscores there also removes its
class-private form (``"__variants"`` removes ``_LOPJob__variants``). Attributes that a job sets only
sometimes (``frames``, ``take``, ``gpu``...) appear only when set.
"""

import os
import pathlib

import hou

import constants
from utility.func_library import dictByPath, expandHoudiniVariables, leafFromParm, update
from utility.objects import WatchFile

#: Environment variable that marks a process running on the farm ("1", "true", "yes" or "on").
FARM_VARIABLE = "ORVANTA_FARM"

_TRUE_TEXTS = ("1", "true", "yes", "on")

# Attributes that the base writes and assembles itself.
_BASE_ATTRIBUTES = ("source_node", "submitter_node", "name", "environ", "path", "watch_files",
                    "_context_job_removals")


class JobEnvironment(object):
    """Where the job is built and the environment it gives the farm.

    ``ov_environment``: true when this process runs on the farm (``ORVANTA_FARM`` set to a true
    text). ``variables``: the environment entries of the job (``job.setJobEnv``).
    """

    def __init__(self, ov_environment=False, variables=None):
        self.ov_environment = bool(ov_environment)
        self.variables = dict(variables or {})

    @classmethod
    def from_process(cls, environ=None):
        environ = os.environ if environ is None else environ
        return cls(environ.get(FARM_VARIABLE, "").strip().lower() in _TRUE_TEXTS)

    def to_dict(self):
        return {"farm": self.ov_environment, "variables": dict(self.variables)}

    def __repr__(self):
        return "JobEnvironment(ov_environment=%r, variables=%r)" % (self.ov_environment, self.variables)


class Versions(dict):
    """Product name -> version text; ``|=`` and ``|`` merge (the right side wins), on every Python."""

    def __ior__(self, other):
        self.update(other)
        return self

    def __or__(self, other):
        merged = Versions(self)
        merged.update(other)
        return merged


def _houdini_version():
    return hou.applicationVersionString()


def _watch_file_from_parm(parm):
    """A watch file of an output parameter: its path with variables expanded and frame variables
    kept; None when the parameter is empty."""
    raw = parm.rawValue()
    frame_vars = constants.RE.perFrameSpec.findall(raw)
    if frame_vars:
        pattern = expandHoudiniVariables(raw, constants.RE.perFrameSpec, replacement=frame_vars[0], parm=parm)[0]
    else:
        pattern = parm.evalAsString()
    if not pattern:
        return None
    return WatchFile(pattern, pathlib.PurePath(pattern).parent.as_posix(), parm)


def _is_parm(value):
    return isinstance(value, hou.Parm)


def initial_watch_files(source_node, submitter_node):
    """The first watch file of a job, as a list of one.

    From the wrapper's ``output_parm`` (unless the wrapper sets ``_bypass_watch_file``; a wrapper
    whose output parameter cannot be read counts as having none), else from the submitter node's
    own output parameter (``constants.NODETYPES.output_parm``), else everything in the scene's
    directory (``$HIP/*``).
    """
    candidates = []
    if not getattr(source_node, "_bypass_watch_file", False):
        try:
            candidates.append(getattr(source_node, "output_parm", None))
        except Exception:
            pass
    candidates.append(constants.NODETYPES.output_parm(submitter_node) if submitter_node is not None else None)
    for parm in candidates:
        if _is_parm(parm):
            watch_file = _watch_file_from_parm(parm)
            if watch_file is not None:
                return [watch_file]
    scene_directory = pathlib.PurePath(hou.hipFile.path()).parent.as_posix()
    return [WatchFile(scene_directory + "/*", scene_directory)]


def _mangled_names(name, cls):
    """``name`` and, for a class-private name ("__x"), its mangled forms in ``cls``'s classes."""
    names = {name}
    if name.startswith("__") and not name.endswith("__"):
        for klass in cls.__mro__:
            names.add("_%s%s" % (klass.__name__.lstrip("_"), name))
    return names


def to_plain(value):
    """``value`` as plain data for JSON.

    Texts, numbers, booleans and None stay; path objects become POSIX text; Houdini nodes and
    parameters their path, node types "Category/name"; objects with ``to_dict()`` (watch files,
    warnings, environments) that dictionary; mappings dictionaries with text keys; sets sorted
    lists; other iterables lists; anything else its text.
    """
    if value is None or isinstance(value, (bool, int, float, str)):
        return value
    if isinstance(value, pathlib.PurePath):
        return value.as_posix()
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace")
    if isinstance(value, hou.Parm):
        return "%s/%s" % (value.node().path(), value.name())
    if isinstance(value, hou.Node):
        return value.path()
    if isinstance(value, hou.NodeType):
        return "%s/%s" % (value.category().name(), value.name())
    if callable(getattr(value, "to_dict", None)):
        return to_plain(value.to_dict())
    if isinstance(value, dict):
        return {_plain_key(key): to_plain(item) for key, item in value.items()}
    if isinstance(value, (set, frozenset)):
        return sorted((to_plain(item) for item in value), key=_sort_key)
    try:
        items = iter(value)
    except TypeError:
        return str(value)
    return [to_plain(item) for item in items]


def _plain_key(key):
    """A dictionary key as text: texts, paths and Houdini objects as ``to_plain`` gives them, any
    other key as its text form (a tuple key stays readable as "('a', 1)")."""
    if isinstance(key, str):
        return key
    plain = to_plain(key) if not isinstance(key, tuple) else None
    return plain if isinstance(plain, str) else str(key)


def _sort_key(item):
    return (type(item).__name__, str(item))


_MISSING = object()


def _member(obj, name):
    """``obj.name`` when ``obj`` has that member, else _MISSING; errors of the member pass."""
    if name in getattr(obj, "__dict__", {}) or any(name in vars(klass) for klass in type(obj).__mro__):
        return getattr(obj, name)
    return _MISSING


def _file_text(entry):
    """The path text of a file-set entry: a path, or a (parameter, path) file reference."""
    if isinstance(entry, tuple) and len(entry) == 2:
        entry = entry[1]
    if entry is None:
        return None
    return entry.as_posix() if isinstance(entry, pathlib.PurePath) else str(entry)


class job(object):
    """Base of the submitter's jobs; see the module text for the hooks and the definition."""

    #: Names of job attributes that the definition leaves out; jobs set their own list.
    _context_job_removals = ()

    def __init__(self, source_node, submitter_node, name=None):
        """``name`` empty or None: "[<node name>]" of the wrapped node."""
        self.source_node = source_node
        self.submitter_node = submitter_node
        self.name = name if name else _default_name(source_node)
        self.environ = JobEnvironment.from_process()
        self.path = hou.hipFile.path()
        self.watch_files = initial_watch_files(source_node, submitter_node)

    # Environment and watch files ---------------------------------------------------------------

    def setJobEnv(self, mapping):
        """Add the entries of ``mapping`` to the job's environment."""
        self.environ.variables.update(mapping)

    def __iadd__(self, other):
        """``job += watch_file``: add a ``WatchFile`` (or an iterable of them) once; None is ignored."""
        if other is None:
            return self
        if isinstance(other, WatchFile):
            records = [other]
        elif isinstance(other, (str, bytes)) or not hasattr(other, "__iter__"):
            return NotImplemented
        else:
            records = list(other)
            if not all(isinstance(record, WatchFile) for record in records):
                return NotImplemented
        for record in records:
            if record not in self.watch_files:
                self.watch_files.append(record)
        return self

    def _setWatchFiles(self, project=None):
        """Make sure the job watches at least one file; gives ``watch_files``.

        ``project`` (None or an object with ``name``) is recorded by ``definition``.
        """
        if not self.watch_files:
            self.watch_files = initial_watch_files(self.source_node, self.submitter_node)
        return self.watch_files

    def setWatchFiles(self, project=None):
        return self._setWatchFiles(project)

    # Hooks ----------------------------------------------------------------------------------------

    def _jobDefinition(self):
        return None

    def _serialize(self):
        return {}

    @property
    def _upload_files(self):
        """The scene file."""
        return {self.path} if self.path else set()

    @property
    def plugins_list(self):
        """(billing entries, versions): "houdini", the engine of the wrapped node when ``HUSK`` has a
        table for it and the wrapper's ``_plugin``; versions a ``Versions`` with Houdini's."""
        billing = ["houdini"]
        node = getattr(self.source_node, "node", None)
        kind = constants.NODETYPES.general_type(node) if node is not None else None
        if kind and hasattr(getattr(constants.HUSK, kind, None), "hydra"):
            billing.append(kind)
        plugin = getattr(self.source_node, "_plugin", None)
        if plugin and plugin not in billing:
            billing.append(plugin)
        return billing, Versions(houdini=_houdini_version())

    @property
    def _file_tree(self):
        """The scene file, without a parameter."""
        return [(None, self.path)]

    # Definition -----------------------------------------------------------------------------------

    def _context(self):
        removed = set(_BASE_ATTRIBUTES)
        for name in self._context_job_removals:
            removed |= _mangled_names(name, type(self))
        return {name: value for name, value in vars(self).items() if name not in removed}

    def definition(self, project=None):
        """Run the hooks (see the module text) and give the job definition as plain data.

        ``project``: None or an object with ``name``, handed to ``setWatchFiles``.
        """
        self._jobDefinition()
        self.setWatchFiles(project)
        serialized = self._serialize()
        uploads = self._upload_files
        billing, versions = self.plugins_list
        job_files = self._file_tree
        file_set, file_tree = self.source_node._parseFileTree()
        source = self.source_node
        node = getattr(source, "node", None)
        source_info = {
            "node": node,
            "node_type": node.type() if node is not None else None,
            "kind": constants.NODETYPES.general_type(node) if node is not None else None,
        }
        for member in ("frames", "operation"):
            value = _member(source, member)
            if value is not _MISSING:
                source_info[member] = value
        warnings = _member(source, "warnings")
        warnings = [] if warnings is _MISSING else list(warnings)

        tree = update({}, file_tree)
        for parm, path in job_files:
            if path:
                tree = update(tree, dictByPath(leafFromParm(parm, "job"), _file_text(path)))
        files = {_file_text(entry) for entry in uploads} | {_file_text(entry) for entry in file_set}
        files.discard(None)

        definition = dict(self._context())
        definition.update({
            "name": self.name,
            "job_type": type(self).__name__,
            "path": self.path,
            "scene": hou.hipFile.path(),
            "project": getattr(project, "name", None) if project else None,
            "submitter": self.submitter_node,
            "source": source_info,
            "environment": self.environ,
            "watch_files": list(self.watch_files),
            "upload_files": files,
            "file_tree": tree,
            "plugins": {"billing": set(billing), "versions": versions},
            "warnings": warnings,
        })
        definition.update(serialized)
        return to_plain(definition)

    def __repr__(self):
        return "<%s %r>" % (type(self).__name__, self.name)


def _default_name(source_node):
    node = getattr(source_node, "node", None)
    return "[%s]" % node.name() if node is not None else "[job]"
