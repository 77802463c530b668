// lops.USDNode: the LOP wrapper of a USD render node.
#include "ov.hpp"

namespace lops {

using namespace ov;

static Module M("lops.USDNode");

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
    import_from(M, "lops.LOPNode", {{"LOPNode"}});
    import_from(M, "WarningTypes", {{"LOPNodeWarningTypes"}});
    import_from(M, "pxr", {{"Usd"}});
    import_from(M, "utility.objects", {{"WatchFile"}});
    import_from(M, "functools", {{"partial"}});
    import_from(M, "dataclasses", {{"dataclass"}, {"fields"}});
    import_module(M, "re");
    // Reached on 3.8 only when lops.LOPNode was loaded some other way.
    require_python(3, 9, PyExc_TypeError, "lops.USDNode", "'type' object is not subscriptable");
}

}  // namespace lops
