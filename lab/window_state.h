// The window's reading of a machine's handoff, as the lab prints it after a restart or for a
// saved machine: the situation and the status line the next read would show.
#pragma once

#include <ostream>

#include "app/handoff/resize_state.h"
#include "sim/core/machine.h"

namespace velta::lab {

const char* SituationName(ResizeSituation situation);

// Reads without cleaning up, so that the road that follows is the same as without the look.
// The machine must be in use (sim::UseMachine).
void ShowWindowState(sim::Machine& machine, bool useChinese, std::ostream& out);

}  // namespace velta::lab
