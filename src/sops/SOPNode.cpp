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
    if (self.attr("ancestors"_n).attr_or("objectMerge"_n, list()).len() == 0 &&
        self.attr("children"_n).attr_or("objectMerge"_n, list()).len() == 0)
        return;
    object nodes = set();
    set_update(nodes, self.attr("ancestors"_n).attr_or("objectMerge"_n, list()));
    set_update(nodes, self.attr("children"_n).attr_or("objectMerge"_n, list()));
    f.merge_nodes = iter(nodes);
}

// First parameter of an entry whose name contains `part`; StopIteration when none does.
object first_parm_named(handle slice, handle part) {
    for (const object& p : iterate(slice))
        if (p.call_method("name"_n).contains(part)) return p;
    raise(PyExc_StopIteration);
}

// Advances the walk to the next enabled merge entry and gives the node it names (which may
// be None); a null object when the walk is over.
object next_merge_target(ParseFrame& f, handle enable, handle objpath) {
    while (true) {
        if (f.slices.valid()) {
            object slice = next_or_null(f.slices);
            if (slice.valid()) {
                if (!first_parm_named(slice, enable).call_method("eval"_n).truthy()) continue;
                return first_parm_named(slice, objpath).call_method("evalAsNode"_n);
            }
            f.slices = object();
        }
        if (!f.merge_nodes.valid()) return object();
        object node = next_or_null(f.merge_nodes);
        if (!node.valid()) {
            f.merge_nodes = object();
            return object();
        }
        object numobj = node.call_method("parm"_n, "numobj"_n);
        object per_item = numobj.call_method("multiParmInstancesPerItem"_n);
        object contents = list(numobj.call_method("multiParmInstances"_n));
        f.slices = iter(M["iterSlice"_n](contents, per_item));
    }
}

// The file-cache half of parse() and the merge of both halves.
object finish_parse(const ParseFrame& f) {
    std::vector<object> local = unpack(f.wrapper.call_method("_parseFileCache"_n), 2);
    object file_set = set_union(set_union(set(), f.merge_set), local[0]);
    object update = M["updateTree"_n];
    object file_tree = update(update(dict(), f.merge_tree), local[1]);
    return tuple({file_set, file_tree});
}

// Runs the walk from `self`. With `merge_only` the result is the root's object-merge pair
// (_parseObjectMerge), otherwise its whole parse().
object walk(handle self, bool merge_only) {
    handle enable = "enable"_n;
    handle objpath = "objpath"_n;
    object under_way = set();  // nodes whose parse is on the stack
    std::vector<ParseFrame> stack;
    stack.push_back(ParseFrame{borrow(self), self.attr("node"_n), {}, {}, {}, {}});
    set_add(under_way, stack.back().node);
    start_merge_walk(stack.back());

    while (true) {
        ParseFrame& top = stack.back();
        object target = next_merge_target(top, enable, objpath);
        if (target.valid()) {
            if (!target.is_none() && under_way.contains(target)) continue;  // a loop: skip it here
            object child = M["SOPNode"_n](target);
            stack.push_back(ParseFrame{child, child.attr("node"_n), {}, {}, {}, {}});
            set_add(under_way, stack.back().node);
            start_merge_walk(stack.back());
            continue;
        }
        if (stack.size() == 1 && merge_only) return tuple({top.merge_set, top.merge_tree});
        object result = finish_parse(top);
        if (stack.size() == 1) return result;
        set_discard(under_way, top.node);
        stack.pop_back();
        ParseFrame& parent = stack.back();
        parent.merge_set = set_union(parent.merge_set, result.getitem(0));
        parent.merge_tree = M["updateTree"_n](parent.merge_tree, result.getitem(1));
    }
}

}  // namespace

// ---- members, in class order ------------------------------------------------------------

static object __init__(handle self, handle node) {
    M["ov_node"_n].call_method("__init__"_n, self, node);
    object constants = M["constants"_n];
    self.setattr("node_type"_n, self.attr("node"_n).call_method("type"_n));
    self.setattr("file_tree"_n, dict());
    self.setattr("ov_node_type"_n, constants.attr("NODETYPES"_n).call_method("general_type"_n, self.attr("node"_n)));
    self.setattr("output_parm"_n, constants.attr("NODETYPES"_n).call_method("output_parm"_n, self.attr("node"_n)));
    return none();
}

static object parse(handle self) { return walk(self, false); }

static object _parseObjectMerge(handle self) { return walk(self, true); }

static object _parseFileCache(handle self) {
    object file_set = set();
    object file_tree = dict();
    object nodes = set();
    set_update(nodes, self.attr("ancestors"_n).attr_or("filecache"_n, list()));
    set_update(nodes, self.attr("children"_n).attr_or("filecache"_n, list()));

    object update = M["updateTree"_n];
    object dict_by_path = M["dictByPath"_n];
    object leaf_from_parm = M["leafFromParm"_n];
    handle output_parm_name = "sopoutput"_n;
    object two = int_(2);
    for (const object& node : iterate(nodes)) {
        object pattern = self.call_method("_filecacheParmValues"_n, node);
        object local_files = M["expandHoudiniVariables"_n](pattern, M["constants"_n].attr("RE"_n).attr("perFrameSpec"_n),
                                                         arg("replacement") = "(-?[0-9]+)"_n);
        file_set = set_union(file_set, local_files);
        object leaf_pattern = leaf_from_parm(node.call_method("parm"_n, output_parm_name), "pattern"_n);
        object xload_pattern = leaf_from_parm(node.call_method("parm"_n, output_parm_name), "xload"_n);
        file_tree = update(file_tree, dict_by_path(leaf_pattern, pattern));
        file_tree = update(file_tree, dict_by_path(xload_pattern, two));
        object leaf_files = leaf_from_parm(node.call_method("parm"_n, output_parm_name));
        for (const object& file : iterate(local_files)) {
            object branch = dict_by_path(leaf_files, file);
            file_tree = update(file_tree, branch);
        }
    }
    return tuple({file_set, file_tree});
}

static object _filecacheParmValues(handle, handle node) {
    object parm = node.attr("parm"_n);
    bool explicit_method = parm("filemethod"_n).call_method("rawValue"_n) == str("explicit");
    object components = node.call_method("type"_n).call_method("nameComponents"_n);
    bool unversioned = components.getitem(components.len() - 1) == str("");
    if (explicit_method || unversioned) return parm("file"_n).call_method("rawValue"_n);
    object path = M["pathlib"_n].call_method("Path"_n, parm("cachedir"_n).call_method("eval"_n));
    object file = parm("descriptivelabel"_n).call_method("eval"_n);
    return (path / file).call_method("as_posix"_n);
}

static object _parseFileTree(handle self) {
    std::vector<object> pair = unpack(self.call_method("parse"_n), 2);
    return tuple({pair[0], pair[1]});
}

static object frames(handle) {
    object expand = M["hou"_n].attr("text"_n).attr("expandString"_n);
    object start = expand(str("$RFSTART"));
    object end = expand(str("$RFEND"));
    return tuple({start, end, int_(1)});
}

static object operation(handle self) {
    object cachesim = self.attr("node"_n).call_method("globParms"_n, "cachesim"_n);
    if (!cachesim.truthy()) return str("batch");
    return str(cachesim.getitem(0).call_method("eval"_n).truthy() ? "batch" : "render");
}

static object warnings_iter(handle self) {
    object kinds = M["SOPNodeWarningTypes"_n];
    object nodes = self.call_method("_nodesToCheckForWarnings_iter"_n, kinds);
    return self.call_method("_discoverWarnings"_n, nodes, kinds);
}

static object warnings(handle self) { return list(self.attr("warnings_iter"_n)); }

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

    ClassBuilder(M, "SOPNode", tuple({M["ov_node"_n]}))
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
