// tops.TOPNode: the node wrapper of one Houdini TOP node.
#include "ov.hpp"
#include "pdg_node.hpp"

namespace tops {

using namespace ov;

static Module M("tops.TOPNode");

// Set by `finish()` in `exec_TOPNode`. It serves the super lookup in `_parseFileTree` and the
// exact type test in `operation_of`.
static ClassRef TOPNode_cls;

namespace {

[[noreturn]] void raise_hou(name error, handle message) { raise(M["hou"_n].attr(error), message); }

object nodetypes() { return M["constants"_n].attr("NODETYPES"_n); }

// One list of the members of the given node-type lists, in that order.
object joined_types(handle types, std::initializer_list<name> lists) {
    // A new list is built on each call, so the lists in the constants module are never altered.
    // Types found in several lists are kept several times, which does no harm to the `contains`
    // tests made on the result.
    object all = list();
    for (name n : lists)
        for (const object& t : iterate(types.attr(n))) list_append(all, t);
    return all;
}

// node.parm(parm_name) exists and evaluates to a true value.
bool parm_on(handle node, name parm_name) {
    object parm = node.call_method("parm"_n, parm_name);
    // `parm()` gives None for a name the node does not have; the first test stops there, so a
    // missing parameter counts as off and `eval` is not called on None.
    return parm.truthy() && parm.call_method("eval"_n).truthy();
}

// The PDG node that a frame triple needs; a clear error when the TOP node has none.
object frame_pdg_node(handle node, handle pdg_node) {
    return require_pdg_node(M["hou"_n], node, pdg_node, "its work items cannot give a frame range");
}

// Operation of one wrapper, by the output driver type. A ROP Fetch task that fetches a TOP
// node is followed here, level by level, instead of through the fetched wrapper's own
// `operation`, so that a chain that leads back to one of its own nodes ends with an error
// naming the loop rather than recursing without end.
object operation_of(handle self) {
    object wrapper = borrow(self);
    object chain = list();   // task nodes followed so far, in order
    object visited = set();  // the same, for the loop test
    while (true) {
        object node = wrapper.attr("node"_n);
        object node_type = wrapper.attr("node_type"_n);
        object driver = wrapper.attr("_output_driver_type"_n);
        list_append(chain, node);
        set_add(visited, node);
        if (driver == "geometry"_n || driver == "render"_n) return str("render");
        if (!(driver == "rop_fetch"_n))
            raise_hou("NodeError"_n, fstring("%S nodes are not supported by Orvanta.", node_type.call_method("name"_n)));

        object fetched = node.call_method("parm"_n, "roppath"_n).call_method("evalAsNode"_n);
        if (!fetched.truthy()) return none();
        M["var"_n].setattr("rop_category"_n,
                           fetched.call_method("type"_n).call_method("category"_n).call_method("name"_n));
        object category = M["var"_n].attr("rop_category"_n);

        object target;
        if (category == "Top"_n) {
            if (visited.contains(fetched)) {
                object loop = str("");
                for (const object& n : iterate(chain)) loop = fstring("%U%S -> ", loop, n.call_method("path"_n));
                raise_hou("NodeError"_n, fstring("The ROP Fetch chain %U%S leads back to one of its own nodes; "
                                                 "Orvanta cannot submit a loop.",
                                                 loop, fetched.call_method("path"_n)));
            }
            target = M["TOPNode"_n](fetched);
            if (type(target).is(TOPNode_cls.get())) {
                wrapper = target;  // resolved by the same rules, one level deeper
                continue;
            }
        } else if (category == "Sop"_n) {
            if (parm_on(node, "singletask"_n)) return str("render");
            target = import_attr("sops.SOPNode", "SOPNode")(fetched);
        } else if (category == "Lop"_n) {
            object lop_node = import_attr("lops.LOPNode", "LOPNode");
            object hou = M["hou"_n];
            if (fetched.isinstance(hou.attr("RopNode"_n)))
                target = lop_node(fetched.call_method("input"_n, int_(0)));
            else if (fetched.isinstance(hou.attr("LopNode"_n)))
                target = lop_node(fetched);
            else
                raise_hou("InvalidNodeType"_n,
                          fstring("Orvanta does not support the Lop node %S, which is neither a ROP nor a LOP node, "
                                  "in %S nodes.  Please target a TOP, SOP, ROP, or LOP node.",
                                  fetched.call_method("path"_n), node_type.call_method("name"_n)));
        } else if (category == "Driver"_n) {
            return str("render");
        } else {
            raise_hou("InvalidNodeType"_n, fstring("Orvanta does not support %S nodes in %S nodes.  Please target a "
                                                   "TOP, SOP, ROP, or LOP node.",
                                                   category, node_type.call_method("name"_n)));
        }
        return target.attr("operation"_n);
    }
}

}  // namespace

// ---- members, in class order ------------------------------------------------------------

static object __init__(handle self, handle node) {
    M["ov_node"_n].call_method("__init__"_n, self, node);
    object stored = self.attr("node"_n);
    self.setattr("node_type"_n, stored.call_method("type"_n));
    self.setattr("file_tree"_n, dict());
    self.setattr("pdgNode"_n, pdg_node_of(stored));
    return none();
}

static object _parseFileTree(handle self) { return super_attr(TOPNode_cls, self, "_parseFileTree"_n)(); }

static object warnings(handle self) {
    object kinds = M["TOPNodeWarningTypes"_n];
    object nodes = self.call_method("_nodesToCheckForWarnings_iter"_n, kinds);
    return self.call_method("_discoverWarnings"_n, nodes, kinds);
}

static object frames(handle self) {
    object node = self.attr("node"_n);
    long long mode = node.call_method("parm"_n, "framegeneration"_n).call_method("evalAsInt"_n).as_longlong();
    object hou = M["hou"_n];
    if (mode == 0) {
        if (parm_on(node, "singletask"_n)) {
            object pdg_node = frame_pdg_node(node, pdg_node_of(node));
            return tuple({int_(1), int_(pdg_node.attr("workItems"_n).len()), int_(1)});
        }
        object first = hou.call_method("intFrame"_n);
        object last = hou.call_method("intFrame"_n);
        return tuple({first, last, int_(1)});
    }
    if (mode == 1) {
        object parm_name = M["constants"_n].attr("TOPS"_n).call_method("frame_parms"_n, node);
        object parm_tuple = node.call_method("parmTuple"_n, parm_name);
        if (!parm_tuple.truthy())
            raise(PyExc_ValueError, fstring("%S at %S does not have a valid frame range parm.",
                                            node.call_method("name"_n), node.call_method("path"_n)));
        std::vector<object> values;
        for (const object& v : iterate(parm_tuple.call_method("evalAsFloats"_n)))
            values.push_back(int_(v));
        return tuple(values);
    }
    if (mode == 2) {
        object pdg_node = frame_pdg_node(node, self.attr("pdgNode"_n));
        if (!pdg_node.attr("workItems"_n).truthy())
            node.attr("cookWorkItems"_n)(arg("block") = true, arg("generate_only") = true);
        object frame_set = set();
        for (const object& wi : iterate(pdg_node.attr("workItems"_n)))
            set_add(frame_set, wi.call_method("attribValue"_n, "frame"_n));
        object lowest = M["min"_n](frame_set);
        object highest = M["max"_n](frame_set);
        return tuple({lowest, highest, int_(1)});
    }
    return none();
}

static object operation(handle self) { return operation_of(self); }

static object output_parm(handle self) {
    object node = self.attr("node"_n);
    object driver = self.attr("_output_driver_type"_n);
    if (driver == "geometry"_n) return node.call_method("parm"_n, "sopoutput"_n);
    if (driver == "render"_n) {
        object types = nodetypes();
        object node_type = self.attr("node_type"_n);
        if (joined_types(types, {"karma_top"_n, "opengl_top"_n}).contains(node_type))
            return node.call_method("parm"_n, "picture"_n);
        if (types.attr("mantra_top"_n).contains(node_type)) return node.call_method("parm"_n, "vm_picture"_n);
        if (types.attr("image_output_top"_n).contains(node_type)) return node.call_method("parm"_n, "copoutput"_n);
        return none();
    }
    if (driver == "rop_fetch"_n) {
        object fetched = node.call_method("parm"_n, "roppath"_n).call_method("evalAsNode"_n);
        if (!fetched.truthy()) return none();
        if (node.call_method("parm"_n, "outputsfrom"_n).call_method("eval"_n).truthy())
            raise_hou("NodeError"_n, str("Custom Path List not supported by Orvanta."));
        object custom = node.call_method("parm"_n, "customoutput"_n);
        if (!custom.call_method("isDisabled"_n).truthy())
            return fetched.call_method("parm"_n, custom.call_method("evalAsString"_n));
        object parm = nodetypes().call_method("output_parm"_n, fetched);
        return parm.truthy() ? parm : none();
    }
    raise(PyExc_Exception, "This should never happen.");
}

// `operation_of` and `output_parm` compare these exact strings, so a renamed or new value must be
// handled in both. The lists are tried in order and the first match wins; a type in none of them
// gives None.
static object _output_driver_type(handle self) {
    object types = nodetypes();
    object node_type = self.attr("node_type"_n);
    if (types.attr("geometry_rop_top"_n).contains(node_type)) return str("geometry");
    if (joined_types(types, {"karma_top"_n, "mantra_top"_n, "image_output_top"_n, "opengl_top"_n}).contains(node_type))
        return str("render");
    if (types.attr("rop_fetch_top"_n).contains(node_type)) return str("rop_fetch");
    return none();
}


void exec_TOPNode(handle module) {
    // The module is written for 3.10 and later and fails as a syntax error before that,
    // before any of its imports run.
    require_python(3, 10, PyExc_SyntaxError, "tops.TOPNode", "invalid syntax");
    auto bound = M.bind(module);
    import_module(M, "hou");
    import_module(M, "pathlib");
    import_module(M, "constants");
    import_from(M, "utility.node", {{"ov_node"}});
    import_from(M, "utility.errors", {{"ERRORS"}});
    import_from(M, "WarningTypes", {{"TOPNodeWarningTypes"}});

    ClassBuilder(M, "var", tuple()).finish();
    ClassBuilder(M, "const", tuple()).finish();

    // The constructor's annotation is read when the class is made.
    M["hou"_n].attr("TopNode"_n);
    ClassBuilder(M, "TOPNode", tuple({M["ov_node"_n]}))
        .method<__init__>("__init__", "($self, node, /)")
        .method<_parseFileTree>("_parseFileTree")
        .property<warnings>("warnings")
        .property<frames>("frames")
        .property<operation>("operation")
        .property<output_parm>("output_parm")
        .property<_output_driver_type>("_output_driver_type")
        .finish(&TOPNode_cls);
}

}  // namespace tops
