"""Error texts that the submitter raises to the user.

``ERRORS`` is one shared object. ``correctType`` is writable: a node wrapper module stores there the
Houdini node type category that its wrappers accept (the LOP wrappers store
``hou.lopNodeTypeCategory()``), and ``WRONG_NODE_TYPE`` names it when it is set.
"""


class _Errors(object):
    """Message table; ``WRONG_NODE_TYPE`` is read as a text at the moment it is needed."""

    def __init__(self):
        self.correctType = None

    @property
    def WRONG_NODE_TYPE(self):
        expected = self.correctType
        if expected is None:
            return "Orvanta cannot submit this node: it is of the wrong node type."
        name = expected.name() if callable(getattr(expected, "name", None)) else str(expected)
        return "Orvanta cannot submit this node: it is of the wrong node type (expected a %s node)." % name

    def __repr__(self):
        return "ERRORS(correctType=%r)" % (self.correctType,)


ERRORS = _Errors()
