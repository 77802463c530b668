// What the TOP wrapper and the TOP job share: the PDG node a step needs.
#pragma once

#include "ov.hpp"

namespace tops {

// `pdg_node` (the PDG node of `node`) when there is one; else hou.NodeError
// "<node path> has no PDG node, so <purpose>." with `hou` the module's bound hou.
inline ov::object require_pdg_node(ov::handle hou, ov::handle node, ov::handle pdg_node, const char* purpose) {
    using namespace ov::literals;
    if (pdg_node.valid() && !pdg_node.is_none()) return ov::borrow(pdg_node);
    ov::raise(hou.attr("NodeError"_n),
              ov::fstring("%S has no PDG node, so %s.", node.call_method("path"_n), purpose));
}

// node.getPDGNode() where the node has that method, else None.
inline ov::object pdg_node_of(ov::handle node) {
    using namespace ov::literals;
    ov::object get_pdg_node = node.attr_or("getPDGNode"_n, ov::handle());
    return get_pdg_node.valid() ? get_pdg_node() : ov::none();
}

}  // namespace tops
