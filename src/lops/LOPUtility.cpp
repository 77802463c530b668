// lops.LOPUtility: the husk command-line model of a USD stage, the scan of its asset
// dependencies, and the import finders (relevant_parms). This file holds the module's exec:
// its imports, the annotations that the class bodies evaluate, and the two classes, whose
// members live in the files of their concerns (see husk.hpp).
#include "husk.hpp"

namespace lops {

namespace utility {
Module M("lops.LOPUtility");
}  // namespace utility

using namespace utility;

static ClassRef husk_cls;

void exec_LOPUtility(handle module) {
    auto bound = M.bind(module);
    import_module(M, "hou");
    import_module(M, "pathlib");
    import_module(M, "itertools");
    import_module(M, "constants");
    import_module(M, "re");
    import_from(M, "pxr", {{"Sdf"}, {"Gf"}, {"Usd"}, {"UsdUtils"}, {"UsdRender"}});
    import_from(M, "husd.attrutils", {{"GetValue"}});
    import_from(M, "utility.node", {{"basic_node"}});
    import_from(M, "utility.func_library", {{"expandHoudiniVariables"},
                                            {"_expandBackticks"},
                                            {"collapseFrameVariable"},
                                            {"dictByPath"},
                                            {"stringValueToParm"},
                                            {"update", "updateTree"}});
    import_from(M, "typing", {{"Tuple"}, {"List"}, {"Set"}});

    husk::make_defaults();

    // The annotations that the class body evaluates, in body order: __init__ (stage),
    // fill_arguments (source_node is held as text, submitter_node), findAssetDependencies
    // (stage, then its result), _iterPrimType (typeName).
    M["Usd"_n].attr("Stage"_n);
    M["hou"_n].attr("Node"_n);
    M["Usd"_n].attr("Stage"_n);
    {
        object path_cls = M["pathlib"_n].attr("Path"_n);
        object set_of_str = M["Set"_n].getitem(M["str"_n]);
        object list_of_paths = M["List"_n].getitem(path_cls);
        M["Tuple"_n].getitem(tuple({set_of_str, list_of_paths, list_of_paths}));
    }
    M["str"_n];

    ClassBuilder(M, "husk", tuple())
        .method<husk::__init__>("__init__", "($self, stage)")
        .method<husk::fill_arguments>("fill_arguments", "($self, source_node, submitter_node)")
        .method<husk::clear>("clear")
        .method<husk::findAssetDependencies>("findAssetDependencies", "($self, stage=None)")
        .method<husk::_setDefault>("_setDefault")
        .method<husk::_iterPrimType>("_iterPrimType", "($self, typeName)")
        .method<husk::_diskLayers>("_diskLayers", "($self, stage)")
        .method<husk::_referenceLayers>("_referenceLayers", "($self, stage)")
        .property<husk::husk_arguments>("husk_arguments")
        .property<husk::command_args>("command_args")
        .property<husk::command_line>("command_line")
        .property<husk::cameras>("cameras")
        .property<husk::rendersettings>("rendersettings")
        .property<husk::renderProducts>("renderProducts")
        .property<husk::renderOutputs>("renderOutputs")
        .property<husk::rasterProducts>("rasterProducts")
        .method<husk::__copy__>("__copy__")
        .method<husk::__str__>("__str__")
        .finish(&husk_cls);

    // relevant_parms: the finders' annotations (hou.OpNode, once per finder), then the table,
    // read under its six keys in order before the class exists (a missing key fails the load).
    // The table maps each node type to the finder function itself.
    for (int i = 0; i < 4; ++i) M["hou"_n].attr("OpNode"_n);
    struct Entry {
        const char* key;
        name finder;
    };
    static constexpr Entry kImportNodes[] = {
        {"sopimport", "_relevant_parms__soppath"_n},
        {"sceneimport::2.0", "_relevant_parms__sceneimport"_n},
        {"sceneimport", "_relevant_parms__sceneimport"_n},
        {"kinefx::sopcharacterimport", "_relevant_parms__sopcharacterimport"_n},
        {"sopcrowdimport", "_relevant_parms__soppath"_n},
        {"sopcreate", "_relevant_parms__sopcreate"_n},
    };
    std::vector<object> node_types;
    for (const Entry& e : kImportNodes)
        node_types.push_back(M["constants"_n].attr("NODETYPES"_n).attr("lop_nodes"_n).getitem(str(e.key)));
    object import_nodes = dict();
    object cls = ClassBuilder(M, "relevant_parms", tuple())
                     .staticmethod<relevant_parms::_relevant_parms__soppath>("_relevant_parms__soppath", "(node)")
                     .staticmethod<relevant_parms::_relevant_parms__sceneimport>("_relevant_parms__sceneimport", "(node)")
                     .staticmethod<relevant_parms::_relevant_parms__sopcharacterimport>("_relevant_parms__sopcharacterimport", "(node)")
                     .staticmethod<relevant_parms::_relevant_parms__sopcreate>("_relevant_parms__sopcreate", "(node)")
                     .attribute("import_nodes", import_nodes)
                     .finish();
    object members = cls.attr("__dict__"_n);
    for (std::size_t i = 0; i < node_types.size(); ++i)
        import_nodes.setitem(node_types[i], members.getitem(kImportNodes[i].finder).attr("__func__"_n));
}

}  // namespace lops
