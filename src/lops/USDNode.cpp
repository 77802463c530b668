// lops.USDNode: the LOP wrapper of a USD render node.
#include <vector>

#include "ov.hpp"

namespace lops {

using namespace ov;

// Builds the Python class USDNode on top of LOPNode, changing how an instance is set up and adding
// the _plugin property. exec_USDNode fills the module's names first and then makes the class,
// whose methods read those names back through M when they run. Construction runs the LOPNode
// set-up and then overwrites some of its results, while _plugin is worked out afresh from the
// node's parameters at every read.
static Module M("lops.USDNode");
static ClassRef USDNode_cls;

// ---- members, in class order ------------------------------------------------------------

// stagePath is accepted for the submitter's call and not used.
static object __init__(handle self, const Args& a) {
    std::vector<object> v = a.bind("USDNode.__init__", {"node", "stagePath"}, 1);
    handle node = v[0];
    // Has to come first: it sets rendergpu and output_parm, which the lines below replace. A node
    // outside the LOP category raises TypeError here, so none of those lines run.
    M["LOPNode"_n].call_method("__init__"_n, self, node);
    // Without a rendergpu parameter, the value that checkRendergpu gave in the base set-up stays.
    if (node.call_method("parm"_n, "rendergpu"_n).truthy())
        self.setattr("rendergpu"_n, node.call_method("parm"_n, "rendergpu"_n).call_method("eval"_n));
    self.setattr("output_parm"_n, none());
    self.setattr("_bypass_watch_file"_n, bool_(true));
    return none();
}

// None unless the general type is "orvanta" and an enabled delegate parameter exists; otherwise
// the __name__ of what delegate_search finds for the parameter's raw text.
static object _plugin(handle self) {
    object node = self.attr("node"_n);
    object kind = M["constants"_n].attr("NODETYPES"_n).call_method("general_type"_n, node);
    if (!(kind == str("orvanta"))) return none();
    if (!node.call_method("parm"_n, "delegate"_n).truthy()) return none();
    if (node.call_method("parm"_n, "delegate"_n).call_method("isDisabled"_n).truthy()) return none();
    object raw = node.call_method("parm"_n, "delegate"_n).call_method("rawValue"_n);
    return M["constants"_n].attr("HUSK"_n).call_method("delegate_search"_n, raw).attr("__name__"_n);
}


void exec_USDNode(handle module) {
    auto bound = M.bind(module);
    import_module(M, "hou");
    import_module(M, "pathlib");
    import_module(M, "constants");
    import_from(M, "sops.SOPNode", {{"SOPNode"}});
    import_from(M, "utility.node", {{"ov_node"}});
    import_from(M, "utility.func_library", {{"dictByPath"},
                                            {"update", "updateTree"},
                                            {"expandHoudiniVariables"},
                                            {"stringValueToParm"},
                                            {"checkRendergpu"}});
    import_from(M, "lops.LOPUtility", {{"husk"}, {"relevant_parms"}});
    // Needed before the class is built, since LOPNode is its base, and again at each construction.
    import_from(M, "lops.LOPNode", {{"LOPNode"}});
    import_from(M, "WarningTypes", {{"LOPNodeWarningTypes"}});
    import_from(M, "pxr", {{"Usd"}});
    import_from(M, "utility.objects", {{"WatchFile"}});
    import_from(M, "functools", {{"partial"}});
    import_from(M, "dataclasses", {{"dataclass"}, {"fields"}});
    import_module(M, "re");
    // Reached on 3.8 only when lops.LOPNode was loaded some other way.
    require_python(3, 9, PyExc_TypeError, "lops.USDNode", "'type' object is not subscriptable");

    ClassBuilder(M, "USDNode", tuple({M["LOPNode"_n]}))
        .method<__init__>("__init__", "($self, node, stagePath=None)")
        .property<_plugin>("_plugin")
        .finish(&USDNode_cls);
}

}  // namespace lops
