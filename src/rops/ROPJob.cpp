// rops.ROPJob: the job of one ROP submission.
#include "ov.hpp"

namespace rops {

using namespace ov;

static Module M("rops.ROPJob");

void exec_ROPJob(handle module) {
    M.bind(module);
    import_module(M, "hou");
    import_module(M, "pathlib");
    import_module(M, "constants");
    import_from(M, "utility.func_library", {{"expandHoudiniVariables"}, {"buildWatchFile"}});
    import_from(M, "utility.job", {{"job"}});
    import_from(M, "utility.feedback", {{"feedback"}});
    import_from(M, "rops.ROPNode", {{"ROPNode"}});
    import_from(M, "sops.SOPNode", {{"SOPNode"}});
    import_from(M, "sops.SOPJob", {{"SOPJob"}});
}

}  // namespace rops
