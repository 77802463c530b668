// tops.TOPNode: the node wrapper of one Houdini TOP node.
#include "ov.hpp"

namespace tops {

using namespace ov;

static Module M("tops.TOPNode");

void exec_TOPNode(handle module) {
    // The module is written for 3.10 and later and fails as a syntax error before that,
    // before any of its imports run.
    require_python(3, 10, PyExc_SyntaxError, "tops.TOPNode", "invalid syntax");
    auto bound = M.bind(module);
    import_module(M, "hou");
    import_module(M, "pathlib");
    import_module(M, "constants");
    import_from(M, "utility.node", {{"ov_node"}});
    import_from(M, "utility.errors", {{"ERRORS"}});
    import_from(M, "WarningTypes", {{"TOPNodeWarningTypes"}});
}

}  // namespace tops
