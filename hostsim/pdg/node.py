"""Stand-in for ``pdg.node``: Houdini's module of PDG node helpers. It re-exports ``pdg.Node``."""

from pdg import Node  # noqa: F401
