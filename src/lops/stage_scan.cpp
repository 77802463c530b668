// lops.LOPUtility, the stage dependency scan (husk.findAssetDependencies, _diskLayers,
// _referenceLayers) and the import finders of relevant_parms.
//
// The host's path rules are those of the module's `pathlib` (looked up when a scan runs, like
// every name bound at import): its PurePath gives the host's flavour, and a flavour of Windows
// paths means a host whose file names ignore case. A test hands the module a namespace whose
// PurePath and Path are PureWindowsPath to run the Windows rules on any host.
#include "husk.hpp"

namespace lops::utility {

namespace {

struct PathRules {
    object pure_path;        // pathlib.PurePath: the host's rules
    object pure_posix_path;  // pathlib.PurePosixPath
    object pure_windows_path;
    object path;  // pathlib.Path: the host's concrete paths
};

PathRules path_rules() {
    object pathlib = M["pathlib"_n];
    return PathRules{pathlib.attr("PurePath"_n), pathlib.attr("PurePosixPath"_n), pathlib.attr("PureWindowsPath"_n),
                     pathlib.attr("Path"_n)};
}

// The text with the embedded part of a usdz identifier removed: every occurrence of the
// first text that the pattern's findall gives is replaced by the empty text; with no match
// the text stays as it is.
object without_embedded_part(handle text, handle findall) {
    object found = findall(text);
    if (!found.truthy()) return borrow(text);
    return text.call_method("replace"_n, found.getitem(0), ""_n);
}

bool starts_with_two_slashes(handle text) {
    return PyUnicode_Check(text.ptr()) && starts_with(text, "//"_n, 0, PyUnicode_GetLength(text.ptr()));
}

// A first component that names a Windows drive ("c:").
bool drive_like(handle component) {
    if (!PyUnicode_Check(component.ptr()) || PyUnicode_GetLength(component.ptr()) != 2) return false;
    Py_UCS4 letter = PyUnicode_ReadChar(component.ptr(), 0);
    return PyUnicode_ReadChar(component.ptr(), 1) == ':' &&
           ((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z'));
}

// The first-component rule for one "/"-separated text of the file set: the first component
// by POSIX rules, joined with "/" to the components after the first by the host's rules (so an
// absolute POSIX path keeps two leading slashes). Where file names ignore case (Windows) the
// first component is capitalised; elsewhere only a drive is written in capitals, so that two
// directories whose names differ in case stay two entries. A text that begins with two
// slashes (a network path, whose server and share the rule would drop) is kept as it is.
object first_component_rule(handle text, const PathRules& r) {
    if (starts_with_two_slashes(text)) return borrow(text);
    object first = r.pure_posix_path(text).attr("parts"_n).getitem(0);
    object host_path = r.pure_path(text);
    object parts = host_path.attr("parts"_n);
    if (host_path.isinstance(r.pure_windows_path))
        first = first.call_method("capitalize"_n);
    else if (drive_like(first))
        first = first.call_method("upper"_n);
    object components = list({first});
    Py_ssize_t n = parts.len();
    for (Py_ssize_t i = 1; i < n; ++i) list_append(components, parts.getitem(i));
    return join("/"_n, components);
}

// The file-set form of a text on a POSIX host, in one step: the first-component rule of
// PurePosixPath(text).as_posix(), whose form is the root ("/", or "//" for exactly two leading
// slashes) and the names between the slashes, empty and "." names dropped. An absolute text
// gives "//" and its names (the root "/" joined to the rest); a relative one its names, a
// leading drive-like name ("c:") in capitals. Null for texts left to pathlib: those that are
// no plain text, and those with no name and no root (the rule's IndexError).
object posix_file_set_form(handle text) {
    if (!PyUnicode_CheckExact(text.ptr())) return object();
    const Py_ssize_t n = text.len();
    Py_ssize_t lead = 0;
    while (lead < n && PyUnicode_ReadChar(text.ptr(), lead) == '/') ++lead;
    object names = list();
    for (const object& name : iterate(split(substring(text, lead, n), "/"_n)))
        if (name.len() > 0 && !(name == "."_n)) list_append(names, name);
    const bool any = names.len() > 0;
    if (lead > 0) {
        if (!any) return borrow(lead == 2 ? "//"_n : "/"_n);
        return "//"_n + join("/"_n, names);
    }
    if (!any) return object();
    object first = names.getitem(0);
    if (drive_like(first)) names.setitem(int_(0), first.call_method("upper"_n));
    return join("/"_n, names);
}

// The file-set form of each text, by the host's rules.
void add_file_set_forms(handle into, handle texts, const PathRules& r, bool posix) {
    for (const object& text : iterate(texts)) {
        object form = posix ? posix_file_set_form(text) : object();
        if (!form.valid()) form = first_component_rule(r.pure_path(text).call_method("as_posix"_n), r);
        set_add(into, form);
    }
}

// One UsdUtils.ComputeAllDependencies call: its layers and assets concatenated to the lists,
// its unresolved paths dropped.
void add_dependencies(handle asset_path, object& layers, object& assets) {
    std::vector<object> found = unpack(M["UsdUtils"_n].call_method("ComputeAllDependencies"_n, asset_path), 3);
    layers = layers + found[0];
    assets = assets + found[1];
}

// pathlib.Path(entry).is_file(): the entry taken as a local file path exactly as written.
bool names_a_file(handle entry) { return M["pathlib"_n].attr("Path"_n)(entry).call_method("is_file"_n).truthy(); }

}  // namespace

namespace husk {

// The files on which the stage depends, and those of the USD file that the job renders.
object findAssetDependencies(handle self, const Args& a) {
    std::vector<object> args = a.bind("husk.findAssetDependencies", {"stage"}, 0);
    object stage = args[0];
    if (!stage.truthy()) stage = self.attr("stage"_n);

    std::vector<object> disk = unpack(self.call_method("_diskLayers"_n, stage), 2);
    std::vector<object> reference = unpack(self.call_method("_referenceLayers"_n, stage), 2);
    object usd_files = disk[0] + reference[0];
    object texture_files = disk[1] + reference[1];

    object usd_file = self.attr("usd_file"_n);
    if (usd_file.truthy()) {
        object temp_stage = M["Usd"_n].attr("Stage"_n).call_method("Open"_n, usd_file);
        std::vector<object> temp_disk = unpack(self.call_method("_diskLayers"_n, temp_stage), 2);
        std::vector<object> temp_reference = unpack(self.call_method("_referenceLayers"_n, temp_stage), 2);
        usd_files = usd_files + temp_disk[0] + temp_reference[0];
        texture_files = texture_files + temp_disk[1] + temp_reference[1];
    }

    // Distinct texts, the embedded part of a usdz identifier removed. A text left empty names
    // no file and is left out.
    object findall = M["constants"_n].attr("RE"_n).attr("usdzEmbed"_n).attr("findall"_n);
    object usd_texts = set();
    for (const object& layer : iterate(usd_files)) set_add(usd_texts, without_embedded_part(layer.attr("identifier"_n), findall));
    object texture_texts = set();
    for (const object& asset : iterate(texture_files)) set_add(texture_texts, without_embedded_part(asset, findall));
    set_discard(usd_texts, ""_n);
    set_discard(texture_texts, ""_n);

    PathRules rules = path_rules();
    const bool posix = type(rules.pure_path(""_n)).is(rules.pure_posix_path);
    object file_set = set();
    add_file_set_forms(file_set, usd_texts, rules, posix);
    add_file_set_forms(file_set, texture_texts, rules, posix);

    object usd_paths = list();
    for (const object& text : iterate(usd_texts)) list_append(usd_paths, rules.path(text));
    object texture_paths = list();
    for (const object& text : iterate(texture_texts)) list_append(texture_paths, rules.path(text));
    return tuple({file_set, usd_paths, texture_paths});
}

// The file layers of the layer stack, each scanned through its resolved path.
object _diskLayers(handle, const Args& a) {
    std::vector<object> args = a.bind("husk._diskLayers", {"stage"}, 1);
    object output_usd = list();
    object output_texture = list();
    for (const object& layer : iterate(args[0].call_method("GetLayerStack"_n))) {
        if (layer.attr("anonymous"_n).truthy()) continue;
        add_dependencies(layer.attr("resolvedPath"_n), output_usd, output_texture);
    }
    return tuple({output_usd, output_texture});
}

// The files that the in-memory layers of the layer stack reference: a layer with at least one
// composition dependency that names an existing file is scanned through each such entry, as
// authored.
object _referenceLayers(handle, const Args& a) {
    std::vector<object> args = a.bind("husk._referenceLayers", {"stage"}, 1);
    object output_usd = list();
    object output_texture = list();
    for (const object& layer : iterate(args[0].call_method("GetLayerStack"_n))) {
        if (!layer.attr("anonymous"_n).truthy()) continue;
        bool any = false;
        for (const object& entry : iterate(layer.call_method("GetCompositionAssetDependencies"_n)))
            if ((any = names_a_file(entry))) break;
        if (!any) continue;
        for (const object& entry : iterate(layer.call_method("GetCompositionAssetDependencies"_n)))
            if (names_a_file(entry)) add_dependencies(entry, output_usd, output_texture);
    }
    return tuple({output_usd, output_texture});
}

}  // namespace husk

namespace relevant_parms {

object _relevant_parms__soppath(handle node) {
    object found = node.call_method("parm"_n, "soppath"_n).call_method("evalAsNode"_n);
    if (!found.truthy()) return list();
    return list({found});
}

object _relevant_parms__sceneimport(handle node) {
    object nodes = list();
    object root_path =
        M["pathlib"_n].attr("Path"_n)(node.call_method("parm"_n, "rootobject"_n).call_method("evalAsString"_n));
    object patterns = node.call_method("parm"_n, "objects"_n).call_method("evalAsString"_n).call_method("split"_n, " "_n);
    for (const object& pattern : iterate(patterns)) {
        object root = M["hou"_n].attr("node"_n)(root_path.call_method("as_posix"_n));
        nodes += root.call_method("glob"_n, pattern);
    }
    return nodes;
}

object _relevant_parms__sopcharacterimport(handle node) {
    object parms = node.call_method("globParms"_n, "*path ^*save* ^set* ^*prim*"_n);
    object eval_as_node = M["hou"_n].attr("Parm"_n).attr("evalAsNode"_n);
    object nodes = list();
    for (const object& parm : iterate(parms)) {
        object found = eval_as_node(parm);
        if (found.truthy()) list_append(nodes, found);
    }
    return nodes;
}

object _relevant_parms__sopcreate(handle node) { return M["basic_node"_n](node).attr("editables"_n); }

}  // namespace relevant_parms

}  // namespace lops::utility
