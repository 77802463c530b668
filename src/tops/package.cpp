// The tops package: TOP task jobs.
#include "ov.hpp"

namespace tops {
void exec_TOPNode(ov::handle module);
void exec_TOPJob(ov::handle module);
}  // namespace tops

static const ov::Submodule tops_submodules[] = {
    {"TOPNode", tops::exec_TOPNode},
    {"TOPJob", tops::exec_TOPJob},
};

OV_PACKAGE(tops, "TOP task jobs for the Orvanta submitter: TOPNode, TOPJob.", tops_submodules)
