// lops.LOPNode: the node wrapper of one Houdini LOP node.
#include "ov.hpp"

namespace lops {

using namespace ov;

static Module M("lops.LOPNode");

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
    object errors = M["ERRORS"];
    M.set("errors", errors);
    errors.setattr("correctType", M["hou"].attr("lopNodeTypeCategory")());

    // The class's annotations subscript the built-in list, which 3.8 cannot do.
    require_python(3, 9, PyExc_TypeError, "lops.LOPNode", "'type' object is not subscriptable");
}

}  // namespace lops
