"""Stand-in for Houdini's ``husd`` package (only ``husd.attrutils`` is provided)."""
