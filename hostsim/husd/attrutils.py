"""Stand-in for ``husd.attrutils``.

``GetValue(property, frame)`` gives ``property.Get(Usd.TimeCode(frame))`` for a ``Usd.Attribute``
(None when the attribute has no value), and None for anything else (a relationship, an invalid
property, None). Houdini stages use frames as time codes.
"""

from __future__ import annotations

from pxr import Usd


def GetValue(property, frame):
    if not isinstance(property, Usd.Attribute) or not property.IsValid():
        return None
    return property.Get(Usd.TimeCode(frame))
