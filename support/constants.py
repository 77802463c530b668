"""Configuration tables of the Orvanta Houdini submitter.

Everything here is data that the node wrappers and jobs read: Houdini node-type lists, the render
engine tables behind the husk command line, path patterns and file suffixes.

Node types are Houdini's real ``hou.NodeType`` objects, looked up once when this module is imported
with ``hou.nodeType(category, type_name)``; callers test membership (``node.type() in
NODETYPES.geometry_rop``). The submitter's own node types are:

- ``orvanta::submit_rop`` (ROP category "Driver"): the ROP and SOP submitter;
- ``orvanta::submit_lop`` (LOP category): the LOP submitter, which also writes the USD file husk renders;
- ``orvanta::submit_top`` (TOP category): the TOP submitter, a TOP subnet holding the partition switch
  and the cook target.
"""

import pathlib
import re

import hou


def _types(category, *names):
    """The ``hou.NodeType`` objects of ``names`` in ``category``, as a list."""
    return [hou.nodeType(category, name) for name in names]


_SOP = hou.sopNodeTypeCategory()
_DRIVER = hou.ropNodeTypeCategory()
_LOP = hou.lopNodeTypeCategory()
_TOP = hou.topNodeTypeCategory()

_LOP_NODES = {name: hou.nodeType(_LOP, name) for name in (
    "sopimport", "sceneimport::2.0", "sceneimport", "kinefx::sopcharacterimport", "sopcrowdimport", "sopcreate")}


class NODETYPES(object):
    """Node-type lists and node classification.

    Every attribute whose name contains ``_rop`` is a list of ROP-like node types that the ROP
    submitter accepts; keep that substring out of every other name of this class.
    """

    # SOP inputs the SOP wrapper follows.
    filecache = _types(_SOP, "filecache", "filecache::2.0")
    object_merge = _types(_SOP, "object_merge")

    # Output drivers (the "_rop" lists).
    geometry_rop = _types(_DRIVER, "geometry") + _types(_SOP, "rop_geometry")
    alembic_rop = _types(_DRIVER, "alembic") + _types(_SOP, "rop_alembic")
    usd_rop = _types(_DRIVER, "usd") + _types(_LOP, "usd_rop")
    karma_rop = _types(_DRIVER, "karma")
    usdrender_rop = _types(_DRIVER, "usdrender") + _types(_LOP, "usdrender_rop")
    mantra_rop = _types(_DRIVER, "ifd")
    opengl_rop = _types(_DRIVER, "opengl")
    comp_rop = _types(_DRIVER, "comp")
    geometry_rop_top = _types(_TOP, "ropgeometry")

    # TOP render and fetch nodes.
    karma_top = _types(_TOP, "ropkarma")
    mantra_top = _types(_TOP, "ropmantra")
    image_output_top = _types(_TOP, "ropcomposite")
    opengl_top = _types(_TOP, "ropopengl")
    rop_fetch_top = _types(_TOP, "ropfetch")

    # LOP nodes.
    lop_nodes = _LOP_NODES
    import_lops = _types(_LOP, "sopimport", "sceneimport::2.0", "sceneimport", "kinefx::sopcharacterimport",
                         "sopcrowdimport")
    sop_create = [lop_nodes["sopcreate"]]
    rendersettings_lops = _types(_LOP, "rendersettings")
    karma_lops = _types(_LOP, "karma", "karmarenderproperties", "karmarendersettings")

    # The submitter's own nodes.
    orvanta_nodes = (_types(_DRIVER, "orvanta::submit_rop") + _types(_LOP, "orvanta::submit_lop")
                     + _types(_TOP, "orvanta::submit_top"))

    @staticmethod
    def general_type(node):
        """The general kind of ``node`` as text, or None for a node of no kind.

        Kinds: "filecache", "objectMerge" (SOP inputs); "allImport" (LOP import nodes, SOP Create
        included); "rendersettings" (the generic Render Settings LOP); "orvanta" (the submitter's own
        nodes); the engine kinds that name a table of ``HUSK`` ("karma" for the Karma LOPs and ROP; a
        USD Render ROP takes the engine of its "renderer" delegate, Karma when it names none that
        ``HUSK`` knows); and the output kinds "geometry", "alembic", "usd", "mantra", "opengl",
        "composite".
        """
        if node is None:
            return None
        node_type = node.type()
        kind = _KIND_BY_TYPE.get(node_type)
        if kind == "usdrender":
            renderer = node.parm("renderer")
            table = HUSK.delegate_search(renderer.rawValue()) if renderer is not None else None
            kind = table.__name__ if table is not None else "karma"
        return kind

    @staticmethod
    def output_parm(node):
        """The ``hou.Parm`` that holds ``node``'s output path, or None.

        Geometry ROPs "sopoutput", Karma and OpenGL "picture", Mantra "vm_picture", compositing
        "copoutput", USD ROPs "lopoutput", Alembic "filename", USD Render ROP "outputimage", File Cache
        SOPs "sopoutput" or else "file", the LOP submitter "picture"; the TOP render nodes as their
        ROPs.
        """
        if node is None:
            return None
        for name in _OUTPUT_PARMS.get(node.type(), ()):
            parm = node.parm(name)
            if parm is not None:
                return parm
        return None

    @staticmethod
    def is_geometry(node):
        """True for an output driver that writes geometry (geometry, Alembic and USD ROPs)."""
        return node is not None and node.type() in _GEOMETRY_WRITERS


_KIND_BY_TYPE = {}
for _kind, _names in (
        ("filecache", NODETYPES.filecache),
        ("objectMerge", NODETYPES.object_merge),
        ("allImport", NODETYPES.import_lops + NODETYPES.sop_create),
        ("rendersettings", NODETYPES.rendersettings_lops),
        ("karma", NODETYPES.karma_lops + NODETYPES.karma_rop),
        ("usdrender", NODETYPES.usdrender_rop),
        ("geometry", NODETYPES.geometry_rop + NODETYPES.geometry_rop_top),
        ("alembic", NODETYPES.alembic_rop),
        ("usd", NODETYPES.usd_rop),
        ("mantra", NODETYPES.mantra_rop),
        ("opengl", NODETYPES.opengl_rop),
        ("composite", NODETYPES.comp_rop),
        ("orvanta", NODETYPES.orvanta_nodes)):
    for _node_type in _names:
        _KIND_BY_TYPE[_node_type] = _kind

_OUTPUT_PARMS = {}
for _parm_names, _names in (
        (("sopoutput", "file"), NODETYPES.filecache),
        (("sopoutput",), NODETYPES.geometry_rop + NODETYPES.geometry_rop_top),
        (("filename",), NODETYPES.alembic_rop),
        (("lopoutput",), NODETYPES.usd_rop),
        (("outputimage",), NODETYPES.usdrender_rop),
        (("picture",), NODETYPES.karma_rop + NODETYPES.karma_lops + NODETYPES.opengl_rop
         + NODETYPES.karma_top + NODETYPES.opengl_top + [hou.nodeType(_LOP, "orvanta::submit_lop")]),
        (("vm_picture",), NODETYPES.mantra_rop + NODETYPES.mantra_top),
        (("copoutput",), NODETYPES.comp_rop + NODETYPES.image_output_top)):
    for _node_type in _names:
        _OUTPUT_PARMS[_node_type] = _parm_names

del _kind, _names, _parm_names, _node_type

_GEOMETRY_WRITERS = NODETYPES.geometry_rop + NODETYPES.alembic_rop + NODETYPES.usd_rop + NODETYPES.geometry_rop_top


class HUSK(object):
    """Render engine tables for the husk command line.

    Each engine table is a nested class reachable as the attribute named by its own ``__name__``,
    with:

    - ``parameters``: husk option -> (parameter name on the LOP node, conversion); the conversion is
      ``pathlib.Path``, "unexpanded_path" or any other marker (the raw text is used). The key
      "renderSettingsPrim" names the parameter that holds the settings prim and is not an option;
    - ``attributes``: husk option -> (property name on the render-settings prim, conversion); for
      attributes ``pathlib.Path`` and ``str`` convert (``str`` lower-cases), other markers keep the
      value as read; for relationships the conversion is called with the target's text. Holds
      "engine";
    - ``hydra``: engine kind -> Hydra render delegate name;
    - ``renderproducts``: husk option -> (RenderProduct property name,).

    Options are husk's long options without the leading dashes. ``submitter`` is not an engine
    table: it maps the submitter's "Husk Controls" parameters to husk options.
    """

    class karma(object):
        """SideFX Karma (CPU and XPU)."""
        parameters = {
            "renderSettingsPrim": ("primpath", str),
            "camera": ("camera", str),
        }
        attributes = {
            "engine": ("karma:global:engine", str),
            "camera": ("camera", str),
            "output": ("products", str),
            "res": ("resolution", tuple),
            "pixel-samples": ("karma:global:pathtracedsamples", int),
        }
        hydra = {"cpu": "BRAY_HdKarma", "xpu": "BRAY_HdKarmaXPU", "gpu": "BRAY_HdKarmaXPU"}
        renderproducts = {"output": ("productName",)}

    class rendersettings(karma):
        """The generic Render Settings LOP: its settings render with Karma unless a delegate says
        otherwise, so it reads Karma's table (a delegate search still finds ``karma`` first)."""

    class arnold(object):
        """Autodesk Arnold through its Hydra delegate (HtoA)."""
        parameters = {
            "renderSettingsPrim": ("primpath", str),
        }
        attributes = {
            "engine": ("arnold:global:render_device", str),
            "camera": ("camera", str),
            "output": ("products", str),
            "res": ("resolution", tuple),
        }
        hydra = {"cpu": "HdArnoldRendererPlugin", "gpu": "HdArnoldRendererPlugin"}
        renderproducts = {"output": ("productName",)}

    class submitter(object):
        """The submitter's "Husk Controls": parameter name -> (husk option, value type).

        ``exclusion``: parameter name -> names of parameters whose presence among the enabled husk
        controls leaves it out (an explicit renderer delegate gives way to the engine menu).
        """
        parameters = {
            "husk_engine": ("engine", str),
            "husk_renderer": ("renderer", str),
            "husk_camera": ("camera", str),
            "husk_settings": ("settings", str),
            "husk_pixel_samples": ("pixel-samples", int),
            "husk_purpose": ("purpose", str),
            "husk_complexity": ("complexity", str),
            "husk_threads": ("threads", int),
            "husk_verbose": ("verbose", str),
            "husk_timelimit": ("timelimit", int),
            "husk_disable_motionblur": ("disable-motionblur", bool),
            "husk_snapshot": ("snapshot", int),
            "husk_snapshot_path": ("snapshot-path", pathlib.Path),
            "husk_usd_chrome_file": ("usd-chrome-file", pathlib.Path),
            "husk_capture_procedurals": ("capture-procedurals", bool),
            "husk_procedurals_dir": ("procedurals-capture-directory", pathlib.Path),
        }
        exclusion = {
            "husk_renderer": ["husk_engine"],
        }

    @staticmethod
    def delegate_search(delegate):
        """The first engine table whose ``hydra`` names ``delegate``, or None."""
        for table in HUSK.__dict__.values():
            hydra = getattr(table, "hydra", None)
            if hydra is not None and delegate in hydra.values():
                return table
        return None


class RE(object):
    """Path patterns.

    ``perFrameSpec`` matches one per-frame variable of a path: ``$F``, ``$F4``, ``$FF``, ``${F}``,
    ``${F4}``, ``${FF}``; not the longer variables ``$FSTART``, ``$FEND``, ``$FPS`` or ``$F4_x``.
    It has no capturing group, so ``findall`` gives the whole variable texts.

    ``usdzEmbed`` matches the packaged part of a usdz asset identifier: in ``/a/b.usdz[tex/c.png]``
    it finds ``[tex/c.png]`` (nested packages are taken whole).
    """

    perFrameSpec = re.compile(r"\$(?:\{F(?:F|[0-9]+)?\}|F(?:F|[0-9]+)?(?![A-Za-z0-9_]))")
    usdzEmbed = re.compile(r"(?<=\.usdz)\[.*\]$", re.IGNORECASE)


class EXTENSIONS(object):
    """File suffixes. ``COMPRESSION``: suffixes of compressed outputs (``.bgeo.sc``, ``.exr.gz``...)."""

    COMPRESSION = (".gz", ".sc", ".bz2", ".lzma", ".zip")


class TOPS(object):
    """TOP submitter layout.

    ``partition_submission_target``: glob of the cook target among the TOP submitter's children
    (``cook_target``, ``Cook_Target``, ``cook_target1``...).
    """

    partition_submission_target = "?ook_?arget*"

    @staticmethod
    def frame_parms(node):
        """The name of ``node``'s frame-range parameter tuple: "range" where it has one, else "f"."""
        return "range" if node.parmTuple("range") is not None else "f"
