// The lops package: husk arguments for USD stages, LOP jobs and nodes.
#include "ov.hpp"

namespace lops {
void exec_LOPUtility(ov::handle module);
void exec_LOPNode(ov::handle module);
void exec_USDNode(ov::handle module);
void exec_LOPJob(ov::handle module);
}  // namespace lops

static const ov::Submodule lops_submodules[] = {
    {"LOPUtility", lops::exec_LOPUtility},
    {"LOPNode", lops::exec_LOPNode},
    {"USDNode", lops::exec_USDNode},
    {"LOPJob", lops::exec_LOPJob},
};

OV_PACKAGE(lops, "LOP (USD stage) jobs for the Orvanta submitter: LOPUtility, LOPNode, USDNode, LOPJob.",
           lops_submodules)
