// lops.LOPNode: the node wrapper of one Houdini LOP node.
#include <vector>

#include "ov.hpp"

namespace lops {

using namespace ov;

static Module M("lops.LOPNode");
static ClassRef LOPNode_cls;

namespace {

// The file references of the nodes that `x` references, less those of nodes that sit
// directly in a manager network; the manager test is made for every file reference.
void add_references(handle into, handle x) {
    for (const object& ref_node : iterate(x.call_method("references"_n))) {
        for (const object& file_ref : iterate(ref_node.call_method("fileReferences"_n))) {
            if (ref_node.call_method("parent"_n).call_method("type"_n).call_method("isManager"_n).truthy()) continue;
            set_add(into, file_ref);
        }
    }
}

// A Scene Import node set to bring in lights or cameras has nothing to add upstream.
bool scene_import_skipped(handle node) {
    if (node.call_method("parm"_n, "filter"_n).call_method("eval"_n).contains(str("LIGHT"))) return true;
    return node.call_method("parm"_n, "filter"_n).call_method("eval"_n).contains(str("CAMERA"));
}

// The SOP nodes that the import finder of `node`'s type gives; none when there is no finder
// or the finder fails (any Exception; a MemoryError still reaches the caller).
object imported_sop_nodes(handle node) {
    try {
        object finder = M["relevant_parms"_n].attr("import_nodes"_n).getitem(node.call_method("type"_n));
        return finder(node);
    } catch (const error_already_set&) {
        if (!discard_if_exception()) throw;
        return object();
    }
}

}  // namespace

// ---- members, in class order ------------------------------------------------------------

static object __init__(handle self, handle node) {
    M["ov_node"_n].call_method("__init__"_n, self, node);
    object hou = M["hou"_n];
    self.setattr("node_type"_n, self.attr("node"_n).call_method("type"_n));
    self.setattr("stage"_n, self.attr("node"_n).call_method("stage"_n));
    self.setattr("husk"_n, M["husk"_n](self.attr("stage"_n)));
    self.setattr("_renderhusk"_n, bool_(true));
    self.setattr("rendergpu"_n, M["checkRendergpu"_n](self.attr("node"_n)));
    self.setattr("output_parm"_n,
                 M["constants"_n].attr("NODETYPES"_n).call_method("output_parm"_n, self.attr("node"_n)));
    // The category is tested last: everything above is set for a node of another category too.
    if (!(self.attr("node_type"_n).call_method("category"_n) == hou.call_method("lopNodeTypeCategory"_n))) {
        raise(PyExc_TypeError, M["ERRORS"_n].attr("WRONG_NODE_TYPE"_n));
    }
    return none();
}

static object _parseFileTree(handle self) {
    object update = M["updateTree"_n];
    object tree = dict();
    std::vector<object> deps = unpack(self.attr("husk"_n).call_method("findAssetDependencies"_n), 3);
    object file_set = deps[0];
    object layer_tree = self.call_method("mapTreeForPaths"_n, deps[1], "usd"_n);
    object texture_tree = self.call_method("mapTreeForPaths"_n, deps[2], "usd"_n);
    tree = update(tree, layer_tree);
    tree = update(tree, texture_tree);
    if (!self.attr_or("_renderhusk"_n, Py_True).truthy()) {
        std::vector<object> imported = unpack(self.call_method("_getSOPImportFiles"_n), 2);
        file_set = file_set.call_method("union"_n, imported[0]);
        tree = update(tree, imported[1]);
    }
    return tuple({file_set, tree});
}

static object _getSOPImportFiles(handle self) {
    object references = set();
    object sop_tree = dict();
    for (const object& node : iterate(self.attr("ancestors"_n).attr("allImport"_n))) add_references(references, node);

    object nodetypes = M["constants"_n].attr("NODETYPES"_n);
    object type_list = list(nodetypes.attr("import_lops"_n));
    for (const object& t : iterate(nodetypes.attr("sop_create"_n))) list_append(type_list, t);

    object bypass = M["hou"_n].attr("nodeFlag"_n).attr("Bypass"_n);
    for (const object& upstream : iterate(self.attr("node"_n).call_method("inputAncestors"_n))) {
        if (!type_list.contains(upstream.call_method("type"_n))) continue;
        if (upstream.call_method("isGenericFlagSet"_n, bypass).truthy()) continue;
        object scene_import = M["constants"_n].attr("NODETYPES"_n).attr("lop_nodes"_n).getitem(str("sceneimport::2.0"));
        if (upstream.call_method("type"_n) == scene_import && scene_import_skipped(upstream)) continue;

        // Files referenced from inside a locked digital asset are the asset's own business.
        object found = set();
        add_references(found, upstream);
        for (const object& file_ref : iterate(list(found))) {
            std::vector<object> pair = unpack(file_ref, 2);
            if (pair[0].truthy() && pair[0].call_method("node"_n).call_method("isInsideLockedHDA"_n).truthy())
                set_discard(found, file_ref);
        }
        set_update(references, found);

        if (self.attr("_renderhusk"_n).truthy()) continue;
        object sop_nodes = imported_sop_nodes(upstream);
        if (!sop_nodes.valid()) continue;
        for (const object& sop_node : iterate(sop_nodes)) {
            std::vector<object> parsed = unpack(M["SOPNode"_n](sop_node).call_method("parse"_n), 2);
            set_update(references, parsed[0]);
            sop_tree = M["updateTree"_n](sop_tree, parsed[1]);
        }
    }
    return tuple({references, sop_tree});
}

static object _getSOPWarnings(handle, handle node) { return node.attr("warnings"_n); }

static object warnings_iter(handle self) {
    object kinds = M["LOPNodeWarningTypes"_n];
    object nodes = self.call_method("_nodesToCheckForWarnings_iter"_n, kinds);
    return self.call_method("_discoverWarnings"_n, nodes, kinds);
}

static object warnings(handle self) { return list(self.attr("warnings_iter"_n)); }

static object frames(handle self) {
    object stage = self.attr("stage"_n);
    object start = stage.call_method("GetStartTimeCode"_n);
    object end = stage.call_method("GetEndTimeCode"_n);
    return tuple({start, end, int_(1)});
}

static object operation(handle) { return str("render"); }


void exec_LOPNode(handle module) {
    auto bound = M.bind(module);
    import_module(M, "hou");
    import_module(M, "pathlib");
    import_module(M, "constants");
    import_from(M, "sops.SOPNode", {{"SOPNode"}});
    import_from(M, "utility.node", {{"ov_node"}});
    import_from(M, "utility.errors", {{"ERRORS"}});
    import_from(M, "utility.func_library", {{"dictByPath"},
                                            {"update", "updateTree"},
                                            {"expandHoudiniVariables"},
                                            {"stringValueToParm"},
                                            {"checkRendergpu"}});
    import_from(M, "lops.LOPUtility", {{"husk"}, {"relevant_parms"}});
    import_from(M, "WarningTypes", {{"LOPNodeWarningTypes"}});
    import_from(M, "pxr", {{"Usd"}});
    import_from(M, "utility.objects", {{"WatchFile"}});
    import_from(M, "functools", {{"partial"}});
    import_from(M, "dataclasses", {{"dataclass"}, {"fields"}});
    import_module(M, "re");

    // The module shares the submitter's error texts and tells them which category a LOP
    // submission needs; this happens once per load, before the class exists.
    object errors = M["ERRORS"_n];
    M.set("errors", errors);
    errors.setattr("correctType"_n, M["hou"_n].call_method("lopNodeTypeCategory"_n));

    // The class's annotations subscript the built-in list, which 3.8 cannot do.
    require_python(3, 9, PyExc_TypeError, "lops.LOPNode", "'type' object is not subscriptable");

    // The annotations of _getSOPWarnings (node: SOPNode) -> list[Warning] are evaluated when
    // the class is made, so a missing name fails the load.
    M["SOPNode"_n];
    M["list"_n].getitem(M["Warning"_n]);
    ClassBuilder(M, "LOPNode", tuple({M["ov_node"_n]}))
        .method<__init__>("__init__", "($self, node, /)")
        .method<_parseFileTree>("_parseFileTree")
        .method<_getSOPImportFiles>("_getSOPImportFiles")
        .method<_getSOPWarnings>("_getSOPWarnings", "($self, node, /)")
        .property<warnings_iter>("warnings_iter")
        .property<warnings>("warnings")
        .property<frames>("frames")
        .property<operation>("operation")
        .finish(&LOPNode_cls);
}

}  // namespace lops
