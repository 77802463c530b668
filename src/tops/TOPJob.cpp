// tops.TOPJob: the job of a TOP network cooked on the farm.
#include "ov.hpp"
#include "pdg_node.hpp"

namespace tops {

using namespace ov;

// Builds the job that cooks a TOP network: the constructor finds the cook target under the
// submitter, _jobDefinition turns it into a frame range and command arguments, and setWatchFiles
// lists the output files to watch. The steps share state through attributes on the Python object,
// so the constructor has to run first. _jobDefinition and setWatchFiles may both generate work
// items, but only when the PDG node has none yet. The names read through M are bound by
// exec_TOPJob.
static Module M("tops.TOPJob");

// Filled by finish() at the end of exec_TOPJob; _setWatchFiles needs it to look up the base
// class's method.
static ClassRef TOPJob_cls;

namespace {

// An exhausted iterator gives a null object, which is turned into None here so that the result can
// be stored as a Python attribute.
object first_or_none(handle iterable) {
    object it = iter(iterable);
    object first = next_or_null(it);
    return first.valid() ? first : none();
}

// The submitter counts as partitioned when it is an Orvanta submitter with a child named
// "partition_switch" (in any case).
bool partitioned(handle submitter) {
    if (!M["constants"_n].attr("NODETYPES"_n).attr("orvanta_nodes"_n).contains(submitter.call_method("type"_n)))
        return false;
    for (const object& child : iterate(submitter.call_method("children"_n)))
        if (child.call_method("name"_n).call_method("lower"_n) == "partition_switch"_n) return true;
    return false;
}

}  // namespace

// ---- members, in class order ------------------------------------------------------------

static object __init__(handle self, const Args& a) {
    std::vector<object> v = a.bind("TOPJob.__init__", {"sourceNode", "submitterNode", "jobName"}, 2);
    // The base constructor goes first: the lines below read environ, source_node and
    // submitter_node, which are not set here.
    M["job"_n].call_method("__init__"_n, self, v[0], v[1], v[2]);
    object hou = M["hou"_n];
    self.setattr("partitionNumber"_n, self.attr("environ"_n).attr("ov_environment"_n).truthy()
                                          ? hou.call_method("intFrame"_n)
                                          : int_(0));
    // An empty jobName counts as missing, just like None; a source node called "topnet1" then
    // gives "[topnet1][PDG]".
    if (v[2].truthy()) {
        self.setattr("name"_n, v[2]);
    } else {
        self.setattr("name"_n, fstring("[%S][PDG]", self.attr("source_node"_n).attr("node"_n).call_method("name"_n)));
    }
    object pattern = M["constants"_n].attr("TOPS"_n).attr("partition_submission_target"_n);
    // No match is not an error at this point: cook_target becomes None and _jobDefinition raises
    // when the job is defined.
    object cook_target = first_or_none(self.attr("submitter_node"_n).call_method("glob"_n, pattern));
    self.setattr("cook_target"_n, cook_target);
    self.setattr("pdgNode"_n, pdg_node_of(cook_target));
    self.setattr("_context_job_removals"_n, list({"cook_target"_n, "pdgNode"_n}));
    return none();
}

static object _jobDefinition(handle self) {
    object submitter = self.attr("submitter_node"_n);
    object cook_target = self.attr("cook_target"_n);
    // Checked before anything is set: without a cook target there is nothing to cook.
    if (cook_target.is_none())
        raise(M["hou"_n].attr("NodeError"_n),
              fstring("%S has no cook target: none of its children matches \"%S\".", submitter.call_method("path"_n),
                      M["constants"_n].attr("TOPS"_n).attr("partition_submission_target"_n)));
    if (partitioned(submitter)) {
        object switch_node = next(iter(submitter.call_method("glob"_n, "?artition_?witch"_n)));
        object switch_pdg = require_pdg_node(M["hou"_n], switch_node, switch_node.call_method("getPDGNode"_n),
                                             "its work items cannot be counted");
        // block makes the call wait, so the count below sees the generated items; generate_only
        // creates them without cooking them. Items that already exist are counted as they are.
        if (!switch_pdg.attr("workItems"_n).truthy())
            cook_target.attr("cookWorkItems"_n)(arg("block") = true, arg("generate_only") = true);
        Py_ssize_t count = switch_pdg.attr("workItems"_n).len();
        // Start, end and step, one frame per work item: 12 items give "1 12 1". An unpartitioned
        // submitter leaves frames untouched.
        self.setattr("frames"_n, fstring("1 %zd 1", count));
    }
    self.setattr("rop_nodetype"_n, "pdg"_n);
    object arguments = dict();
    arguments.setitem(str("--hip"), self.attr("path"_n));
    arguments.setitem(str("--toppath"), cook_target.call_method("path"_n));
    arguments.setitem(str("--workitems"), bool_(true));
    self.setattr("pdg_arguments"_n, arguments);
    return none();
}

static object _upload_files(handle) { return set(); }

static object _serialize(handle) { return dict(); }

// Starts from a new list, so a repeated call replaces the records instead of adding to them. The
// value of project is not read.
static object setWatchFiles(handle self, const Args& a) {
    a.bind("TOPJob.setWatchFiles", {"project"}, 0);
    self.setattr("watch_files"_n, list());
    object source = self.attr("source_node"_n);
    object node = source.attr("node"_n);
    object pdg_node = require_pdg_node(M["hou"_n], node, source.attr("pdgNode"_n), "it has no work items to watch");
    if (!pdg_node.attr("workItems"_n).truthy())
        node.attr("generateStaticWorkItems"_n)(true, arg("nodes") = list({node}));

    object pathlib = M["pathlib"_n];
    object hou = M["hou"_n];
    object per_frame = M["constants"_n].attr("RE"_n).attr("perFrameSpec"_n);
    for (const object& wi : iterate(source.attr("pdgNode"_n).attr("workItems"_n))) {
        // Selecting the item makes expressions that use work item attributes evaluate for it; the
        // last item stays selected after the loop.
        node.call_method("setSelectedWorkItem"_n, wi.attr("index"_n));
        object outputs = set();
        for (const object& file : iterate(wi.attr("expectedOutputFiles"_n)))
            set_add(outputs, pathlib.call_method("Path"_n, file.attr("path"_n)));
        // Lazily, path by path: collapseFrameVariable(path, hou.intFrame()), the frame read as
        // each item is taken (iter(callable, sentinel) calls hou.intFrame once per item).
        object frames = M["iter"_n](hou.attr("intFrame"_n), M["object"_n]());
        // The sentinel is a fresh object that no frame number equals, so frames never ends by
        // itself; map stops when outputs runs out.
        object cfv_gen = M["map"_n](M["collapseFrameVariable"_n], outputs, frames);
        // outputs is not changed in between, so the collapsed paths come in the same order as the
        // set itself. Only the first result is used.
        object raw_filename = next(M["notLikeTheOthers"_n](cfv_gen, outputs));
        object patterns = M["expandHoudiniVariables"_n](raw_filename, per_frame, arg("replacement") = "(-?[0-9]+)",
                                                        arg("force_pattern") = true);
        // Files sharing a folder yield one directory: /out/a.1.exr and /out/a.2.exr both give
        // /out.
        object directories = set();
        for (const object& path : iterate(outputs)) set_add(directories, path.attr("parent"_n));
        for (const object& directory : iterate(directories)) {
            // patterns is walked again for each directory, so it must be re-iterable; 2
            // directories and 3 patterns append 6 records.
            for (const object& pattern : iterate(patterns)) {
                object record = M["WatchFile"_n](directory / pattern, directory.call_method("as_posix"_n), source.attr("output_parm"_n));
                self.attr("watch_files"_n).call_method("append"_n, record);
            }
        }
    }
    return none();
}

static object _setWatchFiles(handle self, const Args& a) {
    std::vector<object> v = a.bind("TOPJob._setWatchFiles", {"project"}, 0);
    return super_attr(TOPJob_cls, self, "_setWatchFiles"_n)(v[0]);
}


void exec_TOPJob(handle module) {
    // Comes before the bind and the imports, so an interpreter older than 3.10 is refused before
    // other modules load.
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

    // The constructor's annotations are read when the class is made.
    M["TOPNode"_n];
    // The values are dropped; a missing name fails here, while the module loads, rather than when
    // a job is created.
    M["hou"_n].attr("Node"_n);
    ClassBuilder(M, "TOPJob", tuple({M["job"_n]}))
        .method<__init__>("__init__", "($self, sourceNode, submitterNode, jobName=None)")
        .method<_jobDefinition>("_jobDefinition")
        .property<_upload_files>("_upload_files")
        .method<_serialize>("_serialize")
        .method<setWatchFiles>("setWatchFiles", "($self, project=None)")
        .method<_setWatchFiles>("_setWatchFiles", "($self, project=None)")
        .finish(&TOPJob_cls);
}

}  // namespace tops
