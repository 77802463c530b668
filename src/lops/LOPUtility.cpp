// lops.LOPUtility: the husk command-line model of a USD stage and the import finders.
#include "ov.hpp"

namespace lops {

using namespace ov;

static Module M("lops.LOPUtility");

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
}

}  // namespace lops
