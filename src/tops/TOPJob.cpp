// tops.TOPJob: the job of a TOP network cooked on the farm.
#include "ov.hpp"

namespace tops {

using namespace ov;

static Module M("tops.TOPJob");

void exec_TOPJob(handle module) {
    require_python(3, 10, PyExc_SyntaxError, "tops.TOPJob", "invalid syntax");
    auto bound = M.bind(module);
    import_module(M, "hou");
    import_module(M, "pdg");
    import_module(M, "constants");
    import_module(M, "pathlib");
    import_module(M, "pdg.node");
    import_from(M, "utility.job", {{"job"}});
    import_from(M, "tops.TOPNode", {{"TOPNode"}});
    import_from(M, "utility.objects", {{"WatchFile"}});
    import_from(M, "utility.func_library", {{"expandHoudiniVariables"}, {"collapseFrameVariable"}, {"notLikeTheOthers"}});
}

}  // namespace tops
