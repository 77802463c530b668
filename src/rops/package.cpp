// The rops package: ROP render jobs.
#include "ov.hpp"

namespace rops {
void exec_ROPNode(ov::handle module);
void exec_ROPJob(ov::handle module);
}  // namespace rops

static const ov::Submodule rops_submodules[] = {
    {"ROPNode", rops::exec_ROPNode},
    {"ROPJob", rops::exec_ROPJob},
};

OV_PACKAGE(rops, "ROP render jobs for the Orvanta submitter: ROPNode, ROPJob.", rops_submodules)
