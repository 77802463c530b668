// The sops package: SOP geometry jobs.
#include "ov.hpp"

namespace sops {
void exec_SOPNode(ov::handle module);
void exec_SOPJob(ov::handle module);
}  // namespace sops

static const ov::Submodule sops_submodules[] = {
    {"SOPNode", sops::exec_SOPNode},
    {"SOPJob", sops::exec_SOPJob},
};

OV_PACKAGE(sops, "SOP geometry jobs for the Orvanta submitter: SOPNode, SOPJob.", sops_submodules)
