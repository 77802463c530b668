"""Records that jobs hand to the farm."""

import os
import pathlib


def _text(path):
    """A path object as POSIX text; any other path-like or text as its text."""
    if isinstance(path, pathlib.PurePath):
        return path.as_posix()
    return os.fspath(path) if hasattr(path, "__fspath__") else str(path)


def _parm_path(parm):
    """The full path of a Houdini parameter: its node's path, a slash and its name."""
    return "%s/%s" % (parm.node().path(), parm.name())


class WatchFile(object):
    """An output file (or file-name pattern) that the farm watches while the job runs.

    ``output_pattern``: the path or pattern as text (path objects are written with forward slashes);
    frame numbers stand in it as Houdini frame variables (``$F4``) or as the regular expression
    ``(-?[0-9]+)``. ``directory``: the directory to watch, POSIX text. ``parm``: the Houdini parameter
    the path comes from, or None.

    Two records are equal when pattern, directory and parameter path are equal.
    """

    __slots__ = ("output_pattern", "directory", "parm")

    def __init__(self, path, directory, parm=None):
        self.output_pattern = _text(path)
        self.directory = _text(directory) if directory is not None else None
        self.parm = parm

    @property
    def parm_path(self):
        """The parameter's full path, or None."""
        return _parm_path(self.parm) if self.parm is not None else None

    def _key(self):
        return (self.output_pattern, self.directory, self.parm_path)

    def __eq__(self, other):
        if not isinstance(other, WatchFile):
            return NotImplemented
        return self._key() == other._key()

    def __ne__(self, other):
        result = self.__eq__(other)
        return result if result is NotImplemented else not result

    def __hash__(self):
        return hash(self._key())

    def to_dict(self):
        """The record as plain data."""
        return {"output_pattern": self.output_pattern, "directory": self.directory, "parm": self.parm_path}

    def __repr__(self):
        return "WatchFile(%r, %r, parm=%r)" % (self.output_pattern, self.directory, self.parm_path)
