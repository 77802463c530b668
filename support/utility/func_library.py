"""Path, variable and file-tree helpers of the submitter.

File trees
    A file tree is a nested dictionary that records which node and parameter each file comes from.
    Its keys are the components of a node path, then a parameter name, then a kind::

        {"obj": {"geo1": {"filecache1": {"sopoutput": {
            "pattern": "$HIP/cache/fluid.$F4.bgeo.sc", "xload": 2,
            "files": ["/shot/cache/fluid.0001.bgeo.sc", "/shot/cache/fluid.0002.bgeo.sc"]}}}}}

    ``leafFromParm`` gives such key paths, ``dictByPath`` makes a one-leaf tree of a key path and
    ``update`` merges trees. A leaf holds one value, or the list of the distinct values merged at the
    same key path (so every file of a file cache is kept).

Frame variables
    A frame variable is a per-frame Houdini variable in a path (``$F``, ``$F4``, ``${F4}``,
    ``$FF``): see ``constants.RE.perFrameSpec``.
"""

import contextlib
import itertools
import os
import pathlib
import re

import hou

import constants
from utility.objects import WatchFile

#: Regular expression of a frame number, the default replacement of a frame variable.
FRAME_NUMBER = "(-?[0-9]+)"

#: Kind of the leaf that ``leafFromParm`` gives when no kind is named.
DEFAULT_KIND = "files"

#: First key of the key path that ``leafFromParm`` gives for a missing parameter.
UNBOUND = "_unbound"


def _text(path):
    """A path object as POSIX text, any other path-like or text as its text."""
    if isinstance(path, pathlib.PurePath):
        return path.as_posix()
    return os.fspath(path) if hasattr(path, "__fspath__") else str(path)


def _split_name(text):
    """(directory part with its trailing separator, file name) of a path text."""
    cut = max(text.rfind("/"), text.rfind("\\")) + 1
    return text[:cut], text[cut:]


# File trees ---------------------------------------------------------------------------------------

def _copy_branch(value):
    if isinstance(value, dict):
        return {key: _copy_branch(item) for key, item in value.items()}
    if isinstance(value, list):
        return list(value)
    return value


def _merge_leaves(old, new):
    merged = []
    for value in itertools.chain(old if isinstance(old, list) else (old,),
                                 new if isinstance(new, list) else (new,)):
        if value not in merged:
            merged.append(value)
    return merged[0] if len(merged) == 1 else merged


def update(tree, other):
    """Merge the tree ``other`` into ``tree`` and give ``tree``.

    ``tree`` is changed in place (None counts as a new empty tree); ``other`` is not changed, and
    no dictionary or list of ``other`` becomes part of ``tree``. Where both hold a dictionary the two
    are merged; where both hold leaves, the leaf becomes the distinct values of both (one value
    stays a plain value, several a list, the earlier values first); where a dictionary meets a
    leaf, ``other`` wins.
    """
    if tree is None:
        tree = {}
    for key, value in other.items():
        if key not in tree:
            tree[key] = _copy_branch(value)
            continue
        current = tree[key]
        if isinstance(current, dict) and isinstance(value, dict):
            update(current, value)
        elif isinstance(current, dict) or isinstance(value, dict):
            tree[key] = _copy_branch(value)
        else:
            tree[key] = _merge_leaves(current, value)
    return tree


def dictByPath(keypath, value):
    """A tree holding ``value`` at ``keypath`` (a sequence of keys; a text is one key)."""
    keys = (keypath,) if isinstance(keypath, str) else tuple(keypath)
    if not keys:
        raise ValueError("a file tree key path needs at least one key")
    for key in reversed(keys):
        value = {key: value}
    return value


def nodeKeyPath(node):
    """The components of a node's path: ("obj", "geo1", "filecache1") for /obj/geo1/filecache1."""
    return tuple(part for part in node.path().split("/") if part)


def leafFromParm(parm, kind=None):
    """The key path of a parameter's leaf: its node's path components, its name and ``kind``.

    ``kind`` defaults to "files". A missing parameter (None) gives ("_unbound", kind), so leaves
    without a parameter still merge into one place.
    """
    kind = kind or DEFAULT_KIND
    if parm is None:
        return (UNBOUND, kind)
    return nodeKeyPath(parm.node()) + (parm.name(), kind)


def slice_iterator(sequence, n):
    """Consecutive tuples of ``n`` items of ``sequence``; the last one may be shorter."""
    if n < 1:
        raise ValueError("slice size must be at least 1, not %r" % (n,))
    items = iter(sequence)
    while True:
        group = tuple(itertools.islice(items, n))
        if not group:
            return
        yield group


# Variables ----------------------------------------------------------------------------------------

@contextlib.contextmanager
def _node_context(node):
    """Evaluate with ``node`` as Houdini's current node (``hou.pwd()``), restored afterwards."""
    if node is None:
        yield
        return
    previous = hou.pwd()
    hou.setPwd(node)
    try:
        yield
    finally:
        hou.setPwd(previous)


_NODE_NAME = re.compile(r"\$(?:OS(?![A-Za-z0-9_])|\{OS\})")


def _expand(text, node=None):
    """``text`` with its variables and backticks expanded; with ``node``, ``$OS`` is the node's name
    and expressions are evaluated with the node as the current node."""
    if not text:
        return text
    if node is not None:
        text = _NODE_NAME.sub(lambda match: node.name(), text)
    with _node_context(node):
        return hou.text.expandString(text)


def _expandBackticks(text, parm):
    """``text`` with each backtick expression evaluated, in the context of ``parm``'s node.

    Only the expressions are evaluated: variables outside backticks stay as written. An escaped
    backtick (``\\```) and an unclosed backtick are kept.
    """
    node = parm.node() if parm is not None else None
    out = []
    pos = 0
    while True:
        start = text.find("`", pos)
        while start > 0 and text[start - 1] == "\\":
            start = text.find("`", start + 1)
        if start < 0:
            break
        end = text.find("`", start + 1)
        while end > 0 and text[end - 1] == "\\":
            end = text.find("`", end + 1)
        if end < 0:
            break
        out.append(text[pos:start])
        out.append(_expand(text[start:end + 1], node))
        pos = end + 1
    out.append(text[pos:])
    return "".join(out)


def _compile(pattern):
    return re.compile(pattern) if isinstance(pattern, str) else pattern


def _interleave(segments, fills):
    out = [segments[0]]
    for fill, segment in zip(fills, segments[1:]):
        out.append(fill)
        out.append(segment)
    return "".join(out)


def _matching_files(segments, replacement):
    """Files on disk whose path is ``segments`` joined by texts that ``replacement`` matches."""
    if os.sep == "\\":
        segments = [segment.replace("\\", "/") for segment in segments]
    frame_regex = "(?:%s)" % replacement
    components = [{"regex": [], "literal": [], "frame": False}]
    for index, segment in enumerate(segments):
        for position, part in enumerate(segment.split("/")):
            if position:
                components.append({"regex": [], "literal": [], "frame": False})
            if part:
                components[-1]["regex"].append(re.escape(part))
                components[-1]["literal"].append(part)
        if index < len(segments) - 1:
            components[-1]["regex"].append(frame_regex)
            components[-1]["frame"] = True
    first = next(i for i, component in enumerate(components) if component["frame"])
    base = "/".join("".join(component["literal"]) for component in components[:first])
    if not base and first and segments[0].startswith("/"):
        base = "/"
    prefixes = [base]
    for component in components[first:]:
        if not component["regex"]:
            continue
        matcher = re.compile("".join(component["regex"]))
        found = []
        for prefix in prefixes:
            if not component["frame"]:
                candidate = _join(prefix, "".join(component["literal"]))
                if os.path.exists(candidate):
                    found.append(candidate)
                continue
            try:
                entries = os.listdir(prefix or ".")
            except OSError:
                continue
            found.extend(_join(prefix, name) for name in entries if matcher.fullmatch(name))
        prefixes = found
    whole = re.compile(_interleave([re.escape(segment) for segment in segments], [frame_regex] * (len(segments) - 1)))
    return sorted((path for path in prefixes if os.path.isfile(path)), key=lambda path: _frame_key(whole, path))


def _join(prefix, name):
    if not prefix:
        return name
    return prefix + name if prefix.endswith("/") else prefix + "/" + name


def _frame_key(whole, path):
    match = whole.fullmatch(path)
    numbers = []
    for group in match.groups() if match else ():
        try:
            numbers.append(int(group))
        except (TypeError, ValueError):
            pass
    return (tuple(numbers), path)


def expandHoudiniVariables(text, pattern, replacement=FRAME_NUMBER, parm=None, force_pattern=False):
    """The paths that ``text`` stands for, as a list of texts.

    ``text``'s Houdini variables are expanded (``hou.text.expandString``; with ``parm`` its
    backticks are evaluated first and both are evaluated in the context of ``parm``'s node), except
    the frame variables that ``pattern`` (a compiled or text regular expression, normally
    ``constants.RE.perFrameSpec``) matches; each of those is replaced by ``replacement``, giving the
    pattern text. Then:

    - no frame variable in ``text``: [the expanded text];
    - ``replacement`` itself a frame variable (such as "$F4"): every frame variable is kept as
      written, [the expanded text with its frame variables];
    - ``force_pattern`` true: [the pattern text];
    - otherwise the files on disk whose path matches the pattern text, ``replacement`` taken as a
      regular expression and the rest literally, sorted by frame number; [the pattern text] when no
      file matches.
    """
    text = _text(text)
    node = parm.node() if parm is not None else None
    if parm is not None and "`" in text:
        text = _expandBackticks(text, parm)
    pattern = _compile(pattern)
    segments, frame_vars, position = [], [], 0
    for match in pattern.finditer(text):
        segments.append(text[position:match.start()])
        frame_vars.append(match.group(0))
        position = match.end()
    segments.append(text[position:])
    segments = [_expand(segment, node) for segment in segments]
    if not frame_vars:
        return [segments[0]]
    if pattern.fullmatch(replacement):
        return [_interleave(segments, frame_vars)]
    pattern_text = _interleave(segments, [replacement] * len(frame_vars))
    if force_pattern:
        return [pattern_text]
    return _matching_files(segments, replacement) or [pattern_text]


def collapseFrameVariable(path, frame):
    """``path`` as text with the number ``frame`` in its file name turned back into a frame variable.

    The last number of the file name that equals ``frame`` becomes ``$F`` when it has no leading
    zeros, else ``$F<n>`` for its width n (a negative frame counts its minus sign, as Houdini pads
    it: -007 is ``$F4``). A path object is written with forward slashes; a path whose file name
    does not hold the frame is given unchanged, and None (a render product without a name) stays
    None. Directories are never changed.
    """
    if path is None:
        return None
    text = _text(path)
    head, name = _split_name(text)
    frame = int(frame)
    digits = str(abs(frame))
    chosen = None
    for match in re.finditer(r"(?<![0-9])(-?)([0-9]+)(?![0-9])", name):
        sign, number = match.groups()
        if int(number) != abs(frame) or (frame < 0 and not sign):
            continue
        chosen = match
    if chosen is None:
        return text
    sign, number = chosen.groups()
    start = chosen.start(2) - (1 if frame < 0 else 0)
    written = ("-" if frame < 0 else "") + number
    variable = "$F" if len(number) == len(digits) else "$F%d" % len(written)
    return head + name[:start] + variable + name[chosen.end(2):]


def notLikeTheOthers(candidates, paths):
    """The distinct file names among ``candidates`` (one pass), those not in ``paths`` first.

    The TOP job hands in its outputs with the frame number collapsed into a frame variable
    (``candidates``) and the outputs themselves (``paths``): a candidate that differs from every
    output is a name in which a frame variable was found, the raw file name of a sequence. Those
    come first, in the order found; then the names of candidates that no frame variable changed,
    so that outputs without a frame number still give their name. Only file names are given, not
    directories.
    """
    originals = {_text(path) for path in paths}
    seen, unchanged = set(), []
    for candidate in candidates:
        text = _text(candidate)
        name = _split_name(text)[1]
        if text in originals:
            if name not in unchanged:
                unchanged.append(name)
            continue
        if name not in seen:
            seen.add(name)
            yield name
    for name in unchanged:
        if name not in seen:
            seen.add(name)
            yield name


# Nodes --------------------------------------------------------------------------------------------

def _gpu_delegates():
    names = set()
    for table in constants.HUSK.__dict__.values():
        hydra = getattr(table, "hydra", None)
        if hydra:
            cpu = hydra.get("cpu")
            names.update(name for kind, name in hydra.items() if kind != "cpu" and name != cpu)
    return names


def checkRendergpu(node):
    """Whether ``node`` renders on the GPU.

    True when the node has a "rendergpu" parameter that is on, an "engine" parameter set to "xpu" or
    "gpu", or a "delegate" or "renderer" parameter naming a GPU-only render delegate of
    ``constants.HUSK`` (Karma XPU, for instance). False otherwise.
    """
    parm = node.parm("rendergpu")
    if parm is not None:
        return bool(parm.eval())
    parm = node.parm("engine")
    if parm is not None and parm.evalAsString().lower() in ("xpu", "gpu"):
        return True
    gpu = _gpu_delegates()
    for name in ("delegate", "renderer"):
        parm = node.parm(name)
        if parm is not None and parm.rawValue() in gpu:
            return True
    return False


def buildWatchFile(path, directory=None):
    """A ``WatchFile`` for an output path, or None for an empty or missing path.

    The path's Houdini variables are expanded, its frame variables kept. ``directory`` empty or
    None: the directory of the path. The job's in-place addition ignores None.
    """
    if path is None:
        return None
    text = _text(path)
    if not text:
        return None
    pattern = expandHoudiniVariables(text, constants.RE.perFrameSpec, replacement="$F")[0]
    if directory is None or _text(directory) == "":
        directory = pathlib.PurePath(pattern).parent.as_posix()
    return WatchFile(pattern, _text(directory))


def stringValueToParm(parm, value):
    """Set ``parm`` from the text ``value``, converted to the parameter's value type; gives ``parm``."""
    current = parm.eval()
    if isinstance(current, bool) or isinstance(current, int):
        parm.set(int(float(value)))
    elif isinstance(current, float):
        parm.set(float(value))
    else:
        parm.set(value)
    return parm
