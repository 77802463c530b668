// lops.LOPJob: the job of a LOP (USD stage) submission.
#include "ov.hpp"

namespace lops {

using namespace ov;

static Module M("lops.LOPJob");

void exec_LOPJob(handle module) {
    auto bound = M.bind(module);
    import_module(M, "hou");
    import_module(M, "pathlib");
    import_from(M, "lops.LOPNode", {{"LOPNode"}});
    import_module(M, "constants");
    import_from(M, "utility.func_library", {{"expandHoudiniVariables"}, {"buildWatchFile"}});
    import_from(M, "utility.job", {{"job"}});
    import_from(M, "utility.feedback", {{"feedback"}});
    import_from(M, "utility.objects", {{"WatchFile"}});
    import_from(M, "lops.LOPUtility", {{"husk"}});
    import_from(M, "pxr.Usd", {{"Stage"}});
    require_python(3, 9, PyExc_TypeError, "lops.LOPJob", "'type' object is not subscriptable");
}

}  // namespace lops
