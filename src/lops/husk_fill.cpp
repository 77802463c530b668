// lops.LOPUtility, husk.fill_arguments: the husk options that a LOP node and the submitter
// node give, read from the render-settings prim, the LOP node's parameters and the submitter's
// husk controls, each later source overwriting what an earlier one set.
#include "husk.hpp"

namespace lops::utility {

namespace {

// One fill of one husk: the husk, the two nodes and the tables read on the way. run() makes
// the steps in their order.
class Fill {
public:
    Fill(handle self, handle source_node, handle submitter_node)
        : m_self(self), m_submitter(submitter_node), m_constants(M["constants"_n]), m_lop(source_node.attr("node"_n)) {}

    void run() {
        object kind = node_kind();
        m_table = m_constants.attr("HUSK"_n).attr(kind);
        m_parameters = m_table.attr("parameters"_n).call_method("copy"_n);
        m_attributes = m_table.attr("attributes"_n).call_method("copy"_n);
        m_prim = m_self.attr("rendersettings"_n);
        object hydra = m_table.attr("hydra"_n);
        object engine = read_engine(hydra);
        if (hydra.truthy() && engine.truthy() && !m_self.hasattr("renderer"_n)) {
            m_self.setattr("renderer"_n, hydra.getitem(engine));
            list_append(m_self.attr("included_args"_n), "renderer"_n);
        }
        m_path_cls = M["pathlib"_n].attr("Path"_n);
        m_str_cls = M["str"_n];
        from_settings();
        from_lop();
        from_submitter();
    }

private:
    // Option `name` := `value`: the name listed in included_args when it is not listed yet,
    // then the attribute written.
    void set_option(handle name, handle value) {
        object included = m_self.attr("included_args"_n);
        if (!included.contains(name)) list_append(included, name);
        m_self.setattr(name, value);
    }

    // The general node kind of the LOP node. A render-settings LOP takes the kind of its input
    // ancestors; the submitter's own LOP, when its "delegate" is in use, the engine table that
    // names that delegate (and the delegate becomes the option renderer).
    object node_kind() {
        object general_type = m_constants.attr("NODETYPES"_n).attr("general_type"_n);
        object kind = general_type(m_lop);
        if (kind == "rendersettings"_n) {
            object ancestors = m_lop.attr("inputAncestors"_n)(arg("include_ref_inputs") = false);
            for (const object& ancestor : iterate(ancestors)) {
                kind = general_type(ancestor);
                if (kind.truthy() && !(kind == "rendersettings"_n)) break;
            }
            return kind.truthy() ? kind : borrow("karma"_n);
        }
        if (!(kind == "orvanta"_n)) return kind;

        object delegate_parm = m_lop.call_method("parm"_n, "delegate"_n);
        if (!delegate_parm.truthy() || delegate_parm.call_method("isDisabled"_n).truthy()) return kind;
        object delegate = delegate_parm.call_method("rawValue"_n);
        m_self.setattr("renderer"_n, delegate);
        list_append(m_self.attr("included_args"_n), "renderer"_n);
        for (const object& table : iterate(m_constants.attr("HUSK"_n).attr("__dict__"_n).call_method("values"_n))) {
            if (!table.hasattr("hydra"_n)) continue;
            if (table.attr("hydra"_n).call_method("values"_n).contains(delegate)) return table.attr("__name__"_n);
        }
        raise(PyExc_StopIteration);
    }

    // The engine that the settings prim names, lower-cased; a KeyError on the way gives the
    // fallback ("cpu" when hydra has it, else "gpu").
    object read_engine(handle hydra) {
        try {
            object property = m_prim.call_method("GetProperty"_n, m_attributes.getitem("engine"_n).getitem(0));
            return property.call_method("Get"_n).call_method("lower"_n);
        } catch (const error_already_set&) {
            if (!discard_if(PyExc_KeyError)) throw;
        }
        return borrow(hydra.contains("cpu"_n) ? "cpu"_n : "gpu"_n);
    }

    // The value that a relationship of the settings prim gives through its targets, or null.
    object relationship_value(handle option, handle rel, handle t) {
        object value;
        for (const object& target : iterate(rel.call_method("GetTargets"_n))) {
            if (target.call_method("IsPropertyPath"_n).truthy() && t == m_path_cls)
                value = t(first_target(rel));
            if (!target.call_method("IsPrimPath"_n).truthy()) continue;
            object target_prim = m_prim.call_method("GetPrimAtPath"_n, target);
            object type_name = target_prim.call_method("GetTypeName"_n);
            if (type_name == "RenderProduct"_n) {
                object render_products = m_table.attr_or("renderproducts"_n, object());
                if (render_products.valid() && render_products.truthy()) {
                    object product_property = render_products.getitem(option).getitem(0);
                    object property = target_prim.call_method("GetProperty"_n, product_property);
                    object hou = M["hou"_n];
                    object raw = M["GetValue"_n](property, hou.call_method("intFrame"_n));
                    value = t(M["collapseFrameVariable"_n](raw, hou.call_method("intFrame"_n)));
                }
            } else if (type_name == "Camera"_n) {
                value = t(first_target(rel));
            }
        }
        return value;
    }

    // The path text of a relationship's first target (the targets read again).
    object first_target(handle rel) { return str(rel.call_method("GetTargets"_n).getitem(0)); }

    // The options that the render-settings prim holds.
    void from_settings() {
        object names = list();
        for (const object& property : iterate(m_prim.call_method("GetProperties"_n)))
            list_append(names, property.call_method("GetName"_n));

        std::vector<object> present_keys;
        std::vector<object> prim_data;
        for (const auto& [option, pair] : items(m_attributes)) {
            object property_name = pair.getitem(0);
            if (!names.contains(property_name)) continue;
            present_keys.push_back(option);
            prim_data.push_back(m_prim.call_method("GetProperty"_n, property_name));
        }

        object usd = M["Usd"_n];
        object relationship = usd.attr("Relationship"_n);
        object attribute = usd.attr("Attribute"_n);
        for (std::size_t i = 0; i < present_keys.size(); ++i) {
            const object& k = present_keys[i];
            const object& v = prim_data[i];
            object t = unpack(m_attributes.getitem(k), 2)[1];
            object value;
            if (v.isinstance(relationship)) {
                value = relationship_value(k, v, t);
            } else if (v.isinstance(attribute)) {
                value = v.call_method("Get"_n);
                if (t == m_path_cls)
                    value = m_path_cls(value);
                else if (t == m_str_cls)
                    value = value.call_method("lower"_n);
            }
            if (value.valid()) set_option(k, value);
        }
    }

    // The options that the LOP node's parameters hold.
    void from_lop() {
        object hou = M["hou"_n];
        for (const auto& [p, pair] : items(m_parameters)) {
            if (p == "renderSettingsPrim"_n) continue;
            std::vector<object> nt = unpack(pair, 2);
            const object& t = nt[1];
            object parm = m_lop.call_method("parm"_n, nt[0]);
            object parm_value = parm.call_method("rawValue"_n);
            if (t == m_path_cls)
                parm_value = m_path_cls(hou.attr("text"_n).call_method("expandString"_n, parm_value));
            if (t == "unexpanded_path"_n) {
                if (parm_value.contains("`"_n)) parm_value = M["_expandBackticks"_n](parm_value, parm);
                object per_frame = m_constants.attr("RE"_n).attr("perFrameSpec"_n);
                object frame_definition = M["re"_n].call_method("findall"_n, per_frame, parm_value);
                if (!frame_definition.truthy()) frame_definition = parm_value;
                object temp = M["expandHoudiniVariables"_n](parm_value, per_frame,
                                                            arg("replacement") = frame_definition.getitem(0),
                                                            arg("parm") = parm);
                parm_value = m_path_cls(list(temp).getitem(0));
            }
            set_option(p, parm_value);
        }
    }

    // The options of the submitter's husk controls: the enabled parameters in the sub-folders
    // of "Husk Controls", less those that the exclusion table leaves out.
    void from_submitter() {
        object template_type = M["hou"_n].attr("parmTemplateType"_n);
        object folder_type = template_type.attr("Folder"_n);
        object separator_type = template_type.attr("Separator"_n);

        object controls = m_submitter.call_method("parmTemplateGroup"_n).call_method("findFolder"_n, "Husk Controls"_n);
        object template_names = list();
        for (const object& folder : iterate(controls.call_method("parmTemplates"_n))) {
            if (!(folder.call_method("type"_n) == folder_type)) continue;
            for (const object& tmpl : iterate(folder.call_method("parmTemplates"_n)))
                if (!(tmpl.call_method("type"_n) == separator_type)) list_append(template_names, tmpl.call_method("name"_n));
        }

        std::vector<object> parms;
        object parm_names = list();
        for (const object& parm : iterate(m_submitter.call_method("parms"_n))) {
            object name = parm.call_method("name"_n);
            if (!template_names.contains(name) || parm.call_method("isDisabled"_n).truthy() || name.contains("toggle"_n))
                continue;
            parms.push_back(parm);
            list_append(parm_names, name);
        }

        object table = m_constants.attr("HUSK"_n).attr("submitter"_n);
        object exclusion = table.attr("exclusion"_n);
        object parameters = table.attr("parameters"_n);
        object bool_cls = M["bool"_n];
        object int_cls = M["int"_n];
        object pure_path = M["pathlib"_n].attr("PurePath"_n);
        for (std::size_t i = 0; i < parms.size(); ++i) {
            const object& parm = parms[i];
            object name = parm_names.getitem(static_cast<Py_ssize_t>(i));
            if (exclusion.contains(name) && excluded(exclusion.getitem(name), parm_names)) continue;
            object parm_key, t;
            try {
                std::vector<object> kt = unpack(parameters.getitem(name), 2);
                parm_key = kt[0];
                t = kt[1];
            } catch (const error_already_set&) {
                // Any Exception skips the parameter; a MemoryError still reaches the caller.
                if (!discard_if_exception()) throw;
                continue;
            }
            object value;
            if (t == bool_cls)
                value = bool_(parm.call_method("evalAsInt"_n) == int_(1));
            else if (t == m_str_cls)
                value = parm.call_method("rawValue"_n);
            else if (t == m_path_cls)
                value = pure_path(parm.call_method("evalAsString"_n));
            else if (t == int_cls)
                value = parm.call_method("evalAsInt"_n);
            else
                continue;
            set_option(parm_key, value);
        }
    }

    // Whether any pair of (excluding name, husk-control name), in the order of
    // itertools.product, compares equal.
    static bool excluded(handle excluding, handle parm_names) {
        object names = list(parm_names);
        for (const object& x : iterate(list(excluding)))
            for (const object& y : iterate(names))
                if (x == y) return true;
        return false;
    }

    handle m_self;
    handle m_submitter;
    object m_constants;
    object m_lop;
    object m_path_cls;  // pathlib.Path
    object m_str_cls;   // str
    object m_table;     // the engine table
    object m_parameters;
    object m_attributes;
    object m_prim;  // the render-settings prim
};

}  // namespace

namespace husk {

object fill_arguments(handle self, const Args& a) {
    std::vector<object> args = a.bind("husk.fill_arguments", {"source_node", "submitter_node"}, 2);
    Fill(self, args[0], args[1]).run();
    return none();
}

}  // namespace husk

}  // namespace lops::utility
