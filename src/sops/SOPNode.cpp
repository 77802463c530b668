// sops.SOPNode: the node wrapper of one Houdini SOP node.
//
// parse() gathers the input files of the node's network: the paths of its File Cache
// nodes and, through its Object Merge nodes, everything the merged networks read. Merges
// of merges are followed with an explicit stack rather than C recursion, so a chain of any
// depth is safe, and a merge that leads back to a node whose parse is under way is skipped
// on that path (loops end). Without loops the calls handed to the support functions are
// exactly those of the plain recursive walk, in the same order.
#include <vector>

#include "ov.hpp"

namespace sops {

using namespace ov;

static Module M("sops.SOPNode");
static ClassRef SOPNode_cls;

namespace {

object attr_or_empty(handle obj, const char* name) { return obj.attr_or(name, list()); }

// parse() of one wrapper, while its object-merge walk is under way.
struct ParseFrame {
    object wrapper;
    object node;
    object merge_set;       // file set of the object merges so far
    object merge_tree;      // file tree of the object merges so far
    object merge_nodes;     // iterator over the Object Merge nodes, null when none are left
    object slices;          // iterator over the entries of the current Object Merge node
};

// Steps 1 to 3 of the object-merge walk: the empty pair and, unless there is no Object
// Merge among the ancestors and children, the iterator over the set of them.
void start_merge_walk(ParseFrame& f) {
    f.merge_set = set();
    f.merge_tree = dict();
    handle self = f.wrapper;
    if (attr_or_empty(self.attr("ancestors"), "objectMerge").len() == 0 &&
        attr_or_empty(self.attr("children"), "objectMerge").len() == 0)
        return;
    object nodes = set();
    set_update(nodes, attr_or_empty(self.attr("ancestors"), "objectMerge"));
    set_update(nodes, attr_or_empty(self.attr("children"), "objectMerge"));
    f.merge_nodes = steal(PyObject_GetIter(nodes.ptr()));
}

// First parameter of an entry whose name contains `part`; StopIteration when none does.
object first_parm_named(handle slice, handle part) {
    for (const object& p : iterate(slice))
        if (p.attr("name")().contains(part)) return p;
    PyErr_SetNone(PyExc_StopIteration);
    throw error_already_set();
}

// Advances the walk to the next enabled merge entry and gives the node it names (which may
// be None); a null object when the walk is over.
object next_merge_target(ParseFrame& f, handle enable, handle objpath) {
    while (true) {
        if (f.slices.valid()) {
            object slice = next_or_null(f.slices);
            if (slice.valid()) {
                if (!first_parm_named(slice, enable).attr("eval")().truthy()) continue;
                return first_parm_named(slice, objpath).attr("evalAsNode")();
            }
            f.slices = object();
        }
        if (!f.merge_nodes.valid()) return object();
        object node = next_or_null(f.merge_nodes);
        if (!node.valid()) {
            f.merge_nodes = object();
            return object();
        }
        object numobj = node.attr("parm")("numobj");
        object per_item = numobj.attr("multiParmInstancesPerItem")();
        object contents = list_of(numobj.attr("multiParmInstances")());
        f.slices = steal(PyObject_GetIter(M["iterSlice"](contents, per_item).ptr()));
    }
}

// The file-cache half of parse() and the merge of both halves.
object finish_parse(const ParseFrame& f) {
    std::vector<object> local = unpack(f.wrapper.attr("_parseFileCache")(), 2);
    object file_set = set_union_of(set_union_of(set(), f.merge_set), local[0]);
    object update = M["updateTree"];
    object file_tree = update(update(dict(), f.merge_tree), local[1]);
    return tuple({file_set, file_tree});
}

// Runs the walk from `self`. With `merge_only` the result is the root's object-merge pair
// (_parseObjectMerge), otherwise its whole parse().
object walk(handle self, bool merge_only) {
    object enable = str("enable");
    object objpath = str("objpath");
    object under_way = set();  // nodes whose parse is on the stack
    std::vector<ParseFrame> stack;
    stack.push_back(ParseFrame{borrow(self), self.attr("node"), {}, {}, {}, {}});
    set_add(under_way, stack.back().node);
    start_merge_walk(stack.back());

    while (true) {
        ParseFrame& top = stack.back();
        object target = next_merge_target(top, enable, objpath);
        if (target.valid()) {
            if (!target.is_none() && under_way.contains(target)) continue;  // a loop: skip it here
            object child = M["SOPNode"](target);
            stack.push_back(ParseFrame{child, child.attr("node"), {}, {}, {}, {}});
            set_add(under_way, stack.back().node);
            start_merge_walk(stack.back());
            continue;
        }
        if (stack.size() == 1 && merge_only) return tuple({top.merge_set, top.merge_tree});
        object result = finish_parse(top);
        if (stack.size() == 1) return result;
        check_int(PySet_Discard(under_way.ptr(), top.node.ptr()));
        stack.pop_back();
        ParseFrame& parent = stack.back();
        parent.merge_set = set_union_of(parent.merge_set, result.getitem(0));
        parent.merge_tree = M["updateTree"](parent.merge_tree, result.getitem(1));
    }
}

}  // namespace

// ---- members, in class order ------------------------------------------------------------

static object __init__(handle self, handle node) {
    M["ov_node"].attr("__init__")(self, node);
    object constants = M["constants"];
    self.setattr("node_type", self.attr("node").attr("type")());
    self.setattr("file_tree", dict());
    self.setattr("ov_node_type", constants.attr("NODETYPES").attr("general_type")(self.attr("node")));
    self.setattr("output_parm", constants.attr("NODETYPES").attr("output_parm")(self.attr("node")));
    return none();
}

static object parse(handle self) { return walk(self, false); }

static object _parseObjectMerge(handle self) { return walk(self, true); }

static object _parseFileCache(handle self) {
    object file_set = set();
    object file_tree = dict();
    object nodes = set();
    set_update(nodes, attr_or_empty(self.attr("ancestors"), "filecache"));
    set_update(nodes, attr_or_empty(self.attr("children"), "filecache"));

    object update = M["updateTree"];
    object dict_by_path = M["dictByPath"];
    object leaf_from_parm = M["leafFromParm"];
    object output_parm_name = str("sopoutput");
    object two = integer(2);
    for (const object& node : iterate(nodes)) {
        object pattern = self.attr("_filecacheParmValues")(node);
        object local_files = M["expandHoudiniVariables"](pattern, M["constants"].attr("RE").attr("perFrameSpec"),
                                                         arg("replacement") = "(-?[0-9]+)");
        file_set = set_union_of(file_set, local_files);
        object leaf_pattern = leaf_from_parm(node.attr("parm")(output_parm_name), "pattern");
        object xload_pattern = leaf_from_parm(node.attr("parm")(output_parm_name), "xload");
        file_tree = update(file_tree, dict_by_path(leaf_pattern, pattern));
        file_tree = update(file_tree, dict_by_path(xload_pattern, two));
        object leaf_files = leaf_from_parm(node.attr("parm")(output_parm_name));
        for (const object& file : iterate(local_files)) {
            object branch = dict_by_path(leaf_files, file);
            file_tree = update(file_tree, branch);
        }
    }
    return tuple({file_set, file_tree});
}

static object _filecacheParmValues(handle, handle node) {
    object parm = node.attr("parm");
    bool explicit_method = parm("filemethod").attr("rawValue")().equals(str("explicit"));
    object components = node.attr("type")().attr("nameComponents")();
    bool unversioned = components.getitem(components.len() - 1).equals(str(""));
    if (explicit_method || unversioned) return parm("file").attr("rawValue")();
    object path = M["pathlib"].attr("Path")(parm("cachedir").attr("eval")());
    object file = parm("descriptivelabel").attr("eval")();
    object joined = steal(PyNumber_TrueDivide(path.ptr(), file.ptr()));
    return joined.attr("as_posix")();
}

static object _parseFileTree(handle self) {
    std::vector<object> pair = unpack(self.attr("parse")(), 2);
    return tuple({pair[0], pair[1]});
}

static object frames(handle) {
    object expand = M["hou"].attr("text").attr("expandString");
    object start = expand("$RFSTART");
    object end = expand("$RFEND");
    return tuple({start, end, integer(1)});
}

static object operation(handle self) {
    object cachesim = self.attr("node").attr("globParms")("cachesim");
    if (!cachesim.truthy()) return str("batch");
    return str(cachesim.getitem(0).attr("eval")().truthy() ? "batch" : "render");
}

static object warnings_iter(handle self) {
    object kinds = M["SOPNodeWarningTypes"];
    object nodes = self.attr("_nodesToCheckForWarnings_iter")(kinds);
    return self.attr("_discoverWarnings")(nodes, kinds);
}

static object warnings(handle self) { return list_of(self.attr("warnings_iter")); }

void exec_SOPNode(handle module) {
    auto bound = M.bind(module);
    import_module(M, "hou");
    import_module(M, "pathlib");
    import_module(M, "itertools");
    import_from(M, "utility.node", {{"ov_node"}});
    import_module(M, "constants");
    import_from(M, "utility.func_library", {{"slice_iterator", "iterSlice"},
                                            {"update", "updateTree"},
                                            {"expandHoudiniVariables"},
                                            {"leafFromParm"},
                                            {"dictByPath"}});
    import_from(M, "WarningTypes", {{"SOPNodeWarningTypes"}});
    import_from(M, "dataclasses", {{"dataclass"}, {"fields"}});

    ClassBuilder(M, "SOPNode", tuple({M["ov_node"]}))
        .method<__init__>("__init__", "($self, node, /)")
        .method<parse>("parse")
        .method<_parseObjectMerge>("_parseObjectMerge")
        .method<_parseFileCache>("_parseFileCache")
        .method<_filecacheParmValues>("_filecacheParmValues", "($self, node, /)")
        .method<_parseFileTree>("_parseFileTree")
        .property<frames>("frames")
        .property<operation>("operation")
        .property<warnings_iter>("warnings_iter")
        .property<warnings>("warnings")
        .finish(&SOPNode_cls);
}

}  // namespace sops
