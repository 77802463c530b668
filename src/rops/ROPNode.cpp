// rops.ROPNode: the node wrapper of one Houdini ROP node.
#include "ov.hpp"

namespace rops {

using namespace ov;

static Module M("rops.ROPNode");

void exec_ROPNode(handle module) {
    M.bind(module);
    import_module(M, "hou");
    import_module(M, "pathlib");
    import_module(M, "constants");
    import_from(M, "utility.node", {{"ov_node"}});
    import_from(M, "utility.errors", {{"ERRORS"}});
    import_from(M, "utility.objects", {{"WatchFile"}});
    import_from(M, "WarningTypes", {{"ROPNodeWarningTypes"}});
}

}  // namespace rops
