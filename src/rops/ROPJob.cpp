// rops.ROPJob: the job of one ROP submission.
//
// Beyond the job base it sets the frame range text and the take from the submitter node and,
// for a ROP that writes geometry, merges the plug-ins of a SOP job built on the SOP network
// that the ROP writes into the plug-in list.
#include "ov.hpp"

namespace rops {

using namespace ov;

// Defines ROPJob as a subclass of the imported job class. The constructor passes its arguments to
// job, and the other members work from self.source_node and self.submitter_node or forward to the
// base through super_attr, which needs ROPJob_cls to be filled by exec_ROPJob. _jobDefinition
// returns nothing useful: its results are the frames and take attributes it leaves on self.
static Module M("rops.ROPJob");
static ClassRef ROPJob_cls;

namespace {

// The comparison yields 1, 0, or -1 with a Python exception set, so the result goes through
// check_int before it is tested against 1.
bool greater(handle a, handle b) { return check_int(PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_GT)) == 1; }

// str(int(hou.frame())): the current frame truncated toward zero, in decimal.
object current_frame_text() {
    object frame = M["hou"].attr("frame")();
    return int_of(frame).str_obj();
}

object current_take_name() { return M["hou"].attr("takes").attr("currentTake")().attr("name")(); }

}  // namespace

// ---- members, in class order ------------------------------------------------------------

static object __init__(handle self, const Args& a) {
    // The 2 counts the required arguments; jobName may be left out, as in the signature given to
    // ClassBuilder.
    std::vector<object> v = a.bind("ROPJob.__init__", {"source_node", "submitterNode", "jobName"}, 2);
    M["job"].attr("__init__")(self, v[0], v[1], v[2]);
    return none();
}

static object plugins_list(handle self) {
    // Read through super_attr because self.attr would come back to this same property and recurse
    // without end.
    std::vector<object> base = unpack(super_attr(ROPJob_cls, self, "plugins_list"), 2);
    object billing = base[0];
    object versions = base[1];
    object rop_type = self.attr("source_node").attr("node").attr("type")();
    if (M["constants"].attr("NODETYPES").attr("geometry_rop").contains(rop_type)) {
        object sop_node_cls = M["SOPNode"];
        object sop_node = self.attr("source_node").attr("node").attr("parm")("soppath").attr("evalAsNode")();
        object sop_wrapper = sop_node_cls(sop_node);
        object sop_job_cls = M["SOPJob"];
        // This second job gets the same submitter node and is used here only for its plugins_list.
        object sop_job = sop_job_cls(sop_wrapper, self.attr("submitter_node"));
        std::vector<object> sop = unpack(sop_job.attr("plugins_list"), 2);
        object own = set_of(billing);
        object other = set_of(sop[0]);
        // Going through sets drops duplicates but also loses the order: [a, b] and [b, c] give a,
        // b and c in no fixed order. For other ROP types the base list is returned as it came.
        billing = list_of(set_union(own, other));
        // This is Python's |=, so a type that supports it in place, such as dict, is changed
        // itself; with dicts the SOP job's value wins on a shared key.
        versions = inplace_or(versions, sop[1]);
    }
    return tuple({billing, versions});
}

// Unlike _serialize, this hands back the base attribute without calling it.
static object _upload_files(handle self) { return super_attr(ROPJob_cls, self, "_upload_files"); }

// Frame range, then take; each submitter parameter is evaluated when it is tested.
static object _jobDefinition(handle self) {
    object submitter = self.attr("submitter_node");
    object zero = integer(0);
    object one = integer(1);

    // With any other source, frames is not touched here.
    if (submitter.attr("parm")("frame_range_source").attr("eval")().equals(one)) {
        if (submitter.attr("parm")("trange").attr("eval")().equals(zero)) {
            object first = current_frame_text();
            object last = current_frame_text();
            // The text is start, end and step, so frame 12.7 gives "12 12 1".
            self.setattr("frames", str(first.str() + " " + last.str() + " 1"));
        } else {
            object texts = list();
            // "f?" matches names of f plus one character; values 1, 100 and 2, met in that order,
            // become "1 100 2".
            for (const object& parm : iterate(submitter.attr("globParms")("f?")))
                list_append(texts, parm.attr("evalAsString")());
            self.setattr("frames", str(" ").attr("join")(texts));
        }
    }

    // Value 0 follows the ROP's own take; if the ROP has no such parameter, self.take stays as it
    // was.
    if (submitter.attr("parm")("take").attr("eval")().equals(zero)) {
        object rop_take = self.attr("source_node").attr("node").attr("parm")("take");
        if (!rop_take.is_none()) {
            // "_current_" is a menu token, not a take name, so it is resolved to the take that is
            // current now.
            if (rop_take.attr("evalAsString")().equals(str("_current_")))
                self.setattr("take", current_take_name());
            else
                self.setattr("take", rop_take.attr("evalAsString")());
        }
    } else if (submitter.attr("parm")("take").attr("eval")().equals(one)) {
        self.setattr("take", current_take_name());
    } else if (greater(submitter.attr("parm")("take").attr("eval")(), one)) {
        object labels = submitter.attr("parm")("take").attr("menuLabels")();
        // The value indexes the labels directly, with no offset for the two special entries 0 and
        // 1: a value of 2 picks the third label.
        self.setattr("take", labels.getitem(submitter.attr("parm")("take").attr("eval")()));
    }
    return none();
}

static object _serialize(handle self) { return super_attr(ROPJob_cls, self, "_serialize")(); }

static object _setWatchFiles(handle self, const Args& a) {
    std::vector<object> v = a.bind("ROPJob._setWatchFiles", {"project"}, 0);
    return super_attr(ROPJob_cls, self, "_setWatchFiles")(v[0]);
}

void exec_ROPJob(handle module) {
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
    M["ROPNode"];
    M["hou"].attr("Node");
    // Runs after the imports because the base class is looked up in M.
    ClassBuilder(M, "ROPJob", tuple({M["job"]}))
        .method<__init__>("__init__", "($self, source_node, submitterNode, jobName=None)")
        .property<plugins_list>("plugins_list")
        .property<_upload_files>("_upload_files")
        .method<_jobDefinition>("_jobDefinition")
        .method<_serialize>("_serialize")
        .method<_setWatchFiles>("_setWatchFiles", "($self, project=None)")
        .finish(&ROPJob_cls);
}

}  // namespace rops
