// lops.LOPJob: the job of a LOP (USD stage) submission.
#include <vector>

#include "ov.hpp"

namespace lops {

using namespace ov;

// Defines a job class, derived from the imported `job` base, that turns the parameters of a
// submitter node and the settings of a husk object into job attributes. The constructor records
// whether husk is in use, and the USD path, upload set and file tree depend on that flag.
// `_jobDefinition` first has the husk object fill its arguments, then writes format, path, size,
// frame range and engine onto the instance. The husk object lives on the source node and is shared
// state: a USD path stored there by one method is reused by the others.
static Module M("lops.LOPJob");
static ClassRef LOPJob_cls;

namespace {

// Looks the parameter up on each call, so callers see its current value. In Houdini `parm` gives
// None for an unknown name, and the method call that callers chain onto the result then raises
// AttributeError.
object submitter_parm(handle self, name parm_name) {
    return self.attr("submitter_node"_n).call_method("parm"_n, parm_name);
}

// pathlib.Path(text): the host platform's path rules.
object make_path(handle text) { return M["pathlib"_n].call_method("Path"_n, text); }

}  // namespace

// ---- members, in class order ------------------------------------------------------------

static object __init__(handle self, const Args& a) {
    std::vector<object> v = a.bind("LOPJob.__init__", {"source_node", "submitterNode", "jobName"}, 2);
    handle source_node = v[0];
    handle submitter = v[1];
    handle job_name = v[2];
    // The base constructor has to run first: the lines below read `self.source_node`, which is not
    // set here.
    M["job"_n].call_method("__init__"_n, self, source_node, submitter, job_name);
    // This is the mangled spelling of `__variants` inside class LOPJob. Python mangles such names
    // only when compiling a class body, so here it must be written out.
    self.setattr("_LOPJob__variants"_n, dict());
    self.setattr("jobNumber"_n, none());
    // The toggle is read once and kept. Changing the parameter later does not alter `useHusk` on
    // this job.
    self.setattr("useHusk"_n, submitter.call_method("parm"_n, "render_husk"_n).call_method("eval"_n));
    self.attr("source_node"_n).setattr("_renderhusk"_n, self.attr("useHusk"_n));
    self.setattr("_context_job_removals"_n, list({"husk"_n, "jobNumber"_n, "__variants"_n}));
    if (!job_name.truthy()) {
        object wrapper = self.attr("source_node"_n);
        object plugin = wrapper.hasattr("_plugin"_n) ? wrapper.attr("_plugin"_n) : none();
        if (!plugin.is_none()) {
            // Without a job name, the node and plugin names build one: node `rop1` with plugin
            // `abc` gives `[rop1][ABC]`.
            object node_name = wrapper.attr("node"_n).call_method("name"_n);
            self.setattr("name"_n, str("[{}][{}]").call_method("format"_n, node_name, plugin.call_method("upper"_n)));
        } else {
            self.setattr("name"_n, self.attr("name"_n));
        }
    }
    return none();
}

static object fillHuskArguments(handle self) {
    object husk = self.attr("husk"_n);
    husk.call_method("fill_arguments"_n, self.attr("source_node"_n), self.attr("submitter_node"_n));
    // Checked after `fill_arguments`, so a path found there wins. The `useHusk` test also keeps
    // `rootUSDFile` from being read, and perhaps writing a file, for jobs that do not use husk.
    if (!husk.attr("usd_file"_n).truthy() && self.attr("useHusk"_n).truthy())
        husk.setattr("usd_file"_n, self.attr("rootUSDFile"_n));
    return none();
}

static object huskPopup(handle self) {
    object dialog = M["feedback"_n](self.attr("husk"_n).attr("command_line"_n), true, false,
                                    str("Orvanta Husk Command Line"));
    object pressed = dialog.call_method("display"_n);
    // `display` is compared with the position of this label, so the text must match an entry of
    // `buttons` exactly. If it is not there, `index` raises.
    object copy = dialog.attr("buttons"_n).call_method("index"_n, str("Copy to Clipboard"));
    if (pressed == copy)
        M["hou"_n].attr("ui"_n).call_method("copyTextToClipboard"_n, self.attr("husk"_n).attr("command_line"_n));
    return none();
}

// A property with a side effect: reading it can press the submitter's `execute` button. With
// `force_write` on, that happens on each read that passes the name check.
static object rootUSDFile(handle self) {
    object path = make_path(submitter_parm(self, "lopoutput"_n).call_method("eval"_n));
    // A bare file name has the parent `.`, so `shot.usd` becomes `$HIP/shot.usd`. A relative path
    // with a folder, such as `usd/shot.usd`, is left as it is.
    if (path.attr("parent"_n) == make_path(str(".")))
        path = make_path(M["hou"_n].call_method("expandString"_n, str("$HIP"))) / path;
    object file_name = path.attr("name"_n);
    // The test is for containment, so `.usda` and `.usdc` pass too. An empty parameter ends up as
    // the `$HIP` folder itself, whose name normally lacks `.usd`, and is refused here before any
    // button is pressed.
    if (!file_name.truthy() || !file_name.contains(str(".usd")))
        raise(PyExc_AttributeError, "Please specify a USD file on the Orvanta LOPs Submit node.");
    if (!path.call_method("is_file"_n).truthy() || submitter_parm(self, "force_write"_n).call_method("eval"_n).truthy())
        submitter_parm(self, "execute"_n).call_method("pressButton"_n);
    return path.call_method("as_posix"_n);
}

static object _upload_files(handle self) {
    if (!self.attr("useHusk"_n).truthy()) return set();
    object husk = self.attr("husk"_n);
    // Storing the path on the husk object lets later calls reuse it rather than read `rootUSDFile`
    // again.
    if (!husk.attr("usd_file"_n).truthy()) husk.setattr("usd_file"_n, self.attr("rootUSDFile"_n));
    object files = set();
    set_add(files, husk.attr("usd_file"_n));
    return files;
}

static object husk(handle self) { return self.attr("source_node"_n).attr("husk"_n); }

// The result is a list of one (parameter, path) pair in both cases, with None in both places when
// husk is off, so callers can unpack it the same way.
static object _file_tree(handle self) {
    if (self.attr("useHusk"_n).truthy()) {
        object parm = submitter_parm(self, "lopoutput"_n);
        return list({tuple({parm, self.attr("rootUSDFile"_n)})});
    }
    return list({tuple({Py_None, Py_None})});
}

static object _jobDefinition(handle self) {
    self.call_method("fillHuskArguments"_n);
    object husk = self.attr("husk"_n);
    object submitter = self.attr("submitter_node"_n);
    // The first watch file supplies the output pattern, so `watch_files` must hold at least one
    // entry before this method is called.
    object output = make_path(self.attr("watch_files"_n).getitem(0).attr("output_pattern"_n));

    // Output format: a compressed output keeps the format under the compression (.exr.gz).
    if (M["constants"_n].attr("EXTENSIONS"_n).attr("COMPRESSION"_n).contains(output.attr("suffix"_n))) {
        object suffixes = output.attr("suffixes"_n);
        Py_ssize_t n = suffixes.len();
        // For `beauty.0001.exr.gz` the suffixes are `.0001`, `.exr`, `.gz`; n is 3, and the slice
        // from 1 to 3 joins to `.exr.gz`. With a single suffix the start is held at 0, since a
        // negative index would count from the end.
        object last_two = steal(PySequence_GetSlice(suffixes.ptr(), n >= 2 ? n - 2 : 0, n));
        self.setattr("output_format"_n, join(str(""), last_two));
    } else {
        self.setattr("output_format"_n, output.attr("suffix"_n));
    }

    if (submitter_parm(self, "render_husk"_n).call_method("eval"_n).truthy()) {
        object usd_file = husk.attr("usd_file"_n);
        // This branch tests the live parameter, while `fillHuskArguments` tested the stored
        // `useHusk`. The two can differ, so the path may still be empty here and needs its own
        // fallback.
        self.setattr("path"_n, usd_file.truthy() ? usd_file : self.attr("rootUSDFile"_n));
        self.setattr("batch_size"_n, submitter_parm(self, "batch_size"_n).call_method("evalAsInt"_n));
        self.setattr("rop_nodetype"_n, str("husk"));
        self.setattr("husk_arguments"_n, husk.attr("command_args"_n));
    } else {
        // The first node matching the pattern is taken; with no match, `getitem` raises.
        object render_node = submitter.call_method("glob"_n, str("*render*")).getitem(0);
        self.setattr("rop_nodepath"_n, render_node.call_method("path"_n));
        if (!submitter_parm(self, "variant_job_count"_n).call_method("isDisabled"_n).truthy() &&
            submitter_parm(self, "variant_job_count"_n).call_method("evalAsInt"_n) > int_(0)) {
            object env = dict();
            env.setitem(str("jobNumber"), self.attr("jobNumber"_n));
            self.call_method("setJobEnv"_n, env);
        }
    }

    std::vector<object> res = unpack(husk.attr("res"_n), 2);
    self.setattr("output_width"_n, res[0]);
    self.setattr("output_height"_n, res[1]);
    self.setattr("output_directory"_n, output.attr("parent"_n).call_method("as_posix"_n));

    // Frame range text from the submitter's trange token.
    if (submitter_parm(self, "trange"_n).call_method("rawValue"_n) == str("off")) {
        // A single frame is written as start, end and step: frame 12 gives `12 12 1`.
        object frame = str(int_(M["hou"_n].call_method("intFrame"_n)));
        self.setattr("frames"_n, join(" "_n, list({frame, frame, str("1")})));
    } else if (list({str("normal"), str("on")}).contains(submitter_parm(self, "trange"_n).call_method("rawValue"_n))) {
        object texts = list();
        // `f?` matches `f` plus exactly one character, such as `f1`, `f2` and `f3`; the texts are
        // joined in the order the node returns them.
        for (const object& parm : iterate(submitter.call_method("globParms"_n, str("f?"))))
            list_append(texts, str(int_(parm.call_method("evalAsInt"_n))));
        self.setattr("frames"_n, join(" "_n, texts));
    } else if (submitter_parm(self, "trange"_n).call_method("rawValue"_n) == str("stage")) {
        std::vector<object> triple = unpack(self.attr("source_node"_n).attr("frames"_n), 3);
        object start = int_(triple[0]);
        object end = int_(triple[1]);
        // The offsets widen the stage range at both ends: frames 10 to 20 with offsets 2 and 3
        // give 8 to 23. The step is passed on without conversion to an integer.
        object first = start - submitter_parm(self, "foffset1"_n).call_method("evalAsInt"_n);
        object last = end + submitter_parm(self, "foffset2"_n).call_method("evalAsInt"_n);
        self.setattr("frames"_n, join(" "_n, list({str(first), str(last), str(triple[2])})));
    }

    // With the toggle off, `gpu` is not touched, so whatever value it had stays in force.
    if (submitter_parm(self, "engine_toggle"_n).call_method("eval"_n).truthy())
        self.setattr("gpu"_n, bool_(submitter_parm(self, "engine"_n).call_method("rawValue"_n) == str("xpu")));
    return none();
}

static object _serialize(handle) { return dict(); }

static object _setWatchFiles(handle self, const Args& a) {
    std::vector<object> v = a.bind("LOPJob._setWatchFiles", {"project"}, 0);
    // The value is dropped; the read only makes a given project without a `name` raise at this
    // point.
    if (v[0].truthy()) v[0].attr("name"_n);
    object job = borrow(self);
    object husk = self.attr("husk"_n);
    object options = set();
    set_add(options, str("usd-chrome-file"));
    set_add(options, str("snapshot-path"));
    set_add(options, str("procedurals-capture-directory"));
    // Only options that the husk object lists in `included_args` get a watch file. The result is a
    // set, so the order in which they are added is not fixed.
    object in_use = options.call_method("intersection"_n, husk.attr("included_args"_n));
    object build = M["buildWatchFile"_n];
    if (in_use.truthy()) {
        object own = husk.attr("__dict__"_n);
        for (const object& option : iterate(in_use)) {
            object value = own.call_method("get"_n, option);
            object watch_file = build(value);
            job += watch_file;
        }
    }
    bool any_output = false;
    for (const object& entry : iterate(husk.attr("renderOutputs"_n)))
        if (entry.truthy()) {
            any_output = true;
            break;
        }
    if (any_output) {
        for (const object& entry : iterate(husk.attr("renderOutputs"_n))) {
            // Empty entries are passed over: `a.exr`, an empty text and `b.exr` add two watch
            // files.
            if (!entry.truthy()) continue;
            job += build(entry);
        }
    }
    return none();
}


void exec_LOPJob(handle module) {
    // The module must be bound before the imports, which store their names through `M` for the
    // methods above to look up.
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
    // Subscripting builtin types such as `list[str]` works from Python 3.9 on; an older
    // interpreter is stopped here, before the class exists.
    require_python(3, 9, PyExc_TypeError, "lops.LOPJob", "'type' object is not subscriptable");

    // The constructor's annotations are read when the class is made.
    M["LOPNode"_n];
    M["hou"_n].attr("Node"_n);
    // The base class is looked up now, so the import of `job` has to come earlier. Entries
    // registered as properties are read without a call, as the methods above do with `rootUSDFile`
    // and `husk`.
    ClassBuilder(M, "LOPJob", tuple({M["job"_n]}))
        .method<__init__>("__init__", "($self, source_node, submitterNode, jobName=None)")
        .method<fillHuskArguments>("fillHuskArguments")
        .method<huskPopup>("huskPopup")
        .property<rootUSDFile>("rootUSDFile")
        .property<_upload_files>("_upload_files")
        .property<husk>("husk")
        .property<_file_tree>("_file_tree")
        .method<_jobDefinition>("_jobDefinition")
        .method<_serialize>("_serialize")
        .method<_setWatchFiles>("_setWatchFiles", "($self, project=None)")
        .finish(&LOPJob_cls);
}

}  // namespace lops
