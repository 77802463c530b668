// The sops package: SOP geometry jobs.
#include "ov.hpp"

namespace sops {
void exec_SOPNode(ov::handle module);
void exec_SOPJob(ov::handle module);
#ifdef OV_TESTING
void exec_coretest(ov::handle module);
#endif
}  // namespace sops

// The `_coretest` entry sits behind the same OV_TESTING guard as its declaration above, so a build
// without the macro has no reference to `exec_coretest` to link.
static const ov::Submodule sops_submodules[] = {
    {"SOPNode", sops::exec_SOPNode},
    {"SOPJob", sops::exec_SOPJob},
#ifdef OV_TESTING
    {"_coretest", sops::exec_coretest},
#endif
};

OV_PACKAGE(sops, "SOP geometry jobs for the Orvanta submitter: SOPNode, SOPJob.", sops_submodules)
