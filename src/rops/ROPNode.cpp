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
    M["ov_node"_n].call_method("__init__"_n, self, node);
    self.setattr("node_type"_n, self.attr("node"_n).call_method("type"_n));
    self.setattr("file_tree"_n, dict());
    self.setattr("ov_node_type"_n, M["constants"_n].attr("NODETYPES"_n).call_method("general_type"_n, self.attr("node"_n)));
    self.setattr("output_parm"_n, M["constants"_n].attr("NODETYPES"_n).call_method("output_parm"_n, self.attr("node"_n)));
    return none();
}

// "trange" 1 or 2: the node's "f?" parameters as integers; 0: the current frame twice and 1;
// anything else: None. A node without "trange" fails on the lookup's None (AttributeError).
static object frames(handle self) {
    object node = self.attr("node"_n);
    object trange = node.call_method("parm"_n, "trange"_n).call_method("eval"_n);
    if (tuple({int_(1), int_(2)}).contains(trange)) {
        object parm_eval = M["hou"_n].attr("Parm"_n).attr("eval"_n);
        object result = list();
        for (const object& parm : iterate(node.call_method("globParms"_n, str("f?"))))
            list_append(result, int_(parm_eval(parm)));
        return result;
    }
    if (node.call_method("parm"_n, "trange"_n).call_method("eval"_n) == int_(0)) {
        object first = M["hou"_n].call_method("intFrame"_n);
        object last = M["hou"_n].call_method("intFrame"_n);
        return list({first, last, int_(1)});
    }
    return none();
}

static object warnings_iter(handle self) {
    object kinds = M["ROPNodeWarningTypes"_n];
    object nodes = self.call_method("_nodesToCheckForWarnings_iter"_n, kinds);
    return self.call_method("_discoverWarnings"_n, nodes, kinds);
}

static object warnings(handle self) { return list(self.attr("warnings_iter"_n)); }

static object operation(handle self) {
    object geometry = M["constants"_n].attr("NODETYPES"_n).call_method("is_geometry"_n, self.attr("node"_n));
    return str(geometry.truthy() ? "batch" : "render");
}

// Every attribute of NODETYPES (inherited ones included) whose name holds "_rop", taken in
// dir() order into one list, which grows by extension (linear in the number of types).
static object valid(handle self) {
    object nodetypes = M["constants"_n].attr("NODETYPES"_n);
    object marker = str("_rop");
    object names = steal(PyObject_Dir(nodetypes.ptr()));
    object kept = list();
    for (const object& name : iterate(names))
        if (name.contains(marker)) list_append(kept, name);
    object accepted = list();
    object extend = accepted.attr("extend"_n);
    for (const object& name : iterate(kept)) extend(nodetypes.attr(name));
    return bool_(accepted.contains(self.attr("node"_n).call_method("type"_n)));
}

static object _parseFileTree(handle self) { return super_attr(ROPNode_cls, self, "_parseFileTree"_n)(); }

void exec_ROPNode(handle module) {
    auto bound = M.bind(module);
    import_module(M, "hou");
    import_module(M, "pathlib");
    import_module(M, "constants");
    import_from(M, "utility.node", {{"ov_node"}});
    import_from(M, "utility.errors", {{"ERRORS"}});
    import_from(M, "utility.objects", {{"WatchFile"}});
    import_from(M, "WarningTypes", {{"ROPNodeWarningTypes"}});

    ClassBuilder(M, "ROPNode", tuple({M["ov_node"_n]}))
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
