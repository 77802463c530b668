// sops.SOPJob: the job of a SOP network. It leaves all of its work to the job base and
// only marks itself as a simulation.
#include "ov.hpp"

namespace sops {

using namespace ov;

static Module M("sops.SOPJob");
static ClassRef SOPJob_cls;

static object __init__(handle self, const Args& a) {
    std::vector<object> v = a.bind("SOPJob.__init__", {"sourceNode", "submitterNode", "jobName"}, 2);
    M["job"_n].call_method("__init__"_n, self, v[0], v[1], v[2]);
    self.setattr("simulation"_n, bool_(true));
    return none();
}

static object _jobDefinition(handle) { return none(); }

static object _serialize(handle) { return dict(); }

static object _setWatchFiles(handle self, const Args& a) {
    std::vector<object> v = a.bind("SOPJob._setWatchFiles", {"project"}, 0);
    return super_attr(SOPJob_cls, self, "_setWatchFiles"_n)(v[0]);
}

static object _upload_files(handle self) { return super_attr(SOPJob_cls, self, "_upload_files"_n); }

void exec_SOPJob(handle module) {
    auto bound = M.bind(module);
    import_module(M, "hou");
    import_module(M, "pathlib");
    import_from(M, "sops.SOPNode", {{"SOPNode"}});
    import_module(M, "constants");
    import_from(M, "utility.func_library", {{"expandHoudiniVariables"}});
    import_from(M, "utility.job", {{"job"}});
    import_from(M, "utility.objects", {{"WatchFile"}});

    // The constructor's annotations are read when the class is made.
    M["SOPNode"_n];
    M["hou"_n].attr("Node"_n);
    ClassBuilder(M, "SOPJob", tuple({M["job"_n]}))
        .method<__init__>("__init__", "($self, sourceNode, submitterNode, jobName=None)")
        .method<_jobDefinition>("_jobDefinition")
        .method<_serialize>("_serialize")
        .method<_setWatchFiles>("_setWatchFiles", "($self, project=None)")
        .property<_upload_files>("_upload_files")
        .finish(&SOPJob_cls);
}

}  // namespace sops
