// rops.ROPJob: the job of one ROP submission.
//
// Beyond the job base it sets the frame range text and the take from the submitter node and,
// for a ROP that writes geometry, merges the plug-ins of a SOP job built on the SOP network
// that the ROP writes into the plug-in list.
#include "ov.hpp"

namespace rops {

using namespace ov;

// Holds the names that exec_ROPJob imports. The functions below look up M["..."_n] when they run,
// so a name must be bound there before it can be used here.
static Module M("rops.ROPJob");
// Filled in by finish() at the end of exec_ROPJob. The super_attr calls need it to find the base's
// version of an overridden member.
static ClassRef ROPJob_cls;

namespace {

// str(int(hou.frame())): the current frame truncated toward zero, in decimal.
object current_frame_text() {
    object frame = M["hou"_n].call_method("frame"_n);
    return str(int_(frame));
}

// Gives the name of the take that is current at the moment of the call, not when the job was made.
object current_take_name() {
    return M["hou"_n].attr("takes"_n).call_method("currentTake"_n).call_method("name"_n);
}

}  // namespace

// ---- members, in class order ------------------------------------------------------------

static object __init__(handle self, const Args& a) {
    // The first two arguments are required; jobName may be left out.
    std::vector<object> v = a.bind("ROPJob.__init__", {"source_node", "submitterNode", "jobName"}, 2);
    M["job"_n].call_method("__init__"_n, self, v[0], v[1], v[2]);
    return none();
}

// Starts from the base's pair and returns a pair of the same shape. For a ROP type outside
// geometry_rop both halves pass through as the base gave them.
static object plugins_list(handle self) {
    std::vector<object> base = unpack(super_attr(ROPJob_cls, self, "plugins_list"_n), 2);
    object billing = base[0];
    object versions = base[1];
    object rop_type = self.attr("source_node"_n).attr("node"_n).call_method("type"_n);
    if (M["constants"_n].attr("NODETYPES"_n).attr("geometry_rop"_n).contains(rop_type)) {
        object sop_node_cls = M["SOPNode"_n];
        object sop_node =
            self.attr("source_node"_n).attr("node"_n).call_method("parm"_n, "soppath"_n).call_method("evalAsNode"_n);
        object sop_wrapper = sop_node_cls(sop_node);
        object sop_job_cls = M["SOPJob"_n];
        // This job is built only so that its plugins_list can be read; it shares this job's
        // submitter node.
        object sop_job = sop_job_cls(sop_wrapper, self.attr("submitter_node"_n));
        std::vector<object> sop = unpack(sop_job.attr("plugins_list"_n), 2);
        // Going through sets drops duplicates but also the order: [a, b] and [b, c] give a, b and
        // c in no fixed order. Entries must be hashable.
        billing = list(set(billing) | set(sop[0]));
        versions |= sop[1];
    }
    return tuple({billing, versions});
}

static object _upload_files(handle self) { return super_attr(ROPJob_cls, self, "_upload_files"_n); }

// Frame range, then take; each submitter parameter is evaluated when it is tested.
static object _jobDefinition(handle self) {
    object submitter = self.attr("submitter_node"_n);
    object zero = int_(0);
    object one = int_(1);

    // Any source other than 1 leaves frames untouched here.
    if (submitter.call_method("parm"_n, "frame_range_source"_n).call_method("eval"_n) == one) {
        if (submitter.call_method("parm"_n, "trange"_n).call_method("eval"_n) == zero) {
            // A single frame is written as start, end and step, so frame 12.7 gives "12 12 1".
            object first = current_frame_text();
            object last = current_frame_text();
            self.setattr("frames"_n, fstring("%U %U 1", first, last));
        } else {
            // The pattern matches names of f plus one character. Values are joined in the order
            // globParms returns them: 1, 240 and 2 become "1 240 2".
            object texts = list();
            for (const object& parm : iterate(submitter.call_method("globParms"_n, str("f?"))))
                list_append(texts, parm.call_method("evalAsString"_n));
            self.setattr("frames"_n, join(str(" "), texts));
        }
    }

    // Take menu value 0 follows the ROP's own take parameter.
    if (submitter.call_method("parm"_n, "take"_n).call_method("eval"_n) == zero) {
        object rop_take = self.attr("source_node"_n).attr("node"_n).call_method("parm"_n, "take"_n);
        // A ROP without a take parameter leaves the job's take as it was.
        if (!rop_take.is_none()) {
            // "_current_" is a marker, not a take name, so it is resolved to the real name.
            if (rop_take.call_method("evalAsString"_n) == str("_current_"))
                self.setattr("take"_n, current_take_name());
            else
                self.setattr("take"_n, rop_take.call_method("evalAsString"_n));
        }
    } else if (submitter.call_method("parm"_n, "take"_n).call_method("eval"_n) == one) {
        self.setattr("take"_n, current_take_name());
    } else if (submitter.call_method("parm"_n, "take"_n).call_method("eval"_n) > one) {
        // From 2 up, the menu value directly indexes the labels: 2 picks the third label, whose
        // text becomes the take name.
        object labels = submitter.call_method("parm"_n, "take"_n).call_method("menuLabels"_n);
        self.setattr("take"_n, labels.getitem(submitter.call_method("parm"_n, "take"_n).call_method("eval"_n)));
    }
    return none();
}

// The base's _serialize is a method, hence the trailing call; _upload_files is read as a property
// and has none.
static object _serialize(handle self) { return super_attr(ROPJob_cls, self, "_serialize"_n)(); }

static object _setWatchFiles(handle self, const Args& a) {
    std::vector<object> v = a.bind("ROPJob._setWatchFiles", {"project"}, 0);
    return super_attr(ROPJob_cls, self, "_setWatchFiles"_n)(v[0]);
}

void exec_ROPJob(handle module) {
    // Binding comes before the imports, which store their names through M.
    auto bound = M.bind(module);
    import_module(M, "hou");
    import_module(M, "pathlib");
    import_module(M, "constants");
    import_from(M, "utility.func_library", {{"expandHoudiniVariables"}, {"buildWatchFile"}});
    import_from(M, "utility.job", {{"job"}});
    import_from(M, "utility.feedback", {{"feedback"}});
    import_from(M, "rops.ROPNode", {{"ROPNode"}});
    import_from(M, "sops.SOPNode", {{"SOPNode"}});
    import_from(M, "sops.SOPJob", {{"SOPJob"}});

    // The constructor's annotations are read when the class is made.
    M["ROPNode"_n];
    M["hou"_n].attr("Node"_n);
    // The base class is read from M, so the utility.job import must already have run.
    ClassBuilder(M, "ROPJob", tuple({M["job"_n]}))
        .method<__init__>("__init__", "($self, source_node, submitterNode, jobName=None)")
        .property<plugins_list>("plugins_list")
        .property<_upload_files>("_upload_files")
        .method<_jobDefinition>("_jobDefinition")
        .method<_serialize>("_serialize")
        .method<_setWatchFiles>("_setWatchFiles", "($self, project=None)")
        .finish(&ROPJob_cls);
}

}  // namespace rops
