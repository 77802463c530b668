// rops.ROPNode: the node wrapper of one Houdini ROP node.
//
// It tells the node type, the general node kind and the output parameter (set by the
// constructor) and, worked out anew on every read, the frame triple, the operation, whether
// the node is a ROP type that the submitter accepts, and the warnings.
#include "ov.hpp"

namespace rops {

using namespace ov;

static Module M("rops.ROPNode");
static ClassRef ROPNode_cls;

// ---- members, in class order ------------------------------------------------------------

static object __init__(handle self, handle node) {
    M["ov_node"].attr("__init__")(self, node);
    self.setattr("node_type", self.attr("node").attr("type")());
    self.setattr("file_tree", dict());
    self.setattr("ov_node_type", M["constants"].attr("NODETYPES").attr("general_type")(self.attr("node")));
    self.setattr("output_parm", M["constants"].attr("NODETYPES").attr("output_parm")(self.attr("node")));
    return none();
}

// "trange" 1 or 2: the node's "f?" parameters as integers; 0: the current frame twice and 1;
// anything else: None. A node without "trange" fails on the lookup's None (AttributeError).
static object frames(handle self) {
    object node = self.attr("node");
    object trange = node.attr("parm")("trange").attr("eval")();
    if (tuple({integer(1), integer(2)}).contains(trange)) {
        object parm_eval = M["hou"].attr("Parm").attr("eval");
        object result = list();
        for (const object& parm : iterate(node.attr("globParms")("f?")))
            list_append(result, int_of(parm_eval(parm)));
        return result;
    }
    if (node.attr("parm")("trange").attr("eval")().equals(integer(0))) {
        object first = M["hou"].attr("intFrame")();
        object last = M["hou"].attr("intFrame")();
        return list({first, last, integer(1)});
    }
    return none();
}

static object warnings_iter(handle self) {
    object kinds = M["ROPNodeWarningTypes"];
    object nodes = self.attr("_nodesToCheckForWarnings_iter")(kinds);
    return self.attr("_discoverWarnings")(nodes, kinds);
}

static object warnings(handle self) { return list_of(self.attr("warnings_iter")); }

static object operation(handle self) {
    object geometry = M["constants"].attr("NODETYPES").attr("is_geometry")(self.attr("node"));
    return str(geometry.truthy() ? "batch" : "render");
}

// Every attribute of NODETYPES (inherited ones included) whose name holds "_rop", taken in
// dir() order into one list, which grows by extension (linear in the number of types).
static object valid(handle self) {
    object nodetypes = M["constants"].attr("NODETYPES");
    object marker = str("_rop");
    object names = steal(PyObject_Dir(nodetypes.ptr()));
    object kept = list();
    for (const object& name : iterate(names))
        if (name.contains(marker)) list_append(kept, name);
    object accepted = list();
    object extend = accepted.attr("extend");
    for (const object& name : iterate(kept)) extend(nodetypes.attr(name));
    return boolean(accepted.contains(self.attr("node").attr("type")()));
}

static object _parseFileTree(handle self) { return super_attr(ROPNode_cls, self, "_parseFileTree")(); }

void exec_ROPNode(handle module) {
    auto bound = M.bind(module);
    import_module(M, "hou");
    import_module(M, "pathlib");
    import_module(M, "constants");
    import_from(M, "utility.node", {{"ov_node"}});
    import_from(M, "utility.errors", {{"ERRORS"}});
    import_from(M, "utility.objects", {{"WatchFile"}});
    import_from(M, "WarningTypes", {{"ROPNodeWarningTypes"}});

    ClassBuilder(M, "ROPNode", tuple({M["ov_node"]}))
        .method<__init__>("__init__", "($self, node, /)")
        .property<frames>("frames")
        .property<warnings_iter>("warnings_iter")
        .property<warnings>("warnings")
        .property<operation>("operation")
        .property<valid>("valid")
        .method<_parseFileTree>("_parseFileTree")
        .finish(&ROPNode_cls);
}

}  // namespace rops
